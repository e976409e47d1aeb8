// The preview windows and their handler with a scripted session: decisions
// in arrival order, one preview per call, previews switched off, stacking
// that leaves moved and dismissed previews out, the transfer partner, the
// button row, results of other searches ignored, show-contact once per call,
// and the digit-entry window.
#include <QPointer>
#include <QThread>
#include <QToolButton>
#include <QLabel>
#include <QtTest>

#include "CallsFixture.h"
#include "QVIntegration/QVIntegration.h"
#include "ZEZeda/SettingsKeys.h"
#include "calls/AltPreviewWindow.h"
#include "calls/DigitEntryWindow.h"
#include "calls/PreviewWindowHandler.h"
#include "widgets/NSButton_Identifier.h"

using CallsFixture::leg;
using CallsFixture::report;

namespace {
// Milliseconds a wait may last before it fails. The waits poll and pass as soon as their condition
// holds, so a passing run rarely spends this time.
constexpr int kWait = 5000;

// Pops are counted.
class CountingIntegration : public QVIntegration {
public:
  QString GetIntegrationName() const override { return QStringLiteral("CountingCRM"); }
  QString GetIntegrationID() const override { return QStringLiteral("counting-crm"); }
  // A filled 16 by 16 image needs no resource file.
  QImage GetIntegrationImage() const override {
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    return img;
  }
  bool AddressbookIntegration() const override { return true; }
  bool MultipleInstances() const override { return false; }
  // Counts the call and keeps the instance id it came with, so a test can tell both how often a
  // contact was popped and for which instance.
  void PopContact(const ContactPtr &contact, const QString &instanceId) override {
    pops.fetch_add(1);
    lastInstance = instanceId;
    Q_UNUSED(contact);
  }
  // Static because the registered object belongs to the integrations handler, so tests read the
  // results through the class. The count carries over from test to test, and a test that checks it
  // sets it to 0 first.
  static inline std::atomic<int> pops{0};
  static inline QString lastInstance;
};

// The foreign key repeats the name CountingIntegration reports, and the instance id is always
// crm-1, even where a test delivers the contact as a result of another instance.
ContactPtr crmContact(const QString &name) {
  ContactPtr c = Contact::New();
  c->setContactStr(name);
  c->setForeignKey(QStringLiteral("CountingCRM"));
  c->setINTERNALIntegrationUUID(QStringLiteral("crm-1"));
  return c;
}

// Reports from a thread of their own, as the session does.
void reportFromThread(const QList<QVariantMap> &reports) {
  // The lambda holds its own copy of the list, and its body runs in the new thread, so report is
  // called from outside the test's thread.
  QThread *t = QThread::create([reports] {
    for (const QVariantMap &r : reports) report(r);
  });
  t->start();
  // A QThread must not be deleted while it runs, so the wait comes before the delete. On return
  // every report has been made, but the handler may still have to decide on them, which is why
  // callers wait for its decided signal.
  t->wait();
  delete t;
}
}  // namespace

// Qt Test runs the private slots as tests, with init and cleanup around each one and around each
// row of a matching _data slot. Some tests report calls and let a PreviewWindowHandler open the
// previews; others build one AltPreviewWindow themselves and play the search's part by calling its
// delegate. Results arrive later through the event loop, so a test waits for a signal count or a
// state before it looks at the windows.
class TestPreviewWindows : public QObject {
  Q_OBJECT
  MemoryUserDefaults *defaults_ = nullptr;
  // Records the searches that previews start. A test takes the last one and answers it through its
  // delegate under its id, so no real search source is needed.
  CallsFixture::Searches searches_;
  // Empty in tests that build their own preview.
  std::unique_ptr<PreviewWindowHandler> handler_;

