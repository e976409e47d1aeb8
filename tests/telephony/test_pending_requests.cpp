// Requests on their way, by target and action, and the helper windows send
// through: a second take of the same target and action is refused, a late
// answer does not free it, the final one does (only its own take), a call's
// end and the session's loss free what belongs to them; the helper tells
// each request's final outcome once, and its line goes when its truth does.
#include <QSignalSpy>
#include <thread>
#include <QtTest>

#include "ZEZeda/Delegates.h"
#include "ZEZeda/RequestOutcome.h"
#include "telephony/PendingRequests.h"
#include "telephony/SessionStatus.h"
#include "telephony/WindowRequest.h"

using Key = PendingRequests::Key;
// Lets keys and outcomes travel in a QVariant, which the data columns, QFETCH and the arguments
// kept by QSignalSpy need.
Q_DECLARE_METATYPE(PendingRequests::Key)
Q_DECLARE_METATYPE(RequestOutcome)

namespace {
// Milliseconds allowed for what reaches the main thread through its event loop.
constexpr int kWait = 5000;

// The session's answers as a window's handler hears them, kept to be given
// when the test says.
struct HeldSend {
  // One entry for each send that really went out, in order. Its size therefore also tells whether
  // a refused send stayed back.
  QList<OutcomeHandler> handlers;
  // The returned function holds this, so the HeldSend must live as long as it may be called.
  WindowRequest::Send send() {
    return [this](OutcomeHandler h) { handlers.append(std::move(h)); };
  }
  // From another thread, as the session answers.
  void answer(int i, const RequestOutcome &outcome) {
    // A copy is called and the entry stays, so one request can be answered twice, first late and
    // then for good.
    OutcomeHandler h = handlers.at(i);
    // After the join the handler has run, but what it passed on to the main thread may still be
    // queued. That is why callers wait for the effect.
    std::thread([h, outcome] { h(outcome); }).join();
  }
};

// Does nothing if the state is already right. Otherwise it feeds the server state in and returns
// once the status has followed, so callers can check the consequences at once.
void setLoggedIn(bool loggedIn) {
  SessionStatus *status = SessionStatus::shared();
  if (status->loggedIn() == loggedIn) return;
  QSignalSpy changed(status, &SessionStatus::changed);
  status->ServerState(loggedIn ? ServerStates::LoginSucceed : ServerStates::Disconnected);
  QTRY_COMPARE_WITH_TIMEOUT(status->loggedIn(), loggedIn, kWait);
}
}  // namespace

// The registry and the session status are shared by the whole process, while WindowRequest objects
// belong to a single test. A request takes its key in the registry when sent, and the answer or
// the end of the call or session gives it back.
class TestPendingRequests : public QObject {
  Q_OBJECT
private slots:
  void init();
  void secondTake_data();
  void secondTake();
  void endsOnlyItsOwnTake();
  void overdueKeepsTheKey();
  void callEndFreesItsKeys();
  void sessionLossFreesEverything();
  void settledOncePerSend_data();
  void settledOncePerSend();
  void secondSendIsRefusedAndSaysWhy();
  void lineGoesWithItsCall_data();
  void lineGoesWithItsCall();
  void failureLineGoesWhenTheLoginReturns_data();
  void failureLineGoesWhenTheLoginReturns();
  void answerEndsTheKeyAfterTheWindowWent();
};

// Every test and data row starts logged in with no key taken. The rows reuse the same ids, such as
// "u-1", so a leftover key would make the next take fail.
void TestPendingRequests::init() {
  setLoggedIn(true);
  PendingRequests::shared()->endAll();
}

