// The call-event engine: which entries a change fires, the memory per call
// leg, the templates and what an entry's action becomes.
#include <QUrlQuery>
#include <QtTest>

#include "BridgeTestSupport.h"
#include "telephony/CallEventEngine.h"

using namespace BridgeTest;
using Kind = CallEventAction::Kind;

namespace {
// With only an event given, direction and calls are "All", so the event alone decides the match.
// The GUID follows from the event ("G-Ringing"), so two entries for one event share it unless a
// test overwrites it.
QVariantMap entry(const QString &event, const QString &direction = QStringLiteral("All"),
                  const QString &calls = QStringLiteral("All"), const QString &program = QStringLiteral("prog"),
                  const QString &parameters = QString()) {
  return {{QStringLiteral("Event"), event},         {QStringLiteral("Direction"), direction},
          {QStringLiteral("Calls"), calls},         {QStringLiteral("ProgramToRun"), program},
          {QStringLiteral("Parameters"), parameters}, {QStringLiteral("GUID"), QStringLiteral("G-") + event}};
}

// Puts firings in a comparable form, event and leg together: a Ringing entry fired for leg U1
// becomes "Ringing@U1". The order of the firings is kept.
QStringList uids(const QList<CallEventEngine::Firing> &f) {
  QStringList out;
  for (const auto &x : f) out << x.entry.value(QStringLiteral("Event")).toString() + "@" + x.connection->UniqueID();
  return out;
}
}  // namespace