  // Creates the handler for one test. The returned pointer is valid until cleanup or the next call
  // of this method. It stands outside the slots section, so Qt Test does not run it as a test.
  PreviewWindowHandler *handler() {
    handler_ = std::make_unique<PreviewWindowHandler>();
    // A fixed area of 1440 by 900 makes the stacking positions computable and independent of the
    // real display.
    handler_->setScreenArea([] { return std::optional<QRect>(QRect(0, 0, 1440, 900)); });
    return handler_.get();
  }

private slots:
  void initTestCase() {
    // Done once for the whole run, because the integrations handler is shared by all tests and
    // outlives each of them.
    QVIntegrationsHandler::SharedIntegrationsHandler()->RegisterIntegration(std::make_unique<CountingIntegration>());
  }
  void init() {
    // The returned defaults are kept so that a test can change a setting while previews are open.
    defaults_ = CallsFixture::freshStart();
    searches_.list.clear();
    searches_.install();
  }
  void cleanup() {
    // The handler goes first, so its previews are gone before the search recorder is taken out.
    handler_.reset();
    CallsFixture::Searches::uninstall();
  }

  void decisionsRunInArrivalOrder() {
    PreviewWindowHandler *h = handler();
    QSignalSpy decided(h, &PreviewWindowHandler::decided);
    // The test's thread is blocked until the start and the end of C1 have both been reported. Were
    // the end decided first, the start would then leave a preview open, so an empty list after two
    // decisions shows the order.
    reportFromThread({leg("C1", 12, 3, "I", "0163"), leg("C1", 6, 2, "I", "0163")});
    QTRY_COMPARE_WITH_TIMEOUT(decided.count(), 2, kWait);
    QVERIFY(h->PreviewWindows().isEmpty());
    // A late report of a call whose end was seen makes no preview.
    ConnectionPtr late = Connection::New();
    // A new object that shares only the id with the ended call, so the handler can recognise the
    // call by nothing but its id.
    late->setID("C1");
    late->setEvent(ConnectionEventChanged);
    h->ConnectionChanged(late);
    // The signal also comes for a report that opens nothing. That gives the test a point at which
    // an empty list means decided, and not merely still pending.
    QTRY_COMPARE_WITH_TIMEOUT(decided.count(), 3, kWait);
    QVERIFY(h->PreviewWindows().isEmpty());
  }

  void onePreviewPerCall() {
    PreviewWindowHandler *h = handler();
    QSignalSpy decided(h, &PreviewWindowHandler::decided);
    report(leg("C1", 12, 3, "I", "0163"));
    report(leg("C1", 12, 1, "I", "0163"));
    report(leg("C9", 6, 2, "I", "0999"));  // ended without a preview
    // Waiting for all three decisions, not for the first window, gives a wrong second preview for
    // C1 or one for C9 the time to appear before the size is checked.
    QTRY_COMPARE_WITH_TIMEOUT(decided.count(), 3, kWait);
    QCOMPARE(h->PreviewWindows().size(), 1);
    QVERIFY(h->PreviewWindows().first()->isVisible());
  }

  void previewsSwitchedOff() {
    PreviewWindowHandler *h = handler();
    QSignalSpy decided(h, &PreviewWindowHandler::decided);
    report(leg("C1", 12, 3, "I", "0163"));
    report(leg("C2", 12, 3, "I", "0164"));
    QTRY_COMPARE_WITH_TIMEOUT(h->PreviewWindows().size(), 2, kWait);
    // Switched off only after two previews are open, so the test covers closing the open ones as
    // well as making none for C3: the list must go from 2 to 0, not stay at 2.
    defaults_->setBool(SettingsKey::ShowPreview, false);
    report(leg("C3", 12, 3, "I", "0165"));
    QTRY_COMPARE_WITH_TIMEOUT(decided.count(), 3, kWait);
    QVERIFY(h->PreviewWindows().isEmpty());
  }