// The third column says whether the second key can be taken while the first is still held.
void TestPendingRequests::secondTake_data() {
  QTest::addColumn<Key>("first");
  QTest::addColumn<Key>("second");
  QTest::addColumn<bool>("taken");
  const QString c1 = QStringLiteral("u-1"), c2 = QStringLiteral("u-2");
  QTest::newRow("same call, same action") << Key::call(c1, "Hold") << Key::call(c1, "Hold") << false;
  QTest::newRow("same call, another action") << Key::call(c1, "Hold") << Key::call(c1, "HangUp") << true;
  QTest::newRow("another call, same action") << Key::call(c1, "Hold") << Key::call(c2, "Hold") << true;
  QTest::newRow("local device, same action") << Key::localDevice("Set Do Not Disturb")
                                              << Key::localDevice("Set Do Not Disturb") << false;
  QTest::newRow("local device, another action") << Key::localDevice("Set Do Not Disturb")
                                                << Key::localDevice("Set Forward All") << true;
  QTest::newRow("thread, same id") << Key::thread("t7", "Send") << Key::thread("t7", "Send") << false;
  QTest::newRow("thread, another id") << Key::thread("t7", "Send") << Key::thread("t8", "Send") << true;
  // Numbers are compared without their punctuation: both spellings come down to 01632960199, so
  // this is the same dial.
  QTest::newRow("dial, same place, same number written otherwise")
      << Key::dial("search", "0163 296-0199") << Key::dial("search", "(01632) 960199") << false;
  QTest::newRow("dial, same place, another number") << Key::dial("search", "01632960199")
                                                    << Key::dial("search", "01632960198") << true;
  // The place is part of the key, so the same number can be on its way from two places at once.
  QTest::newRow("dial, another place, same number") << Key::dial("search", "01632960199")
                                                    << Key::dial("row", "01632960199") << true;
  // The kind of target counts as well, so equal ids of a call and a thread do not collide.
  QTest::newRow("a call and a thread of the same id") << Key::call(c1, "Send") << Key::thread(c1, "Send") << true;
  // A call key without an id is not valid. Even the first take is refused, so the second is not
  // refused for being a duplicate.
  QTest::newRow("call without id") << Key::call(QString(), "Hold") << Key::call(QString(), "Hold") << false;
}

void TestPendingRequests::secondTake() {
  QFETCH(Key, first);
  QFETCH(Key, second);
  QFETCH(bool, taken);
  PendingRequests *registry = PendingRequests::shared();
  QSignalSpy changed(registry, &PendingRequests::changed);
  const bool firstTaken = registry->begin(first);
  QCOMPARE(firstTaken, first.isValid());
  // The number of signals follows the takes: two different keys give 2, a repeated key gives 1,
  // and a key without an id gives 0.
  QCOMPARE(registry->begin(second), taken);
  // A refused take marks nothing and tells nothing.
  QCOMPARE(changed.count(), int(firstTaken) + int(taken));
  // A refused second key still reads as pending if it equals the first, because the first take
  // holds it. With an invalid key nothing is held.
  QCOMPARE(registry->isPending(second), firstTaken && (taken || first == second));
}

// Each take gets its own ticket, and end() and markOverdue() act only if the ticket is that of the
// current take. The key alone could not tell an old request's answer from a new one's.
void TestPendingRequests::endsOnlyItsOwnTake() {
  PendingRequests *registry = PendingRequests::shared();
  const Key key = Key::call(QStringLiteral("u-1"), QStringLiteral("Answer"));
  quint64 first = 0, second = 0;
  QVERIFY(registry->begin(key, &first));
  registry->end(key, first);
  QVERIFY(registry->begin(key, &second));
  QVERIFY(second != first);
  // The first take's answer, heard late, leaves the second on its way.
  registry->end(key, first);
  // An old ticket must not mark the new take late either, or a fresh request would be shown as
  // overdue.
  registry->markOverdue(key, first);
  QVERIFY(registry->isPending(key));
  QVERIFY(!registry->isOverdue(key));
  registry->end(key, second);
  QVERIFY(!registry->isPending(key));
}