// Tests that call Match make an engine of their own, so nothing remembered about a leg passes from
// one test or data row to the next. Templates and actions are static functions and need no engine.
class TestCallEventEngine : public QObject {
  Q_OBJECT
private slots:
  void eventNumbers_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("number");
    QTest::newRow("Ringing") << "Ringing" << 12;
    QTest::newRow("Connected") << "Connected" << 2;
    QTest::newRow("Completed") << "Completed" << 0;
    // Two spellings share number 0, so entries stored with either one react to a completed call.
    QTest::newRow("Complete, the editor's empty choice") << "Complete" << 0;
    QTest::newRow("Missed") << "Missed" << 15;
    // 16 is the answer for a text that names no connection state. The comparison is
    // case-sensitive: "ringing" gives 16, "Ringing" 12.
    QTest::newRow("Button") << "Button" << 16;
    QTest::newRow("lower case") << "ringing" << 16;
    QTest::newRow("empty") << "" << 16;
  }
  void eventNumbers() {
    QFETCH(QString, event);
    QFETCH(int, number);
    QCOMPARE(CallEventEngine::GetConnectionStateFromEventString(event), number);
  }

  // One entry against one report of a fresh leg.
  void match_data() {
    // A QVariant rather than a text, so that one row can hold a number where the event's name
    // belongs.
    QTest::addColumn<QVariant>("event");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("calls");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("callDirection");  // null: no call record
    QTest::addColumn<int>("external");
    QTest::addColumn<bool>("fires");
    // none stays a null string, not just an empty one: leg() tests isNull() and then leaves out
    // the whole call record.
    const QString I = QStringLiteral("I"), O = QStringLiteral("O"), none;
    QTest::newRow("ringing inbound") << QVariant("Ringing") << "I" << "All" << 12 << I << 1 << true;
    // Ringing covers three states: 12, and also 11 and 5 in this row and the next.
    QTest::newRow("ringing by ring-back") << QVariant("Ringing") << "All" << "All" << 11 << O << 1 << true;
    QTest::newRow("ringing by dial-back") << QVariant("Ringing") << "All" << "All" << 5 << O << 1 << true;
    QTest::newRow("ringing, connected state") << QVariant("Ringing") << "All" << "All" << 2 << I << 1 << false;
    QTest::newRow("connected") << QVariant("Connected") << "All" << "All" << 2 << I << 1 << true;
    // legValues leaves missed at "0", so state 0 counts as completed here and, two rows down, not
    // as missed.
    QTest::newRow("completed, not missed") << QVariant("Completed") << "All" << "All" << 0 << I << 1 << true;
    QTest::newRow("complete, stored by the editor") << QVariant("Complete") << "All" << "All" << 0 << I << 1 << true;
    QTest::newRow("missed, not missed") << QVariant("Missed") << "All" << "All" << 0 << I << 1 << false;
    QTest::newRow("outbound entry, inbound call") << QVariant("Ringing") << "O" << "All" << 12 << I << 1 << false;
    QTest::newRow("all directions, outbound") << QVariant("Ringing") << "All" << "All" << 11 << O << 1 << true;
    // Without a call record there is no direction to compare, so an entry asking for "I" stays
    // silent while one with "All" still fires.
    QTest::newRow("direction, no call") << QVariant("Ringing") << "I" << "All" << 12 << none << 1 << false;
    QTest::newRow("all, no call") << QVariant("Ringing") << "All" << "All" << 12 << none << 1 << true;
    // The 1 in the external column has no effect here: leg() makes no call record to put it in. A
    // leg of unknown kind passes as internal, and as external only if an earlier report said so.
    QTest::newRow("internal, no call") << QVariant("Ringing") << "All" << "Internal" << 12 << none << 1 << true;
    QTest::newRow("external, no call, no earlier report")
        << QVariant("Ringing") << "All" << "External" << 12 << none << 1 << false;
    QTest::newRow("external call") << QVariant("Ringing") << "All" << "External" << 12 << I << 1 << true;
    QTest::newRow("external entry, internal call") << QVariant("Ringing") << "All" << "External" << 12 << I << 0 << false;
    QTest::newRow("internal call") << QVariant("Ringing") << "All" << "Internal" << 12 << I << 0 << true;
    QTest::newRow("internal entry, external call") << QVariant("Ringing") << "All" << "Internal" << 12 << I << 1 << false;
    QTest::newRow("unknown calls value") << QVariant("Ringing") << "All" << "Some" << 12 << I << 1 << false;
    QTest::newRow("unknown direction value") << QVariant("Ringing") << "In" << "All" << 12 << I << 1 << false;
    // 12 is the very number of the ringing state, yet the entry stays silent: the event has to be
    // a text.
    QTest::newRow("event not a text") << QVariant(12) << "All" << "All" << 12 << I << 1 << false;
    QTest::newRow("unknown event") << QVariant("Held") << "All" << "All" << 7 << I << 1 << false;
    QTest::newRow("button entry") << QVariant("Button") << "All" << "All" << 12 << I << 1 << false;
  }
  void match() {
    QFETCH(QVariant, event);
    QFETCH(QString, direction);
    QFETCH(QString, calls);
    QFETCH(int, state);
    QFETCH(QString, callDirection);
    QFETCH(int, external);
    QFETCH(bool, fires);
    // The event is put in afterwards because entry() takes only a text, and a row may hold a
    // number.
    QVariantMap e = entry(QString(), direction, calls);
    e.insert(QStringLiteral("Event"), event);
    LegValues s = legValues(QStringLiteral("U1"), state);
    s.direction = callDirection;
    s.external = external;
    // A fresh engine has no earlier report of U1, so the row's result rests on this one report
    // alone.
    CallEventEngine engine;
    QCOMPARE(engine.Match({e}, leg(s)).size(), fires ? 1 : 0);
  }

  void missingDirectionOrCallsNeverFires() {
    CallEventEngine engine;
    QVariantMap e = entry(QStringLiteral("Ringing"));
    // A missing key is not read as "All": an entry without a direction, or below without calls,
    // matches nothing.
    e.remove(QStringLiteral("Direction"));
    QVERIFY(engine.Match({e}, leg(legValues("U1", 12))).isEmpty());
    e = entry(QStringLiteral("Ringing"));
    e.remove(QStringLiteral("Calls"));
    QVERIFY(engine.Match({e}, leg(legValues("U1", 12))).isEmpty());
  }

  void sameStateOfSameCallFiresOnce() {
    CallEventEngine engine;
    const QVariantList events{entry(QStringLiteral("Ringing"), QStringLiteral("I"))};
    QCOMPARE(engine.Match(events, leg(legValues("U1", 12))).size(), 1);
    // Same leg, same call ID C1, same state 12: the engine remembers the first report and keeps
    // quiet.
    QCOMPARE(engine.Match(events, leg(legValues("U1", 12))).size(), 0);
    // The same leg carrying a new call fires again.
    QCOMPARE(engine.Match(events, leg(legValues("U1", 12, "C2"))).size(), 1);
  }

  void missedFiresWithTheEarlierReport() {
    CallEventEngine engine;
    const QVariantList events{entry(QStringLiteral("Completed")), entry(QStringLiteral("Missed"))};
    // No entry here listens for ringing, so nothing fires, but the report is still remembered. The
    // names "Before" and "After" tell later which of the two reports a firing carries.
    LegValues ringing = legValues("U1", 12);
    ringing.callerName = QStringLiteral("Before");
    QVERIFY(engine.Match(events, leg(ringing)).isEmpty());
    LegValues done = legValues("U1", 0);
    done.missed = QStringLiteral("1");
    done.callerName = QStringLiteral("After");
    const auto fired = engine.Match(events, leg(done));
    QCOMPARE(fired.size(), 1);
    QCOMPARE(fired[0].entry.value("Event").toString(), QStringLiteral("Missed"));
    // The Missed firing hands over the ringing report, not the ending one, so an action's template
    // is filled from the values known while it rang.
    QCOMPARE(CallEventEngine::StringFromPacketPath(fired[0].connection, "Call\\CallerContact\\DisplayName"),
             QStringLiteral("Before"));
  }

  void missedMarkedOnTheEarlierReport() {
    CallEventEngine engine;
    const QVariantList events{entry(QStringLiteral("Completed")), entry(QStringLiteral("Missed"))};
    LegValues marked = legValues("U1", 12);
    // The mark sits on the ringing report only; the ending leg says "0". One mark on either report
    // is enough to make the end a missed call.
    marked.missed = QStringLiteral("1");
    engine.Match(events, leg(marked));
    const auto fired = engine.Match(events, leg(legValues("U1", 0)));
    QCOMPARE(uids(fired), QStringList{"Missed@U1"});
  }

  void answeredCallCompletes() {
    CallEventEngine engine;
    const QVariantList events{entry(QStringLiteral("Completed")), entry(QStringLiteral("Missed"))};
    engine.Match(events, leg(legValues("U1", 12)));
    // The leg goes 12, 2, 0 and no report is marked missed, so the end gives Completed and Missed
    // stays silent.
    engine.Match(events, leg(legValues("U1", 2)));
    QCOMPARE(uids(engine.Match(events, leg(legValues("U1", 0)))), QStringList{"Completed@U1"});
  }

  // Whichever state an ended leg carries, its end is the end of the call:
  // missed when it was never answered, completed when it was; once.
  void everyEndedLegEndsTheCall_data() {
    QTest::addColumn<QList<int>>("states");  // live states reported before the end
    QTest::addColumn<int>("endState");
    QTest::addColumn<QString>("missed");     // the ending leg's word
    QTest::addColumn<QStringList>("fired");  // over the whole call
    QTest::newRow("rang, ended completed") << QList<int>{12} << 0 << "1" << QStringList{"Missed@U1"};
    QTest::newRow("rang, ended disconnected") << QList<int>{12} << 6 << "1" << QStringList{"Missed@U1"};
    QTest::newRow("answered, ended completed") << QList<int>{12, 2} << 0 << "0" << QStringList{"Completed@U1"};
    QTest::newRow("answered, ended disconnected") << QList<int>{12, 2} << 6 << "0" << QStringList{"Completed@U1"};
    // State 6 arrives first as an ordinary change and the end follows with state 0. Both could
    // pass for the end of the call, but over the whole call Completed may come up only once.
    QTest::newRow("answered, other side went, then ended")
        << QList<int>{12, 2, 6} << 0 << "0" << QStringList{"Completed@U1"};
    QTest::newRow("held, ended disconnected") << QList<int>{2, 7} << 6 << "0" << QStringList{"Completed@U1"};
    // The leg was never reported connected here, yet it completes: the missed value "0" decides,
    // not the list of states seen.
    QTest::newRow("picked up elsewhere") << QList<int>{12} << 6 << "0" << QStringList{"Completed@U1"};
  }
  void everyEndedLegEndsTheCall() {
    QFETCH(QList<int>, states);
    QFETCH(int, endState);
    QFETCH(QString, missed);
    QFETCH(QStringList, fired);
    CallEventEngine engine;
    const QVariantList events{entry(QStringLiteral("Completed")), entry(QStringLiteral("Missed"))};
    QStringList all;
    // Firings are gathered from the live reports too, so an event that comes too early or twice
    // shows up in the comparison.
    for (int state : states) all += uids(engine.Match(events, leg(legValues("U1", state))));
    LegValues end = legValues("U1", endState);
    // The event marks this leg as ended whatever its state says; legValues would leave it as a
    // plain change.
    end.event = ConnectionEventEnded;
    end.missed = missed;
    all += uids(engine.Match(events, leg(end)));
    QCOMPARE(all, fired);
    // The end must also drop the leg from the engine's memory, or ended calls would pile up in it.
    QCOMPARE(engine.RememberedConnections(), 0);
  }

  void firstOfTwoMatchingEntriesFires() {
    CallEventEngine engine;
    QVariantMap first = entry(QStringLiteral("Connected"));
    // entry() would give both entries the GUID "G-Connected", and the test could not tell which
    // one fired.
    first.insert(QStringLiteral("GUID"), QStringLiteral("first"));
    QVariantMap second = entry(QStringLiteral("Connected"));
    second.insert(QStringLiteral("GUID"), QStringLiteral("second"));
    const auto fired = engine.Match({first, second}, leg(legValues("U1", 2)));
    QCOMPARE(fired.size(), 1);
    QCOMPARE(fired[0].entry.value("GUID").toString(), QStringLiteral("first"));
  }

  void ringBackEntriesFireEveryReport() {
    CallEventEngine engine;
    // State 11 follows neither of the usual limits: both matching entries fire, not just the
    // first, and the same report fires them again. That makes 2 firings per report, where state 12
    // repeated gives none.
    const QVariantList events{entry(QStringLiteral("Ringing")), entry(QStringLiteral("Ringing"))};
    QCOMPARE(engine.Match(events, leg(legValues("U1", 11))).size(), 2);
    QCOMPARE(engine.Match(events, leg(legValues("U1", 11))).size(), 2);
  }

  // Two calls reported in turn keep apart: neither fires the other's
  // events nor hands its values to the other's actions.
  void interleavedCalls() {
    CallEventEngine engine;
    const QVariantList events{entry(QStringLiteral("Ringing")), entry(QStringLiteral("Connected")),
                              entry(QStringLiteral("Completed")), entry(QStringLiteral("Missed"))};
    // The two legs differ in UniqueID and call ID, and in the caller's name, which shows whose
    // report a firing carries.
    LegValues a = legValues("A", 12, "CA");
    a.callerName = QStringLiteral("Anna");
    LegValues b = legValues("B", 12, "CB");
    b.callerName = QStringLiteral("Bert");
    QCOMPARE(uids(engine.Match(events, leg(a))), QStringList{"Ringing@A"});
    QCOMPARE(uids(engine.Match(events, leg(b))), QStringList{"Ringing@B"});
    // A again, still ringing: nothing new.
    QCOMPARE(uids(engine.Match(events, leg(a))), QStringList{});
    // A changes state after B has reported, so the engine must compare with A's own last report
    // and not with the latest one it saw.
    a.state = 2;
    QCOMPARE(uids(engine.Match(events, leg(a))), QStringList{"Connected@A"});
    b.state = 0;
    b.missed = QStringLiteral("1");
    b.event = ConnectionEventEnded;
    auto fired = engine.Match(events, leg(b));
    QCOMPARE(uids(fired), QStringList{"Missed@B"});
    // A's report of being connected came in between; B's firing must still carry B's caller.
    QCOMPARE(CallEventEngine::StringFromPacketPath(fired[0].connection, "Call\\CallerContact\\DisplayName"),
             QStringLiteral("Bert"));
    // A reports connected once more (no new event), then ends.
    QCOMPARE(uids(engine.Match(events, leg(a))), QStringList{});
    a.state = 0;
    a.event = ConnectionEventEnded;
    fired = engine.Match(events, leg(a));
    QCOMPARE(uids(fired), QStringList{"Completed@A"});
    QCOMPARE(CallEventEngine::StringFromPacketPath(fired[0].connection, "Call\\CallerContact\\DisplayName"),
             QStringLiteral("Anna"));
    // Both legs have ended, so nothing is remembered. A leg left over would count here.
    QCOMPARE(engine.RememberedConnections(), 0);
  }

  // A server that restarted hands a leg's UniqueID (and its call's ID) to a
  // new call; the old leg's end never reached the engine (its session
  // closed). The new call's events fire, with its own values; the same leg
  // reported again after a reconnect fires nothing anew.
  void keyHandedOutAgain_data() {
    QTest::addColumn<int>("oldState");
    QTest::addColumn<int>("newState");
    // Compared with an old start of 09:15:00, 30 means 09:15:30 and 0 the same moment; -1 leaves
    // the start out of the report.
    QTest::addColumn<int>("newStartSecs");  // after the old start; -1 none
    QTest::addColumn<QString>("newDirection");
    QTest::addColumn<QStringList>("fired");
    // State, direction and call ID C1 are all as before. Only the later start shows that this is
    // another call.
    QTest::newRow("rang, a new call rings") << 12 << 12 << 30 << "I" << QStringList{"Ringing@U1"};
    // No start is reported here; going back from connected to ringing is enough to make it a new
    // call.
    QTest::newRow("answered, a new call rings") << 2 << 12 << -1 << "I" << QStringList{"Ringing@U1"};
    QTest::newRow("answered, a new call is connected, other way") << 2 << 2 << -1 << "O" << QStringList{"Connected@U1"};
    QTest::newRow("answered, a new call is connected, later") << 2 << 2 << 30 << "I" << QStringList{"Connected@U1"};
    QTest::newRow("the same ringing leg again") << 12 << 12 << 0 << "I" << QStringList{};
    QTest::newRow("the same connected leg again") << 2 << 2 << 0 << "I" << QStringList{};
    // Held is no event of its own and the start is unchanged, so neither a new call nor a firing
    // comes of it.
    QTest::newRow("the same leg, held") << 2 << 7 << 0 << "I" << QStringList{};
    // A start that is left out proves nothing: the leg counts as the same call and stays silent.
    QTest::newRow("the same leg, start left out") << 2 << 2 << -1 << "I" << QStringList{};
  }
  void keyHandedOutAgain() {
    QFETCH(int, oldState);
    QFETCH(int, newState);
    QFETCH(int, newStartSecs);
    QFETCH(QString, newDirection);
    QFETCH(QStringList, fired);
    const QVariantList events{entry(QStringLiteral("Ringing")), entry(QStringLiteral("Connected")),
                              entry(QStringLiteral("Completed")), entry(QStringLiteral("Missed"))};
    const QDateTime oldStart = QDateTime(QDate(2026, 3, 2), QTime(9, 15), Qt::UTC);
    CallEventEngine engine;
    LegValues old = legValues("U1", 12);
    old.start = oldStart;
    old.callerName = QStringLiteral("Old Caller");
    engine.Match(events, leg(old));
    // The old leg always rings first, so an answered row has two reports, 12 and then 2, before
    // the key is handed out again.
    if (oldState != 12) {
      old.state = oldState;
      engine.Match(events, leg(old));
    }
    LegValues next = legValues("U1", newState);
    next.direction = newDirection;
    // With -1 the start stays invalid, and leg() then sets none on the connection.
    if (newStartSecs >= 0) next.start = oldStart.addSecs(newStartSecs);
    next.callerName = QStringLiteral("New Caller");
    const auto firings = engine.Match(events, leg(next));
    QCOMPARE(uids(firings), fired);
    // Checks that a new call does not inherit the remembered "Old Caller". Rows that expect no
    // firing have nothing to check here.
    for (const auto &f : firings)
      QCOMPARE(CallEventEngine::StringFromPacketPath(f.connection, "Call\\CallerContact\\DisplayName"),
               QStringLiteral("New Caller"));
  }

  void externalWithoutCallUsesTheEarlierReport() {
    CallEventEngine engine;
    const QVariantList events{entry(QStringLiteral("Connected"), "All", "External")};
    LegValues withCall = legValues("U1", 12);
    withCall.external = 1;
    // This ringing report fires nothing but leaves behind that the call is external.
    engine.Match(events, leg(withCall));
    LegValues noCall = legValues("U1", 2);
    // A null direction makes leg() drop the call record. The connected report then says nothing
    // about external, and the entry matches only through the report before it.
    noCall.direction = QString();
    QCOMPARE(engine.Match(events, leg(noCall)).size(), 1);
  }

  void nothingWithoutConnectionOrList() {
    CallEventEngine engine;
    // A null connection gives no firing and, as the next line checks, leaves no trace in the
    // memory.
    QVERIFY(engine.Match({entry("Ringing")}, nullptr).isEmpty());
    QCOMPARE(engine.RememberedConnections(), 0);
  }

  void templates_data() {
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("result");
    // The backslash is doubled for C++ only; the path is Call\ID. The text around the token stays,
    // so "a", "C1" and "b" join to "aC1b".
    QTest::newRow("token in text") << "a%Call\\ID%b" << "I" << "aC1b";
    // An unclosed token is dropped together with the rest of the template, leaving "x".
    QTest::newRow("closing percent missing") << "x%Call\\ID" << "I" << "x";
    QTest::newRow("two percent signs") << "%%" << "I" << "";
    QTest::newRow("open token only") << "%Call" << "I" << "";
    // The second percent sign opens the token again instead of closing an empty one and turning
    // the path into plain text, so the value C1 still comes out.
    QTest::newRow("token opened anew") << "%%Call\\ID%" << "I" << "C1";
    QTest::newRow("editor's example") << "-Caller=%Call\\CallerContact\\Tel%" << "I" << "-Caller=01632960123";
    // With a URL in the template the value's space becomes %20; the next row has no URL and keeps
    // the space.
    QTest::newRow("spaces in a URL") << "http://h/?n=%Call\\CallerContact\\DisplayName%" << "I"
                                     << "http://h/?n=Alice%20Example";
    QTest::newRow("spaces without a URL") << "n=%Call\\CallerContact\\DisplayName%" << "I" << "n=Alice Example";
    // Contact is the other party: the caller, Alice Example, for direction I, and the called side,
    // Office 201, for O.
    QTest::newRow("contact of an inbound call") << "%Contact\\DisplayName%" << "I" << "Alice Example";
    QTest::newRow("contact of an outbound call") << "%Contact\\DisplayName%" << "O" << "Office 201";
    QTest::newRow("contact's number in digits") << "%Contact\\Tel%" << "I" << "01632960123";
    // DisplayTel keeps the number as written, with its space, where Tel gives the digits alone.
    QTest::newRow("names in any case") << "%call\\callercontact\\displaytel%" << "I" << "01632 960123";
    QTest::newRow("connection's number") << "%Tel%" << "I" << "01632960123";
    QTest::newRow("connection's contact number") << "%ContactTel%" << "I" << "01632-960123";
    QTest::newRow("duration") << "%Call\\DurationTotal%" << "I" << "42";
    QTest::newRow("direction") << "%Call\\Direction%" << "O" << "O";
    // The path already has its value at ID, so the name after it is ignored. A path that stops at
    // a call or a contact, as in the next rows, has no value and gives an empty text.
    QTest::newRow("names after the value") << "%Call\\ID\\More%" << "I" << "C1";
    QTest::newRow("path ending at the call") << "[%Call%]" << "I" << "[]";
    QTest::newRow("path ending at a contact") << "[%Call\\CallerContact%]" << "I" << "[]";
    QTest::newRow("unknown name") << "[%Bogus%]" << "I" << "[]";
    QTest::newRow("empty template") << "" << "I" << "";
  }
  void templates() {
    QFETCH(QString, parameters);
    QFETCH(QString, direction);
    QFETCH(QString, result);
    LegValues s = legValues("U1", 12);
    s.direction = direction;
    QCOMPARE(CallEventEngine::ReplaceCommonParameters(parameters, leg(s)), result);
  }

  // A caller's name never adds an argument nor changes a URL beyond its own
  // component.
  void injection_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("spaces") << "x --flag y";
    QTest::newRow("quotes") << "a \"b\" 'c'";
    QTest::newRow("semicolon") << "a; rm -rf ~";
    QTest::newRow("command substitution") << "$(touch /tmp/owned)";
    QTest::newRow("ampersand") << "a & b&x=2";
    QTest::newRow("hash") << "a#frag";
    QTest::newRow("question mark and slash") << "a/../b?c=d";
    QTest::newRow("percent escapes") << "%41%20%";
    QTest::newRow("a URL") << "javascript://alert(1)";
  }
  void injection() {
    QFETCH(QString, name);
    LegValues s = legValues("U1", 12);
    s.callerName = name;
    const ConnectionPtr c = leg(s);

    // The template is cut into arguments before the values go in. A name such as "x --flag y"
    // therefore stays inside the first argument, and each row gives exactly three.
    const QStringList args = CallEventEngine::ArgumentsFromTemplate(
        "-name=%Call\\CallerContact\\DisplayName% -n %Call\\CallerContact\\Tel%", c);
    QCOMPARE(args, (QStringList{QStringLiteral("-name=") + name, "-n", "01632960123"}));

    const auto url =
        CallEventEngine::URLFromTemplate("https://crm.example/search?q=%Call\\CallerContact\\DisplayName%&x=1", c);
    // Needed before the lines below, which dereference the optional.
    QVERIFY(url);
    QCOMPARE(url->scheme(), QStringLiteral("https"));
    QCOMPARE(url->host(), QStringLiteral("crm.example"));
    QCOMPARE(url->path(), QStringLiteral("/search"));
    QVERIFY(!url->hasFragment());
    const QUrlQuery query(*url);
    // The two items are q and x from the template. The name "a & b&x=2" would add more if its
    // ampersands were not escaped.
    QCOMPARE(query.queryItems().size(), 2);
    // Fully decoded, the value must be the name again, character for character: "%41%20%" has to
    // come back as it is and not as "A %".
    QCOMPARE(query.queryItemValue("q", QUrl::FullyDecoded), name);
    QCOMPARE(query.queryItemValue("x"), QStringLiteral("1"));
  }

  void urls_data() {
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");  // "" = none
    // The scheme has to stand in the template itself. Here it would come from the caller's name,
    // so there is no URL at all, even though the filled-in text would be a valid one.
    QTest::newRow("scheme from the value") << "%Call\\CallerContact\\DisplayName%" << "https://evil.example/" << "";
    QTest::newRow("javascript from the value") << "%Call\\CallerContact\\DisplayName%" << "javascript:alert(1)" << "";
    QTest::newRow("no scheme") << "crm/?n=%Call\\CallerContact\\Tel%" << "A" << "";
    QTest::newRow("template's scheme") << "https://crm/?n=%Call\\CallerContact\\Tel%" << "A"
                                       << "https://crm/?n=01632960123";
    // The slash in the value turns into %2F, so the name stays one path segment and cannot lead to
    // another path.
    QTest::newRow("value in the path") << "https://crm/c/%Call\\CallerContact\\DisplayName%" << "a/b c"
                                       << "https://crm/c/a%2Fb%20c";
    QTest::newRow("mail") << "mailto:desk@example.org?subject=%Call\\CallerContact\\DisplayName%" << "Hi there"
                          << "mailto:desk@example.org?subject=Hi%20there";
    // Spaces written in the template are escaped too, not only those in values.
    QTest::newRow("spaces of the template") << "https://crm/?a=1 2" << "A" << "https://crm/?a=1%202";
    QTest::newRow("empty") << "" << "A" << "";
  }
  void urls() {
    QFETCH(QString, parameters);
    QFETCH(QString, name);
    QFETCH(QString, url);
    LegValues s = legValues("U1", 12);
    s.callerName = name;
    const auto made = CallEventEngine::URLFromTemplate(parameters, leg(s));
    // No URL becomes a null string, which compares equal to the "" of the rows. The fully encoded
    // form keeps escapes such as %2F visible.
    QCOMPARE(made ? made->toString(QUrl::FullyEncoded) : QString(), url);
  }

  void argumentsOfURLLikeParameters() {
    // Once the template holds a URL, its own space is escaped as well, so no space is left to
    // split at and the whole text is one argument. The ampersand of the name becomes %26.
    LegValues s = legValues("U1", 12);
    s.callerName = QStringLiteral("A B&c");
    QCOMPARE(CallEventEngine::ArgumentsFromTemplate("--url http://x/?n=%Call\\CallerContact\\DisplayName%", leg(s)),
             QStringList{"--url%20http://x/?n=A%20B%26c"});
    // Without a URL each single space splits, so two in a row give an empty argument between "a"
    // and "b".
    QCOMPARE(CallEventEngine::ArgumentsFromTemplate("a  b", leg(s)), (QStringList{"a", "", "b"}));
  }

  void actions_data() {
    // Program and parameters are QVariants so that a row can leave one out altogether, which is
    // not the same entry as one with an empty text.
    QTest::addColumn<QVariant>("program");
    QTest::addColumn<QVariant>("parameters");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("detail");  // URL, text, or program|arg|arg
    const QVariant none;
    QTest::newRow("no program: URL") << QVariant("") << QVariant("http://h/?n=%Call\\CallerContact\\Tel%")
                                     << int(Kind::OpenURL) << "http://h/?n=01632960123";
    QTest::newRow("no program, no parameters") << QVariant("") << QVariant("") << int(Kind::None) << "";
    QTest::newRow("neither given") << none << none << int(Kind::None) << "";
    // With no program the parameters must form a URL by themselves, and a value cannot supply its
    // scheme, so no action results.
    QTest::newRow("no program, URL from the value") << QVariant("") << QVariant("%Call\\CallerContact\\DisplayName%")
                                                    << int(Kind::None) << "";
    QTest::newRow("message box") << QVariant("Message Box") << QVariant("Hi %Call\\CallerContact\\DisplayName%")
                                 << int(Kind::MessageBox) << "Hi Alice Example";
    // The special program names are matched in any case, unlike the names of events.
    QTest::newRow("notification") << QVariant("NOTIFICATION") << QVariant("%Call\\CallerContact\\Tel%")
                                  << int(Kind::Notification) << "01632960123";
    QTest::newRow("silent request") << QVariant("silentwebrequest") << QVariant("http://h/ring?n=%Call\\ID%")
                                    << int(Kind::SilentWebRequest) << "http://h/ring?n=C1";
    // A silent request to a file address yields no action.
    QTest::newRow("silent request to a file") << QVariant("SilentWebRequest") << QVariant("file:///etc/passwd")
                                              << int(Kind::None) << "";
    QTest::newRow("program with arguments") << QVariant("/usr/bin/env")
                                            << QVariant("-Caller=%Call\\CallerContact\\Tel%")
                                            << int(Kind::LaunchProgram) << "/usr/bin/env|-Caller=01632960123";
    // The program's name is percent-decoded: "My%20App" becomes "My App". Empty parameters give no
    // argument, not one empty argument.
    QTest::newRow("program without parameters") << QVariant("My%20App") << QVariant("")
                                                << int(Kind::LaunchProgram) << "My App";
    QTest::newRow("program, parameters give nothing") << QVariant("prog") << QVariant("%Bogus%")
                                                      << int(Kind::LaunchProgram) << "prog";
    // The special name counts only when there is text to show. With empty parameters the entry is
    // handled like any other program of that name.
    QTest::newRow("message box without text") << QVariant("message box") << QVariant("")
                                              << int(Kind::LaunchProgram) << "message box";
  }
  void actions() {
    QFETCH(QVariant, program);
    QFETCH(QVariant, parameters);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    QVariantMap e = entry(QStringLiteral("Ringing"));
    // entry() fills in both keys, so they are removed first and put back only when the row has a
    // value. An invalid QVariant thus tests an entry without the key.
    e.remove(QStringLiteral("ProgramToRun"));
    e.remove(QStringLiteral("Parameters"));
    if (program.isValid()) e.insert(QStringLiteral("ProgramToRun"), program);
    if (parameters.isValid()) e.insert(QStringLiteral("Parameters"), parameters);
    const CallEventAction a = CallEventEngine::ActionForEvent(e, leg(legValues("U1", 12)));
    // Checked before the switch, so the branch taken below is the one for the kind the row
    // expects.
    QCOMPARE(int(a.kind), kind);
    switch (a.kind) {
    case Kind::OpenURL:
    case Kind::SilentWebRequest: QCOMPARE(a.url.toString(QUrl::FullyEncoded), detail); break;
    case Kind::MessageBox:
    case Kind::Notification: QCOMPARE(a.text, detail); break;
    // Joining with a bar shows where arguments end: "/usr/bin/env" with one argument has one bar,
    // a program without arguments none.
    case Kind::LaunchProgram: QCOMPARE((QStringList{a.program} + a.arguments).join('|'), detail); break;
    case Kind::None: break;
    }
  }
};

// The engine works on plain values, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestCallEventEngine)
#include "test_call_event_engine.moc"