  void stackingLeavesMovedAndDismissedOut() {
    PreviewWindowHandler *h = handler();
    for (const char *id : {"C1", "C2", "C3"}) report(leg(id, 12, 3, "I", "0163"));
    QTRY_COMPARE_WITH_TIMEOUT(h->PreviewWindows().size(), 3, kWait);
    // A copy of the list, so the indexes keep meaning C1, C2 and C3 while the handler's own list
    // grows and shrinks.
    const auto previews = h->PreviewWindows();
    const int height = previews.first()->height();
    // Top left corner of a preview whose lower edge is y pixels above the bottom of the screen.
    // With a height of 100, slot(90) would be at 900 - 90 - 100 = 710. The slots used here are 90,
    // 215 and 340, a step of 125, and x leaves 300 pixels to the right edge.
    auto slot = [height](int y) { return QPoint(1140, 900 - y - height); };
    QCOMPARE(previews.at(2)->pos(), slot(340));

    // Closed by the user: out of the stack, and stays closed while its call lives.
    QTest::mouseClick(previews.at(0)->findChild<QToolButton *>("CloseBtn"), Qt::LeftButton);
    QVERIFY(previews.at(0)->Dismissed());
    // A change report of the dismissed call serves two checks: it must not bring that preview
    // back, and after it C2 and C3 stand in the two lowest slots.
    report(leg("C1", 2, 1, "I", "0163"));
    QTRY_COMPARE_WITH_TIMEOUT(previews.at(2)->pos(), slot(215), kWait);
    QVERIFY(!previews.at(0)->isVisible());
    QCOMPARE(previews.at(1)->pos(), slot(90));

    // Moved by the user: keeps its place; the others fill the slots.
    QTest::mousePress(previews.at(1), Qt::LeftButton, {}, QPoint(100, 10));
    // Built by hand so that the event carries the left button as held and a global position that
    // fits the local one. From the press at (100, 10) to (60, 40) the pointer goes 40 pixels left
    // and 30 down.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 40), QPointF(60, 40) + previews.at(1)->pos(), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(previews.at(1), &move);
    QTest::mouseRelease(previews.at(1), Qt::LeftButton, {}, QPoint(60, 40));
    QVERIFY(previews.at(1)->WindowManualPosition());
    // Read after the drag, because what matters is that later stacking leaves the place alone, not
    // where exactly the drag ended.
    const QPoint moved = previews.at(1)->pos();
    report(leg("C4", 12, 3, "I", "0166"));
    // Four, because the dismissed preview of C1 is hidden but still in the list. C3 moves down
    // from 215 to 90, and the new C4 takes 215.
    QTRY_COMPARE_WITH_TIMEOUT(h->PreviewWindows().size(), 4, kWait);
    QCOMPARE(previews.at(1)->pos(), moved);
    QCOMPARE(previews.at(2)->pos(), slot(90));
    QCOMPARE(h->PreviewWindows().at(3)->pos(), slot(215));

    // The dismissed one goes when its call ends.
    report(leg("C1", 0, 2, "I", "0163"));
    QTRY_COMPARE_WITH_TIMEOUT(h->PreviewWindows().size(), 3, kWait);
  }

  void transferPartner() {
    PreviewWindowHandler *h = handler();
    report(leg("C1", 8, 1, "I", "0163"));  // held for transfer
    report(leg("C2", 2, 3, "O", "202"));
    // Both previews must exist before they are looked up by call id below.
    QTRY_COMPARE_WITH_TIMEOUT(h->PreviewWindows().size(), 2, kWait);
    AltPreviewWindow *first = h->PreviewFor("C1");
    AltPreviewWindow *second = h->PreviewFor("C2");
    // The two sides differ: the held call's preview is marked and shows the transfer line, while
    // the consult call's preview holds the held connection as its partner.
    QVERIFY(first->XferWindow());
    QVERIFY(first->TransferLineShown());
    QCOMPARE(first->TransferLine(), QStringLiteral("201 - Reception"));
    QVERIFY(second->XFerConnection());
    QCOMPARE(second->XFerConnection()->ID(), QStringLiteral("C1"));
    // The partner changes the button set: a connected call without one starts with HangUp, as the
    // button row test shows.
    QCOMPARE(second->CallControls(), (QList<CallControl>{CallControl::Complete, CallControl::Cancel}));
    // Once a preview has a partner, further previews get none.
    report(leg("C3", 12, 3, "I", "0165"));
    QTRY_COMPARE_WITH_TIMEOUT(h->PreviewWindows().size(), 3, kWait);
    // C1 is still held for transfer when C3 rings, so it is the existing pairing with C2 that
    // keeps C3 from getting it as a partner too.
    QVERIFY(!h->PreviewFor("C3")->XFerConnection());
    QCOMPARE(h->PreviewFor("C3")->CallControls().first(), CallControl::Answer);
    // Removing one of three leaves the partner; one of two drops it.
    report(leg("C3", 0, 2, "I", "0165"));
    // From three previews to two: C3 had no part in the transfer, so the pair stays.
    QTRY_COMPARE_WITH_TIMEOUT(h->PreviewWindows().size(), 2, kWait);
    QVERIFY(second->XFerConnection());
    report(leg("C1", 0, 2, "I", "0163"));
    // From two to one: the held leg itself has ended, so the consult call's preview must let go of
    // it.
    QTRY_COMPARE_WITH_TIMEOUT(h->PreviewWindows().size(), 1, kWait);
    QVERIFY(!second->XFerConnection());
  }