// Overdue is a mark on a take, not its end: the key stays pending and a new take is refused, since
// the first request may still be carried out. Ending it with the same ticket clears both states.
void TestPendingRequests::overdueKeepsTheKey() {
  PendingRequests *registry = PendingRequests::shared();
  const Key key = Key::call(QStringLiteral("u-1"), QStringLiteral("Transfer"));
  quint64 ticket = 0;
  QVERIFY(registry->begin(key, &ticket));
  QSignalSpy changed(registry, &PendingRequests::changed);
  registry->markOverdue(key, ticket);
  QVERIFY(registry->isPending(key));
  QVERIFY(registry->isOverdue(key));
  QCOMPARE(changed.count(), 1);
  QVERIFY(!registry->begin(key));
  registry->end(key, ticket);
  QVERIFY(!registry->isPending(key));
  QVERIFY(!registry->isOverdue(key));
}

// The end of a call frees its keys whatever their action or ticket. Keys of another call and of
// the local device stay, since their requests can still be answered.
void TestPendingRequests::callEndFreesItsKeys() {
  PendingRequests *registry = PendingRequests::shared();
  const Key hold = Key::call(QStringLiteral("u-1"), QStringLiteral("Hold"));
  const Key transfer = Key::call(QStringLiteral("u-1"), QStringLiteral("Transfer"));
  const Key other = Key::call(QStringLiteral("u-2"), QStringLiteral("Hold"));
  const Key device = Key::localDevice(QStringLiteral("Set Do Not Disturb"));
  for (const Key &k : {hold, transfer, other, device}) QVERIFY(registry->begin(k));
  QSignalSpy ended(registry, &PendingRequests::callEnded);
  registry->endCall(QStringLiteral("u-1"));
  QVERIFY(!registry->isPending(hold));
  QVERIFY(!registry->isPending(transfer));
  QVERIFY(registry->isPending(other));
  QVERIFY(registry->isPending(device));
  // Told once for the call, not once for each of the two keys freed.
  QCOMPARE(ended.count(), 1);
}

void TestPendingRequests::sessionLossFreesEverything() {
  PendingRequests *registry = PendingRequests::shared();
  const Key hold = Key::call(QStringLiteral("u-1"), QStringLiteral("Hold"));
  const Key device = Key::localDevice(QStringLiteral("Set Do Not Disturb"));
  QVERIFY(registry->begin(hold));
  QVERIFY(registry->begin(device));
  // This returns when the status says logged out. The keys must be free by then, as the checks
  // that follow do not wait.
  setLoggedIn(false);
  QVERIFY(!registry->isPending(hold));
  QVERIFY(!registry->isPending(device));
  setLoggedIn(true);
  // Nothing of the lost take remains to block the same action after a new login.
  QVERIFY(registry->begin(hold));
}

// The outcomes a request's handler hears, in order, and what the window's
// helper makes of them.
void TestPendingRequests::settledOncePerSend_data() {
  // Each row lists what one handler hears. Only the last outcome is final; a late one before it
  // must neither settle the request nor leave its words in the final line.
  QTest::addColumn<QList<RequestOutcome>>("outcomes");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("line");
  const RequestOutcome late = RequestOutcome::overdue();
  const RequestOutcome done = RequestOutcome::done(nullptr);
  const RequestOutcome refused = RequestOutcome::refused(QStringLiteral("Unknown connection C31"), nullptr);
  const RequestOutcome lost = RequestOutcome::noAnswer(SessionReason::Kind::ConnectionLost);
  QTest::newRow("done") << QList<RequestOutcome>{done} << true << QString();
  QTest::newRow("late, then done") << QList<RequestOutcome>{late, done} << true << QString();
  QTest::newRow("refused") << QList<RequestOutcome>{refused} << false
                           << QStringLiteral("Hold not done: Unknown connection C31");
  QTest::newRow("late, then refused") << QList<RequestOutcome>{late, refused} << false
                                      << QStringLiteral("Hold not done: Unknown connection C31");
  // Once the connection is lost, the earlier "may have been done" gives way to a plain failure
  // with its reason.
  QTest::newRow("late, then lost") << QList<RequestOutcome>{late, lost} << false
                                   << QStringLiteral("Hold not done: ") + RequestReasons::ConnectionLost;
}

