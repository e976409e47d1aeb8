// The call windows' shared rules without windows: stacking geometry,
// durations, the call controls per state and consult, the other party and
// its contact button, the show-contact condition, the clipboard number test
// and the custom event's safe substitution.
#include <QtTest>

#include "CallsFixture.h"
#include "calls/CallActions.h"
#include "calls/CallEventRunner.h"
#include "calls/MakeCallWindow.h"
#include "calls/PreviewStacking.h"

using namespace CallActions;
// The stacking table keeps an std::optional<QRect> in a column, and QtTest stores column values as
// meta-types. The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<QRect>)

namespace {
// Makes a single connection from raw fields, with no session behind its collection. The collection
// dies on return and the returned pointer keeps the connection alive, so calls with the same ID,
// such as "C1", never meet each other or the shared session's legs.
ConnectionPtr connectionFor(const QVariantMap &fields) {
  // Built in a collection of its own so the nested call record is decoded.
  ConnectionCollection legs{std::weak_ptr<SessionLink>()};
  ConnectionPtr applied = legs.apply(nullptr, fields);
  return applied;
}

// Joins the phrases in list order, so a comparison checks the order of the controls as well as
// which ones are there. No controls give an empty string.
QString controlsText(const QList<CallControl> &controls) {
  QStringList out;
  for (CallControl c : controls) out << Phrase(c);
  return out.join(QLatin1Char(','));
}
}  // namespace

// QtTest runs a slot once for each row that the slot of the same name ending in _data has filled
// in. Columns are fetched by name and type, so a QFETCH must match its addColumn exactly.
class TestCallActions : public QObject {
  Q_OBJECT
private slots:
  // Runs once before all tests, not before each. The default argument has the call controls judged
  // as for a logged-in session, which the expected lists in controls_data rely on.
  void initTestCase() { CallsFixture::freshStart(); }

  void stacking_data() {
    QTest::addColumn<std::optional<QRect>>("area");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<QPoint>>("fromBottom");
    // Points are a window's left edge and its distance from the bottom. The first column starts
    // 300 from the right edge (1440 - 300 = 1140) and the next is 305 further left (835). Slots
    // begin at 90 and rise by 125. A further slot fits while its y + 125 stays below the height:
    // 715 + 125 = 840 fits in 900, but 840 + 125 = 965 does not, so the seventh window opens a new
    // column.
    const QList<QPoint> wide{{1140, 90}, {1140, 215}, {1140, 340}, {1140, 465}, {1140, 590}, {1140, 715}, {835, 90}};
    QTest::newRow("1440x900: six, then a new column") << std::optional<QRect>(QRect(0, 0, 1440, 900)) << 7 << wide;
    // The limit is strict: the second slot needs 215 + 125 = 340 to be less than the height, so
    // 340 gives one per column and 341 gives two. The first slot of a column is used in any case.
    QTest::newRow("below 341 high: one per column")
        << std::optional<QRect>(QRect(0, 0, 1000, 340)) << 3 << QList<QPoint>{{700, 90}, {395, 90}, {90, 90}};
    QTest::newRow("341 high: two per column")
        << std::optional<QRect>(QRect(0, 0, 1000, 341)) << 3 << QList<QPoint>{{700, 90}, {700, 215}, {395, 90}};
    // Without an area the positions come out as for one of zero size: x starts at 0 - 300 and each
    // column holds one window. The caller still gets as many positions as it asked for.
    QTest::newRow("no screen") << std::optional<QRect>() << 3 << QList<QPoint>{{-300, 90}, {-605, 90}, {-910, 90}};
  }
  void stacking() {
    QFETCH(std::optional<QRect>, area);
    QFETCH(int, count);
    QFETCH(QList<QPoint>, fromBottom);
    QCOMPARE(PreviewStacking::SlotsFromBottom(area, count), fromBottom);
  }