  void buttonRow_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("frames");  // "x,width" of each call control, then the contact button
    // The titled first button ends at 3 + 68 = 71, where the next one starts, and from there each
    // is 20 wide without a gap. Ringing gives three call controls and the contact button,
    // connected gives five and the contact button.
    QTest::newRow("ringing") << 12 << QStringList{"3,68", "71,20", "91,20", "111,20"};
    QTest::newRow("connected") << 2 << QStringList{"3,68", "71,20", "91,20", "111,20", "131,20", "151,20"};
  }
  void buttonRow() {
    QFETCH(int, state);
    QFETCH(QStringList, frames);
    // The connection comes straight from the session's list and the preview is built without a
    // handler, so the buttons exist at once and nothing has to be waited for.
    AltPreviewWindow preview(CallsFixture::session()->Connections()->apply(nullptr, leg("C1", state, 3, "I", "0163")),
                             nullptr);
    QStringList got;
    for (NSButton_Identifier *b : preview.Buttons()) {
      QCOMPARE(b->geometry().y(), 3);
      QCOMPARE(b->geometry().height(), 17);
      got << QStringLiteral("%1,%2").arg(b->geometry().x()).arg(b->geometry().width());
    }
    // Comparing the whole lists also catches a missing or an extra button.
    QCOMPARE(got, frames);
    // Only the first call control has a title; the contact button is the new-contact one.
    QCOMPARE(preview.Buttons().first()->text(), state == 12 ? QStringLiteral("Answer") : QStringLiteral("HangUp"));
    QCOMPARE(*preview.Buttons().last()->Ident(), QStringLiteral("ADD"));
  }

  void onlyOwnSearchResultsCount() {
    const ConnectionPtr c = CallsFixture::session()->Connections()->apply(nullptr, leg("C1", 12, 3, "I", "01632 960123", "Caller"));
    AltPreviewWindow preview(c, nullptr);
    // The search is started by the preview itself and arrives later, so it must be waited for
    // before its delegate and id can be used.
    QTRY_COMPARE_WITH_TIMEOUT(searches_.count(), 1, kWait);
    const auto search = searches_.last();
    // The search gets the number without its space, while the call was reported with one.
    QCOMPARE(search.text, QStringLiteral("01632960123"));
    QCOMPARE(search.id, c->UniqueID());
    QCOMPARE(preview.CallerLine(), QStringLiteral("Caller"));
    QSignalSpy arrived(&preview, &AltPreviewWindow::contactsArrived);
    // Another window's search, broadcast to every bridge.
    search.delegate->GenericEvent({CallsFixture::sharedEntry("Someone Else", "1")}, QStringLiteral("ADDRESSBOOK-42"));
    // Sent after the foreign result, so that a preview that took both would have met the wrong
    // name first. The checks on the caller line below tell the two apart, as the count alone could
    // be read at 1 in between.
    search.delegate->GenericEvent({CallsFixture::sharedEntry("Olivia Grant", "01632960123")}, search.id);
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, kWait);
    QVERIFY(preview.CallerLine().startsWith(QStringLiteral("Olivia Grant")));
    QVERIFY(!preview.CallerLine().contains(QStringLiteral("Someone")));
    QCOMPARE(preview.GetOtherContactQV()->ClassType(), QStringLiteral("CU"));
    QCOMPARE(*preview.Buttons().last()->Ident(), QStringLiteral("OPEN"));
  }

  // Searches are started again by every report, so answers come late and
  // mostly repeat what is shown: a button survives an answer that leaves it
  // as it was (a press on it still clicks), and is made anew when the answer
  // changes it.
  void lateAnswerKeepsUnchangedButtons_data() {
    QTest::addColumn<QStringList>("before");  // the address book's earlier answers ("" finds nobody)
    QTest::addColumn<QString>("late");        // its late answer
    QTest::addColumn<QString>("contactIdent");
    QTest::addColumn<bool>("contactButtonKept");
    // An empty list means no answer before the late one, unlike the next row, where two answers
    // arrive and both find nobody.
    QTest::newRow("nobody, then nobody") << QStringList{} << "" << "ADD" << true;
    QTest::newRow("nobody twice, then nobody") << QStringList{"", ""} << "" << "ADD" << true;
    QTest::newRow("named, then the same name") << QStringList{"Olivia Grant"} << "Olivia Grant" << "OPEN" << true;
    // A changed name alone leaves the button an OPEN one, so it is kept. Only a change between ADD
    // and OPEN, as in the next two rows, makes a new one.
    QTest::newRow("named, then renamed") << QStringList{"Olivia Grant"} << "Olivia Tenby" << "OPEN" << true;
    QTest::newRow("nobody, then named") << QStringList{} << "Olivia Grant" << "OPEN" << false;
    QTest::newRow("named, then deleted") << QStringList{"Olivia Grant"} << "" << "ADD" << false;
  }
  void lateAnswerKeepsUnchangedButtons() {
    QFETCH(QStringList, before);
    QFETCH(QString, late);
    QFETCH(QString, contactIdent);
    QFETCH(bool, contactButtonKept);
    const ConnectionPtr c = CallsFixture::session()->Connections()->apply(nullptr, leg("C1", 12, 3, "I", "01632 960123"));
    AltPreviewWindow preview(c, nullptr);
    preview.show();
    QTRY_COMPARE_WITH_TIMEOUT(searches_.count(), 1, kWait);
    const auto search = searches_.last();
    QSignalSpy arrived(&preview, &AltPreviewWindow::contactsArrived);
    // Answers under the preview's own search id, or the answer would be ignored. An empty name
    // becomes an empty contact list, the answer for nobody found.
    auto answer = [&](const QString &name) {
      const ContactList found = name.isEmpty() ? ContactList{} : ContactList{CallsFixture::sharedEntry(name, "01632960123")};
      search.delegate->GenericEvent(found, search.id);
    };
    for (const QString &name : std::as_const(before)) answer(name);
    // The earlier answers must have been worked off before the buttons are noted, or their changes
    // would be blamed on the late one. With none sent, 0 equals 0 and the wait ends at once.
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), before.size(), kWait);
    // From here the count covers the late answer alone.
    arrived.clear();

    // QPointer turns null when its button is destroyed. A plain pointer would dangle and could
    // even equal a new button made at the same address.
    QList<QPointer<NSButton_Identifier>> shown;
    for (NSButton_Identifier *b : preview.Buttons()) shown << b;
    QVERIFY(shown.size() >= 2);
    QPointer<NSButton_Identifier> pressed = shown.first();
    QCOMPARE(pressed->text(), QStringLiteral("Answer"));
    QSignalSpy clicked(pressed.data(), &QPushButton::clicked);
    // Pressed and not released, so the late answer arrives in the middle of a click.
    QTest::mousePress(pressed.data(), Qt::LeftButton);
    QVERIFY(pressed->isDown());

    answer(late);
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, kWait);
    const QList<NSButton_Identifier *> now = preview.Buttons();
    QCOMPARE(now.size(), shown.size());
    QCOMPARE(*now.last()->Ident(), contactIdent);
    // The call controls show what they showed.
    for (int i = 0; i < now.size() - 1; ++i) QCOMPARE(now.at(i), shown.at(i).data());
    // A destroyed button reads as null here and so never equals the present one, which is the
    // expected result in the rows where the button is made anew.
    QCOMPARE(now.last() == shown.last().data(), contactButtonKept);
    QVERIFY2(pressed, "the pressed button was destroyed under the pointer");
    QVERIFY(pressed->isDown());
    // A button emits clicked only when it got both the press and the release, so a count of 1
    // shows that the click outlived the answer.
    QTest::mouseRelease(pressed.data(), Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
  }

  void longCallerNameIsCutWithItsWholeTextInTheTooltip() {
    const QString name = QStringLiteral("Maximiliana Featherstonehaugh-Worthington of the Eastern Accounts Office");
    const ConnectionPtr c = CallsFixture::session()->Connections()->apply(nullptr, leg("C7", 12, 3, "I", "01632 960177", name));
    AltPreviewWindow preview(c, nullptr);
    QLabel *label = preview.findChild<QLabel *>(QStringLiteral("CallerFormLabel"));
    QVERIFY(label);
    // The tooltip carries the caller line uncut, so the text the label drops can still be read.
    QTRY_COMPARE(label->toolTip(), preview.CallerLine());
    QVERIFY(preview.CallerLine().contains(name));
    QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
    // Measured in the label's own font: the ellipsis at the end does not by itself prove that the
    // text fits.
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
  }

  // A reason too long for the caller line is not cut in the middle: the
  // line names the instance and that it could not look, the reason is on
  // hover.
  void failedLookUpTooLongForTheLineIsNamedWhole_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");  // the label's text
    // The reason is dropped from the label, and this note fits with the instance's name whole.
    QTest::newRow("long reason")
        << "SysAid"
        << "the login was refused too often and is no longer tried; save the settings to try again"
        << "(SysAid: Could not search)";
    // Here the name is too long as well. It is cut in turn, and the ellipsis stands where its end
    // was, so the words that say the search failed remain whole.
    QTest::newRow("long reason, long name")
        << "Hostile SysAid of the Eastern Accounts Office"
        << "the login was refused too often and is no longer tried; save the settings to try again"
        << QString::fromUtf8("\u2026: Could not search)");
  }
  void failedLookUpTooLongForTheLineIsNamedWhole() {
    QFETCH(QString, source);
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    const ConnectionPtr c =
        CallsFixture::session()->Connections()->apply(nullptr, leg("C31", 12, 3, "I", "555-0147"));
    AltPreviewWindow preview(c, nullptr);
    preview.show();
    QTRY_COMPARE_WITH_TIMEOUT(searches_.count(), 1, kWait);
    const auto search = searches_.last();
    QSignalSpy arrived(&preview, &AltPreviewWindow::contactsArrived);
    // The contacts are empty, and the source name and reason are passed in apart, which lets the
    // preview shorten one without the other.
    search.delegate->HandleFailedGeneralSearch({}, search.id, source, "crm-1", reason);
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, kWait);
    QLabel *label = preview.findChild<QLabel *>(QStringLiteral("CallerFormLabel"));
    QVERIFY(label);
    // Only the end is compared, so text before the note does not matter. On failure the message
    // gives the label's text and width, as the outcome depends on the font.
    QTRY_VERIFY2(label->text().endsWith(shown), qPrintable(label->text() + QStringLiteral(" in %1 px").arg(label->width())));
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    QCOMPARE(label->toolTip(), preview.CallerLine());
    QVERIFY(label->toolTip().contains(reason));
  }

  void showContactRunsOncePerCall() {
    // The value ends in the instance id, so only results delivered for crm-1 are meant to pop the
    // contact.
    defaults_->setObject(SettingsKey::OnRingingEvent, QStringLiteral("ShowContact_crm-1"));
    CountingIntegration::pops = 0;
    const ConnectionPtr c = CallsFixture::session()->Connections()->apply(nullptr, leg("C1", 12, 3, "I", "0163"));
    AltPreviewWindow preview(c, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(searches_.count(), 1, kWait);
    const auto search = searches_.last();
    QSignalSpy arrived(&preview, &AltPreviewWindow::contactsArrived);
    // A result of another source does not trigger it.
    search.delegate->HandleReturnedGeneralContacts({crmContact("Bob")}, search.id, "Other", "crm-2");
    // The same answer three times, as repeated reports would cause. It must pop once, and Bob must
    // stand once on the caller line for this source, so a later answer replaces the earlier one
    // and is not added to it.
    for (int i = 0; i < 3; ++i)
      search.delegate->HandleReturnedGeneralContacts({crmContact("Bob")}, search.id, "Counting CRM", "crm-1");
    // One answer from the other source and three from this one: all four are taken in, and still
    // only one pops the contact.
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 4, kWait);
    QCOMPARE(CountingIntegration::pops.load(), 1);
    // Each instance's contact is named with the instance's own name.
    QCOMPARE(preview.CallerLine(), QStringLiteral("Bob [Other] / Bob [Counting CRM]"));
    QCOMPARE(CountingIntegration::lastInstance, QStringLiteral("crm-1"));
    // The integration's button pops it again on a click.
    NSButton_Identifier *crm = nullptr;
    // The integration's button is found by the instance id it carries, not by its place in the
    // row.
    for (NSButton_Identifier *b : preview.Buttons())
      if (b->Ident() == QStringLiteral("crm-1")) crm = b;
    QVERIFY(crm);
    crm->click();
    // The limit of once per call holds for the automatic pop; a click goes from 1 to 2.
    QCOMPARE(CountingIntegration::pops.load(), 2);
  }

  // An instance that could not look the caller up says so on the caller
  // line while nobody is named: "could not look" is not "nobody there".
  void failedLookUpIsNamedOnTheCallerLine_data() {
    QTest::addColumn<bool>("sharedFound");    // the shared address book names her
    QTest::addColumn<bool>("answeredAfter");  // the instance answers a later look-up
    QTest::addColumn<QString>("note");        // "" : none on the line
    QTest::newRow("nobody found") << false << false
                                  << "(CRM: Could not search: the server did not answer in time)";
    QTest::newRow("found elsewhere") << true << false << "";
    QTest::newRow("answered later") << false << true << "";
  }
  void failedLookUpIsNamedOnTheCallerLine() {
    QFETCH(bool, sharedFound);
    QFETCH(bool, answeredAfter);
    QFETCH(QString, note);
    const ConnectionPtr c =
        CallsFixture::session()->Connections()->apply(nullptr, leg("C1", 12, 3, "I", "01632 960144"));
    AltPreviewWindow preview(c, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(searches_.count(), 1, kWait);
    const auto search = searches_.last();
    QSignalSpy arrived(&preview, &AltPreviewWindow::contactsArrived);
    // The failed look-up counts as one arrival, and each further answer adds one.
    int expected = 1;
    // Sent first, so that the later answers have a note to take away.
    search.delegate->HandleFailedGeneralSearch({}, search.id, "CRM", "crm-1", "the server did not answer in time");
    if (sharedFound) {
      search.delegate->GenericEvent({CallsFixture::sharedEntry("Olivia Grant", "01632960144")}, search.id);
      ++expected;
    }
    if (answeredAfter) {
      // The instance answers this time but finds nobody. That is enough to remove the note,
      // although the line still has no name from a search.
      search.delegate->HandleReturnedGeneralContacts({}, search.id, "CRM", "crm-1");
      ++expected;
    }
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), expected, kWait);
    const QString line = preview.CallerLine();
    if (note.isEmpty())
      QVERIFY2(!line.contains(QStringLiteral("Could not search")), qPrintable(line));
    else
      QVERIFY2(line.endsWith(note), qPrintable(line));
    // The whole line is compared, so no trace of the failed source may stand beside the name that
    // was found.
    if (sharedFound) QCOMPARE(line, QStringLiteral("Olivia Grant [Shared Address Book]"));
  }

  // Connected time goes on between reports; a ringing call shows none yet.
  void durationCountsOnWhileConnected() {
    AltPreviewWindow ringing(CallsFixture::session()->Connections()->apply(nullptr, leg("C1", 12, 3, "I", "0163")), nullptr);
    AltPreviewWindow connected(CallsFixture::session()->Connections()->apply(nullptr, leg("C2", 2, 3, "I", "0164")), nullptr);
    QCOMPARE(connected.DurationText(), QStringLiteral("0s"));
    // Waits for the connected call to move on first. By then time has demonstrably passed, so the
    // ringing call's 0s below means that it does not count.
    QTRY_VERIFY_WITH_TIMEOUT(connected.DurationText() != QStringLiteral("0s"), kWait);
    QCOMPARE(ringing.DurationText(), QStringLiteral("0s"));
  }

  // The contact button: one shared-address-book entry opens as an existing
  // contact; several matches of a source search the address book for the number.
  void contactButtonOpens() {
    CallsFixture::RecordingOpener opener;
    // The opener is a local object, so it must be taken out again before this test returns. While
    // it is in place, clicks are recorded instead of opening windows.
    WindowOpener::Install(&opener);
    const ConnectionPtr c = CallsFixture::session()->Connections()->apply(nullptr, leg("C1", 12, 3, "I", "01632 960123"));
    AltPreviewWindow preview(c, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(searches_.count(), 1, kWait);
    const auto search = searches_.last();
    QSignalSpy arrived(&preview, &AltPreviewWindow::contactsArrived);
    search.delegate->GenericEvent({CallsFixture::sharedEntry("Olivia Grant", "01632960123")}, search.id);
    // The entry must have arrived before the click, or the button would still be the one for a new
    // contact.
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, kWait);
    preview.Buttons().last()->click();
    search.delegate->HandleReturnedGeneralContacts({crmContact("A"), crmContact("B")}, search.id, "CRM", "crm-1");
    // Without this the single shared entry would still be there to open, and the two matches would
    // not decide what the button does.
    search.delegate->GenericEvent({}, search.id);  // the shared address book now has nothing
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 3, kWait);
    // Looked up anew by its ident, because the answers in between may have changed the row.
    NSButton_Identifier *show = nullptr;
    for (NSButton_Identifier *b : preview.Buttons())
      if (b->Ident() == QStringLiteral("OPEN")) show = b;
    QVERIFY(show);
    show->click();
    WindowOpener::Install(nullptr);
    const auto opened = opener.opened();
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened.at(0).what, QStringLiteral("Contact"));
    QCOMPARE(opened.at(0).contact->ContactStr(), QStringLiteral("Olivia Grant"));
    QVERIFY(!opened.at(0).newContact);
    // With two matches there is no single contact to open, so the number is searched for, again
    // without its space.
    QCOMPARE(opened.at(1).what, QStringLiteral("SearchAddressBook 01632960123"));
  }

  void digitEntryTitles_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("button");
    QTest::newRow("deflect") << 1 << "Call: Deflect" << "Deflect";
    QTest::newRow("transfer") << 7 << "Call: Transfer" << "Transfer";
    QTest::newRow("consult") << 8 << "Call: Consult" << "Consult";
    QTest::newRow("digits") << 9 << "Send digits" << "Send digits";
    // A type without a title of its own gets empty texts and still makes a working window.
    QTest::newRow("other") << 4 << "" << "";
  }
  void digitEntryTitles() {
    QFETCH(int, type);
    QFETCH(QString, title);
    QFETCH(QString, button);
    // On the heap because the window deletes itself after closing; a local one would be destroyed
    // twice. The null argument is the missing call.
    auto *w = new DigitEntryWindow(nullptr, type);
    QCOMPARE(w->windowTitle(), title);
    QCOMPARE(w->ButtonTitle(), button);
    w->show();
    // An empty text keeps the window open; a text closes it, also without a call.
    w->ButtonClick();
    QVERIFY(w->isVisible());
    // Becomes null when the window is deleted, the only way to notice it without touching a dead
    // object.
    QPointer<DigitEntryWindow> guard(w);
    w->setEntryText("202");
    w->ButtonClick();
    // The deletion comes after the click, through the event loop, so it is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!guard, kWait);
  }
};

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included after it
// for the test slots to be found.
QTEST_MAIN(TestPreviewWindows)
#include "tst_preview_windows.moc"