// Sends one request, plays the row's outcomes through its single handler from another thread, and
// checks the line, the signals and the registry after each stage.
void TestPendingRequests::settledOncePerSend() {
  QFETCH(QList<RequestOutcome>, outcomes);
  QFETCH(bool, ok);
  QFETCH(QString, line);
  WindowRequest request;
  HeldSend held;
  QSignalSpy settled(&request, &WindowRequest::settled);
  QSignalSpy overdue(&request, &WindowRequest::overdue);
  const Key key = Key::call(QStringLiteral("u-1"), QStringLiteral("Hold"));
  // The key is taken and the send function called before send() returns, so both can be checked
  // straight away.
  QVERIFY(request.send(key, held.send()));
  QCOMPARE(held.handlers.size(), 1);
  QVERIFY(PendingRequests::shared()->isPending(key));
  for (const RequestOutcome &o : outcomes) {
    held.answer(0, o);
    if (!o.settled()) {
      // wait() sees only signals emitted after it starts. The answering thread has already been
      // joined, so this passes only if the helper hands the outcome to the main thread's event
      // loop.
      QVERIFY(overdue.wait(kWait));
      // Late: it may have been done, and still on its way.
      QCOMPARE(request.line(), QStringLiteral("Hold not confirmed: it may have been done"));
      QVERIFY(PendingRequests::shared()->isOverdue(key));
      QCOMPARE(settled.count(), 0);
    }
  }
  // Exactly one, also for the rows with two outcomes: the late one went out as overdue instead.
  QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 1, kWait);
  QCOMPARE(settled.at(0).at(1).value<RequestOutcome>().ok(), ok);
  // For "late, then done" this is empty, so success also takes back the doubt shown before.
  QCOMPARE(request.line(), line);
  QVERIFY(!PendingRequests::shared()->isPending(key));
  QCOMPARE(request.inFlight(), 0);
}

void TestPendingRequests::secondSendIsRefusedAndSaysWhy() {
  // Two windows of one call: the preview and the phone window.
  WindowRequest preview, phone;
  HeldSend held;
  const Key key = Key::call(QStringLiteral("u-1"), QStringLiteral("Transfer"));
  // Watching ties this window to a key it did not take itself, so it turns busy when the other
  // window sends.
  phone.watch(key);
  QSignalSpy busy(&phone, &WindowRequest::busyChanged);
  QVERIFY(preview.send(key, held.send()));
  // Counted with no wait: the watching window must hear of the take before send() returns.
  QCOMPARE(busy.count(), 1);
  QVERIFY(phone.busy());
  // Refused for the other window and, on the next line, for the sender itself: the key decides,
  // not who holds it.
  QVERIFY(!phone.send(key, held.send()));
  QVERIFY(!preview.send(key, held.send()));
  // Nothing more went out, and the second place says why.
  QCOMPARE(held.handlers.size(), 1);
  QCOMPARE(phone.line(), QStringLiteral("Transfer not confirmed: it may have been done"));
  held.answer(0, RequestOutcome::done(nullptr));
  // The answer goes through the main thread's event loop, so the key is not free as soon as
  // answer() returns.
  QTRY_VERIFY_WITH_TIMEOUT(!phone.busy(), kWait);
  // One change to busy and one back. The refused sends in between add none.
  QCOMPARE(busy.count(), 2);
  // Once the first is done, what was said of it goes in both.
  QCOMPARE(phone.line(), QString());
  QCOMPARE(preview.line(), QString());
}

// The last column says whether the line outlives the end of its own call.
void TestPendingRequests::lineGoesWithItsCall_data() {
  QTest::addColumn<RequestOutcome>("outcome");
  QTest::addColumn<QString>("line");
  QTest::addColumn<bool>("staysAfterTheEnd");
  QTest::newRow("refused") << RequestOutcome::refused(QStringLiteral("Unknown connection C31"), nullptr)
                           << QStringLiteral("Transfer not done: Unknown connection C31") << false;
  QTest::newRow("late") << RequestOutcome::overdue() << QStringLiteral("Transfer not confirmed: it may have been done")
                        << false;
  // Said because the call went: its end does not make it untrue.
  QTest::newRow("the call is gone") << RequestOutcome::notSent(SessionReason::Kind::NoTarget)
                                    << QStringLiteral("Transfer not done: The call this needs is no longer there")
                                    << true;
}