  void stackingInQtCoordinates() {
    // A 115-high window in the slot 90 above the bottom of a 900-high area
    // that starts 30 below the screen's top (a panel).
    const auto positions = PreviewStacking::WindowPositions(QRect(0, 30, 1440, 900), 2, 115);
    // Slots count upwards to the window's lower edge, while Qt counts downwards to its upper edge.
    // So the slot and the window's height are both taken from the area's bottom: 30 + 900 - 90 -
    // 115 = 725, and 600 for the second window.
    QCOMPARE(positions.at(0), QPoint(1140, 30 + 900 - 90 - 115));
    QCOMPARE(positions.at(1), QPoint(1140, 30 + 900 - 215 - 115));
  }

  void durations_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QString>("pane");
    QTest::newRow("0") << 0 << "0s" << "0s";
    QTest::newRow("59") << 59 << "59s" << "59s";
    // The two styles part only at exact limits. Preview moves to the larger unit on reaching it,
    // Pane only once past it, so 60 is "1m 0s" in one and "60s" in the other, and from 61 they
    // agree again.
    QTest::newRow("60") << 60 << "1m 0s" << "60s";
    QTest::newRow("61") << 61 << "1m 1s" << "1m 1s";
    QTest::newRow("3599") << 3599 << "59m 59s" << "59m 59s";
    // The same limit one unit up: Pane still counts 3600 in minutes, 3600 / 60 = 60 with 0 seconds
    // left, and shows hours from 3601.
    QTest::newRow("3600") << 3600 << "1h 0m 0s" << "60m 0s";
    QTest::newRow("3601") << 3601 << "1h 0m 1s" << "1h 0m 1s";
    QTest::newRow("3725") << 3725 << "1h 2m 5s" << "1h 2m 5s";
    QTest::newRow("7322") << 7322 << "2h 2m 2s" << "2h 2m 2s";
  }
  void durations() {
    QFETCH(int, seconds);
    QFETCH(QString, preview);
    QFETCH(QString, pane);
    // The unit labels come from the caller, in the order hours, minutes, seconds.
    const QStringList units{"h", "m", "s"};
    QCOMPARE(FormatDuration(seconds, DurationStyle::Preview, units), preview);
    QCOMPARE(FormatDuration(seconds, DurationStyle::Pane, units), pane);
  }

  void controls_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QVariantMap>("extra");
    QTest::addColumn<bool>("consult");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ringing") << 12 << QVariantMap() << false << "Answer,Deflect,HangUp";
    QTest::newRow("connected") << 2 << QVariantMap() << false << "HangUp,Hold,Consult,Transfer,Send Digits";
    QTest::newRow("held") << 7 << QVariantMap() << false << "Unhold,HangUp,Consult,Transfer";
    // The fixture gives state 9 no capabilities, so the extra field is the only one. It shows that
    // CanTransfer alone brings both Consult and Transfer.
    QTest::newRow("transfer only") << 9 << QVariantMap{{"CanTransfer", "1"}} << false << "Consult,Transfer";
    QTest::newRow("second call") << 2 << QVariantMap{{"CanMakeSecondCall", "1"}} << false
                                 << "Make Call,HangUp,Hold,Consult,Transfer,Send Digits";
    // A pending consult replaces the whole list: the leg has the same capabilities as in the
    // "connected" row, yet none of its usual controls remain.
    QTest::newRow("consult pending") << 2 << QVariantMap() << true << "Complete,Cancel";
  }
  void controls() {
    QFETCH(int, state);
    QFETCH(QVariantMap, extra);
    QFETCH(bool, consult);
    QFETCH(QString, expected);
    QVariantMap fields = CallsFixture::leg("C1", state, 1, "I", "01632960123");
    if (state == 9) {
      for (const char *k : {"CanHangup"}) fields.remove(QString::fromLatin1(k));
    }
    // Goes in after the capabilities set by state, so a row's extra field wins over one of the
    // same name.
    for (auto it = extra.begin(); it != extra.end(); ++it) fields.insert(it.key(), it.value());
    QCOMPARE(controlsText(ControlsFor(connectionFor(fields), consult)), expected);
  }

  void consultPairs_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QVariantMap>("cache");
    QTest::addColumn<bool>("withPartner");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("consult");
    // The cache maps a leg's ID to that of the other leg of its consult, here in both directions.
    // The leg under test is C2 in each row.
    const QVariantMap cache{{"C2", "C1"}, {"C1", "C2"}};
    QTest::newRow("consult leg in the cache") << 2 << cache << false << true << "C1" << "C2";
    // The leg's state settles the roles. Connected (2), C2 is the consult leg and its cache entry
    // the held one; held (8), C2 is the held leg and its entry, C9, the consult.
    QTest::newRow("held leg in the cache") << 8 << QVariantMap{{"C2", "C9"}} << false << true << "C2" << "C9";
    // The cache holds a consult, but not one of C2, so nothing is pending for this leg and both
    // IDs stay empty.
    QTest::newRow("ringing call beside a consult") << 12 << QVariantMap{{"C7", "C8"}} << false << false << "" << "";
    // A partner leg is enough to name the pair, the held P1 and the connected C2, but not to make
    // the consult pending: that takes a cache entry.
    QTest::newRow("partner only") << 2 << QVariantMap() << true << false << "P1" << "C2";
    QTest::newRow("nothing") << 2 << QVariantMap() << false << false << "" << "";
  }
  void consultPairs() {
    QFETCH(int, state);
    QFETCH(QVariantMap, cache);
    QFETCH(bool, withPartner);
    QFETCH(bool, pending);
    QFETCH(QString, held);
    QFETCH(QString, consult);
    const ConnectionPtr c = connectionFor(CallsFixture::leg("C2", state, 1, "O", "202"));
    const ConnectionPtr partner = withPartner ? connectionFor(CallsFixture::leg("P1", 8, 1, "I", "01632960123")) : nullptr;
    QCOMPARE(ConsultPending(c, cache), pending);
    const ConsultPair pair = ConsultFor(c, cache, partner);
    QCOMPARE(pair.heldId, held);
    QCOMPARE(pair.consultId, consult);
  }

  // OtherParty must hand back a contact of its own. If it wrote into the search result or the
  // session's contact, one window's marks would show up wherever else that object is used.
  void otherPartyIsALocalValue() {
    const ConnectionPtr c = connectionFor(CallsFixture::leg("C1", 12, 3, "I", "01632960123", "Caller"));
    const ContactPtr caller = c->mCall()->CallerContact();
    SourceContacts results;
    const ContactPtr entry = CallsFixture::sharedEntry("Olivia Grant", "01632960123");
    results.store(ContactSources::SharedAddressBookUUID, {entry});
    const ContactPtr other = OtherParty(c, results);
    QCOMPARE(other->ContactStr(), QStringLiteral("Olivia Grant"));
    QCOMPARE(other->ClassType(), QStringLiteral("CU"));
    QVERIFY(entry->ClassType().isEmpty());  // the result itself is untouched

    SourceContacts several;
    // Two answers from one source leave no single match to take over, so the party is marked
    // MultiValue and carries the ID of the source that gave them.
    several.store("crm-1", {Contact::New(), Contact::New()});
    const ContactPtr marked = OtherParty(c, several);
    QVERIFY(marked->MultiValue());
    QCOMPARE(marked->INTERNALIntegrationUUID(), QStringLiteral("crm-1"));
    QVERIFY(!caller->MultiValue());  // the session's contact is untouched
    QVERIFY(caller->INTERNALIntegrationUUID().isEmpty());

    // Without a call record there is no party to start from, and the result is null even though
    // the search results hold an entry.
    QVariantMap noCall = CallsFixture::leg("C3", 12, 3, "I", "1");
    noCall.remove("Call");
    QVERIFY(!OtherParty(connectionFor(noCall), results));
  }

  void contactButton_data() {
    QTest::addColumn<QVariantMap>("party");
    QTest::addColumn<int>("preview");
    QTest::addColumn<int>("phone");
    using B = ContactButton;
    const QVariantMap empty{{"TelephoneNumberOne", ""}, {"TelephoneNumberTwo", ""}, {"TelephoneNumberThree", ""}, {"DisplayTel", ""}};
    QTest::newRow("known") << QVariantMap{{"isKnown", true}, {"DisplayTel", "1"}} << int(B::Show) << int(B::Show);
    QTest::newRow("several") << QVariantMap{{"MultiValue", true}} << int(B::ShowSeveral) << int(B::ShowSeveral);
    QTest::newRow("four empty numbers") << empty << int(B::None) << int(B::None);
    // An absent number is not the same as an empty one. With three empty and one absent, the
    // preview offers a new contact while the phone window offers none.
    QVariantMap oneAbsent = empty;
    oneAbsent.remove("TelephoneNumberThree");
    QTest::newRow("one number absent") << oneAbsent << int(B::New) << int(B::None);
    QTest::newRow("a number") << QVariantMap{{"DisplayTel", "0163"}} << int(B::New) << int(B::New);
  }
  void contactButton() {
    QFETCH(QVariantMap, party);
    QFETCH(int, preview);
    QFETCH(int, phone);
    ContactPtr c = Contact::New();
    c->setClassType("CE");
    // Sets only the fields the row names, which keeps a number left out of the row absent instead
    // of empty.
    for (auto it = party.begin(); it != party.end(); ++it) c->setValue(it.key(), it.value());
    QCOMPARE(int(PreviewContactButton(c, nullptr)), preview);
    QCOMPARE(int(PhoneContactButton(c, nullptr)), phone);
  }

  void showContactCondition_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("expected");
    QTest::newRow("inbound ringing") << 12 << "I" << "ring";
    QTest::newRow("inbound ring-back") << 11 << "I" << "ring";
    QTest::newRow("inbound connected") << 2 << "I" << "answer";
    // State matters for inbound calls only: 11 and 12 give the ring action, 2 the answer action
    // and 7 none, while the outbound rows give the same action when dialling and when connected.
    QTest::newRow("inbound held") << 7 << "I" << "";
    QTest::newRow("outbound dialling") << 3 << "O" << "out";
    QTest::newRow("outbound connected") << 2 << "O" << "out";
    QTest::newRow("no direction") << 12 << "" << "";
  }
  void showContactCondition() {
    QFETCH(int, state);
    QFETCH(QString, direction);
    QFETCH(QString, expected);
    const ConnectionPtr c = connectionFor(CallsFixture::leg("C1", state, 1, direction, "0163"));
    QCOMPARE(ShowContactAction(c, "ring", "answer", "out"), expected);
    // "NoAction" in a setting counts as no action, so this must be empty for every row, including
    // those where the line above returns one.
    QCOMPARE(ShowContactAction(c, "NoAction", "NoAction", "NoAction"), QString());
  }

  void nameLine() {
    SourceContacts results;
    ContactPtr alice = CallsFixture::sharedEntry("Alice", "1");
    alice->setContactSource("Shared Address Book");
    ContactPtr bob = Contact::New();
    bob->setContactStr("Bob");
    bob->setForeignKey("Corvista");
    results.store(ContactSources::SharedAddressBookUUID, {alice});
    results.store("crm-1", {bob});
    // Alice has a ContactSource and keeps her brackets under both settings. Bob has only a
    // ForeignKey, which fills his brackets here but not with the flags the other way round.
    QCOMPARE(NameFromContacts(results, {false, true}), QStringLiteral("Alice [Shared Address Book] / Bob [Corvista]"));
    QCOMPARE(NameFromContacts(results, {true, false}), QStringLiteral("Alice [Shared Address Book] / Bob"));
    QVERIFY(bob->ContactSource().isEmpty());  // the result keeps its own fields
    // A later answer of a source replaces its list in place.
    ContactPtr carol = Contact::New();
    carol->setContactStr("Carol");
    carol->setContactSource("CRM");
    ContactPtr dave = Contact::New();
    dave->setContactStr("Dave");
    dave->setContactSource("CRM");
    // The new list takes the first place that Alice held, ahead of the other source, so the order
    // follows when a source first answered. Its two entries are joined by the same " / " as
    // entries of different sources.
    results.store(ContactSources::SharedAddressBookUUID, {carol, dave});
    QCOMPARE(NameFromContacts(results, {true, false}), QStringLiteral("Carol [CRM] / Dave [CRM] / Bob"));
  }

  void phoneNumberTest_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::newRow("formatted, 14 left") << "+44 (20) 7946-0958" << true;
    // Length is bounded at both ends: 6 to 24 characters pass, 5 and 25 do not.
    QTest::newRow("5 digits") << "12345" << false;
    QTest::newRow("6 digits") << "123456" << true;
    QTest::newRow("24 digits") << QString(24, QLatin1Char('1')) << true;
    QTest::newRow("25 digits") << QString(25, QLatin1Char('1')) << false;
    QTest::newRow("41 characters") << QString(35, QLatin1Char('1')) + "------" << false;
    QTest::newRow("begins with letters") << "abc123456" << false;
    QTest::newRow("digits then letters") << "123456abc" << true;
    // Length is not enough: the text must also begin with a number other than zero. "0x1234567"
    // and "0,123456" fail like this row, as reading stops after the 0, while "123456abc" and
    // "1e5xxxx" pass because what follows the number is ignored.
    QTest::newRow("only zeros") << "000000" << false;
    QTest::newRow("hexadecimal") << "0x1234567" << false;
    QTest::newRow("exponent") << "1e5xxxx" << true;
    QTest::newRow("infinity") << "infinity99" << false;
    QTest::newRow("decimal comma") << "0,123456" << false;
  }
  void phoneNumberTest() {
    QFETCH(QString, text);
    QFETCH(bool, taken);
    QCOMPARE(MakeCallWindow::StringIsPhoneNumber(text), taken);
  }

  // Values from the other party land inside one argument, are encoded in
  // URLs, and a URL that is not http or https opens nothing.
  void customEventSubstitution_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QString>("callerName");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("result");
    using K = CallEventAction::Kind;
    // The template is split into arguments before the value goes in, so the spaces in the name
    // make no new ones: two arguments result, where splitting afterwards would give four.
    QTest::newRow("argument stays one") << "crm-tool" << "--caller %Call\\CallerContact\\DisplayName%" << "a b --evil"
                                        << int(K::LaunchProgram) << "--caller|a b --evil";
    // An empty program makes the parameters a URL. The &, = and # of the name become %26, %3D and
    // %23, so they stay inside q instead of adding a parameter or a fragment.
    QTest::newRow("url value encoded") << "" << "http://crm.example/?q=%Call\\CallerContact\\DisplayName%" << "x&admin=1#"
                                       << int(K::OpenURL) << "http://crm.example/?q=x%26admin%3D1%23";
    QTest::newRow("whole url from the caller") << "" << "%Call\\CallerContact\\DisplayName%" << "file:///etc/passwd"
                                               << int(K::None) << "";
    QTest::newRow("other scheme in the template") << "" << "mailto:%Call\\CallerContact\\DisplayName%" << "x"
                                                  << int(K::None) << "";
    QTest::newRow("message box, any case") << "Message Box" << "From %Call\\CallerContact\\DisplayName%" << "<b>Eve</b>"
                                           << int(K::MessageBox) << "From <b>Eve</b>";
  }
  void customEventSubstitution() {
    QFETCH(QString, program);
    QFETCH(QString, parameters);
    QFETCH(QString, callerName);
    QFETCH(int, kind);
    QFETCH(QString, result);
    // The leg is inbound, so the name lands in CallerContact, the record the templates' paths
    // read. The fixture stores it as ContactStr, and the templates get it back as DisplayName.
    QVariantMap fields = CallsFixture::leg("C1", 12, 3, "I", "0163", callerName);
    ConnectionPtr c = connectionFor(fields);
    const QVariantMap entry{{"ProgramToRun", program}, {"Parameters", parameters}, {"Event", "Button"}};
    const CallEventAction action = CallEventRunner::ActionFor(entry, c);
    QCOMPARE(int(action.kind), kind);
    // Joining with '|' makes the argument boundaries visible, which a space would hide.
    if (action.kind == CallEventAction::Kind::LaunchProgram) QCOMPARE(action.arguments.join('|'), result);
    // Fully encoded, because the default form may decode some escapes and hide whether the value
    // was encoded.
    if (action.kind == CallEventAction::Kind::OpenURL) QCOMPARE(action.url.toString(QUrl::FullyEncoded), result);
    if (action.kind == CallEventAction::Kind::MessageBox) QCOMPARE(action.text, result);
  }
};

// Supplies main() with an application object. The .moc include has to follow the class, since a
// Q_OBJECT class declared in a .cpp file gets its meta-object code that way.
QTEST_MAIN(TestCallActions)
#include "tst_call_actions.moc"