void TestPendingRequests::lineGoesWithItsCall() {
  QFETCH(RequestOutcome, outcome);
  QFETCH(QString, line);
  QFETCH(bool, staysAfterTheEnd);
  WindowRequest request;
  HeldSend held;
  const Key first = Key::call(QStringLiteral("u-1"), QStringLiteral("Transfer"));
  QVERIFY(request.send(first, held.send()));
  // Made after the send, so the wait below is for the line the outcome brings.
  QSignalSpy lineChanged(&request, &WindowRequest::lineChanged);
  held.answer(0, outcome);
  QVERIFY(lineChanged.wait(kWait));
  QCOMPARE(request.line(), line);
  // Another call's end leaves it; its own call's end takes it.
  PendingRequests::shared()->endCall(QStringLiteral("u-2"));
  // The line belongs to "u-1", so the end of "u-2" must not touch it.
  QVERIFY(request.hasLine());
  PendingRequests::shared()->endCall(QStringLiteral("u-1"));
  // No wait here: the line has to go, or stay, within endCall() itself.
  QCOMPARE(request.hasLine(), staysAfterTheEnd);
  // Acting again clears what was said before sending.
  request.notSent(first, RequestOutcome::notSent(SessionReason::Kind::NotLoggedIn));
  // notSent() puts up a line without anything having been sent, which gives the next send
  // something to clear.
  QVERIFY(request.hasLine());
  // No answer is given to this one. The old line must be gone by the time send() returns, or it
  // would seem to speak of the new call.
  QVERIFY(request.send(Key::call(QStringLiteral("u-3"), QStringLiteral("Hold")), held.send()));
  QVERIFY(!request.hasLine());
}

void TestPendingRequests::failureLineGoesWhenTheLoginReturns_data() {
  QTest::addColumn<bool>("keep");
  QTest::newRow("a call's line goes") << false;
  QTest::newRow("a line kept through the login stays") << true;
}

void TestPendingRequests::failureLineGoesWhenTheLoginReturns() {
  QFETCH(bool, keep);
  WindowRequest request;
  // With this set, a failure line survives the return of the login, as the second row expects.
  request.setKeepThroughLogin(keep);
  HeldSend held;
  const Key key = Key::call(QStringLiteral("u-1"), QStringLiteral("HangUp"));
  QVERIFY(request.send(key, held.send()));
  // The login is lost first and the request answered afterwards, so the failure line is put up
  // while logged out.
  setLoggedIn(false);
  held.answer(0, RequestOutcome::noAnswer(SessionReason::Kind::ConnectionLost));
  // The line must be there before the login returns. Otherwise the row that expects it to go would
  // pass without anything having been removed.
  QTRY_VERIFY_WITH_TIMEOUT(request.lineIsFailure(), kWait);
  setLoggedIn(true);
  // Checked at once, so the line has to go on the same status change that setLoggedIn() waits for.
  QCOMPARE(request.hasLine(), keep);
}

// The handler outlives the window that sent the request. It must still free the key in the
// registry without touching the destroyed WindowRequest, or the action would stay blocked for
// every other window.
void TestPendingRequests::answerEndsTheKeyAfterTheWindowWent() {
  HeldSend held;
  const Key key = Key::call(QStringLiteral("u-1"), QStringLiteral("Answer"));
  {
    WindowRequest request;
    QVERIFY(request.send(key, held.send()));
  }
  // Closing the window does not free the key: the request is still on its way, and a second one
  // could carry out the action twice.
  QVERIFY(PendingRequests::shared()->isPending(key));
  held.answer(0, RequestOutcome::done(nullptr));
  QTRY_VERIFY_WITH_TIMEOUT(!PendingRequests::shared()->isPending(key), kWait);
}

QTEST_MAIN(TestPendingRequests)
#include "test_pending_requests.moc"
