// The telephony session against a scripted server: login, the states it
// reports, broken packets, keep-alive, answers (late ones too),
// reconnects and resynchronisation, and resets.
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <atomic>
#include <memory>
#include <optional>

#include "ScriptedServer.h"
#include "SessionRecorder.h"
#include "ZEZeda/SessionLink.h"

namespace {
// Upper limit in milliseconds for the polling QTRY macros. They return as soon as their condition
// holds, so the length costs time only when a test fails. Checks that something does not happen
// use short fixed waits instead.
constexpr int kWait = 10000;

// The application object lives in the thread that runs the tests, so comparing with its thread
// tells a callback made there from one made on a session thread.
bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// An answer callback's outcome, written on the session's thread.
struct Answer {
  // The callbacks set this last. Once a test sees it true, the other fields they wrote are
  // complete and may be read.
  std::atomic<bool> arrived{false};
  std::atomic<bool> isNull{false};
  std::atomic<bool> onGui{false};
  // Written only by the closed-session test: true if the callback ran on the calling thread before
  // sendRequest had returned.
  std::atomic<bool> insideCall{false};
  // A plain string, not an atomic: the callback writes it under the mutex and before it sets
  // arrived, so read it only after arrived is true.
  QString requestId;
  QMutex mutex;
  QString type;
};
}  // namespace

// Each test scripts a ScriptedServer, points the shared session at it and then watches two sides:
// what the recorder heard from the session, and what the server counted or received. Session
// callbacks come on other threads, so the tests poll with the QTRY macros, which also keep this
// thread's event loop running. A counter or a log line is compared exactly only after some later
// event has shown that the earlier traffic was handled.
class TestSessionScripted : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  // Qt Test runs init() and cleanup() around every test function, and around every data row of
  // one. A slot whose name ends in _data fills the rows for the test of the same name.
  void init();
  void cleanup();

  void logsInAndLoadsTheSnapshot();
  void loginPacket_data();
  void loginPacket();
  void refusedLoginIsNotRetried();
  void malformedLoginAnswerIsRetried_data();
  void malformedLoginAnswerIsRetried();
  void badPacketDropsAndReconnects_data();
  void badPacketDropsAndReconnects();
  void answersCorrelateAndComeLate();
  void pendingAnswersGetNothingOnLoss();
  void requestsOfAClosedSessionAnswerLater();
  void keepAlive();
  void reconnectsUntilTheServerAppears();
  void wakeUpRetriesAtOnceAndChecksTheConnection();
  void invalidAddressIsReportedOnce();
  void resyncDropsWhatTheServerNoLongerHas();
  void phaseIsFalseUntilTheSnapshotEnds();
  void resetClosesTheOldSession();
  void resetFromACallback();
  void consultCacheAndCompletion();
  void serverThatNeverReadsIsDropped();
  void pingFloodIsAnsweredAtABoundedRate();
  void senselessPacketsAreDroppedAndLoggedOnce_data();
  void senselessPacketsAreDroppedAndLoggedOnce();

private:
  std::shared_ptr<Session> start(const ScriptedServer &server, int mode = 2, const QString &user = "ann",
                                 const QString &password = "s3cret-pw", const QString &ext = "201");
  // Made anew for each test or row, so the counts of states, log lines and callbacks start from
  // zero and tests can compare them with absolute numbers.
  std::unique_ptr<SessionRecorder> rec;
};

// The variables are process-wide, so they are set before any session is started. The short
// reconnect delay lets tests go through several reconnects well within kWait, and the unsets
// remove values inherited from the shell that would change the timing.
void TestSessionScripted::initTestCase() {
  qputenv("ORVALLE_RECONNECT_MS", "40");
  qunsetenv("ORVALLE_REQUEST_TIMEOUT_MS");
  qunsetenv("ORVALLE_KEEPALIVE_MS");
}

void TestSessionScripted::init() { rec = std::make_unique<SessionRecorder>(); }

// Also runs after a failed test, which leaves its function early. The variables that single tests
// set are therefore cleared here and not at the end of those tests.
void TestSessionScripted::cleanup() {
  // Closed before the thread check and before the recorder goes, so the reports that closing
  // itself causes are still recorded and checked.
  Session::SharedSession()->CloseSocket();
  QVERIFY2(!rec->anyOnGuiThread(), "a session callback came on the GUI thread");
  rec.reset();
  qunsetenv("ORVALLE_REQUEST_TIMEOUT_MS");
  qunsetenv("ORVALLE_KEEPALIVE_MS");
}

// Replaces the shared session, which also closes the one before it, and starts the new one. It
// does not wait for the login: callers poll for LoginSucceed, or for the state they expect, before
// they touch devices or links. Tests that need other time-outs set the variables before they call
// it.
std::shared_ptr<Session> TestSessionScripted::start(const ScriptedServer &server, int mode, const QString &user,
                                                    const QString &password, const QString &ext) {
  auto s = Session::ResetSharedSession();
  s->StartSessionWithServer(server.address(), user, password, ext, false, mode, 0, {}, {});
  return s;
}

void TestSessionScripted::logsInAndLoadsTheSnapshot() {
  ScriptedServer server;
  QVERIFY(server.listen());
  // Done by hand rather than through start(), to look at the session between its creation and its
  // login.
  auto s = Session::ResetSharedSession();
  // The value reported while no server has told its version; after the login below it becomes 3.2.
  QCOMPARE(Session::ServerBaseVersion(), QStringLiteral("0.0"));
  QVERIFY(!s->localDevice());
  // Before the login nothing is known: every feature is offered.
  QVERIFY(s->isMenuAvailable("Messaging"));
  s->StartSessionWithServer(server.address(), "ann", "pw", "201", false, 2);
  // This state is reported only when the snapshot is complete, not when the login is accepted (see
  // phaseIsFalseUntilTheSnapshotEnds), so the collections below can be read without further
  // waiting.
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  QCOMPARE(rec->statesCopy(),
           (QStringList{ServerStates::Connecting, ServerStates::Connected, ServerStates::LoginSucceed}));
  QVERIFY(s->isLoggedIn());
  QVERIFY(s->Devices()->GetPhase());
  QCOMPARE(s->Devices()->count(), 2);
  QVERIFY(s->localDevice());
  QCOMPARE(s->localDevice()->ShortName(), QStringLiteral("201"));
  // With no local user this compares an empty string and fails with a readable message instead of
  // dereferencing null.
  QCOMPARE(s->localUser() ? s->localUser()->ID() : QString(), QStringLiteral("U1"));
  QCOMPARE(s->UserID(), QStringLiteral("U1"));
  QCOMPARE(s->Extension(), QStringLiteral("201"));
  // The base version keeps the first two parts of the full one: 3.2.1 gives 3.2.
  QCOMPARE(Session::ServerBaseVersion(), QStringLiteral("3.2"));
  QCOMPARE(Session::ServerVersion(), QStringLiteral("3.2.1"));
  QVERIFY(Session::ServerCapability("UTC"));
  QVERIFY(!Session::ServerCapability("Video"));
  QVERIFY(s->isMenuAvailable("Presence"));
  // The same question was answered with yes before the login. Now that the server has stated what
  // it offers, a feature it does not list is refused.
  QVERIFY(!s->isMenuAvailable("Messaging"));
  QVERIFY(s->ServicesAvailable().contains("Directed Call Pickup"));
  // Checked on its own because the next line dereferences it.
  QVERIFY(BackgroundHandler::SharedHandler()->UserPolicy());
  QVERIFY(BackgroundHandler::SharedHandler()->UserPolicy()->Availability());
  // The local device was reported as such.
  QTRY_VERIFY(rec->localChangeCount() > 0);
  // 5 is the state the scripted server gives device 202 at the start. Later tests rely on it to
  // recognise a change.
  QCOMPARE(rec->deviceState("202"), 5);
  QVERIFY(rec->callbacks() > 0);
}

namespace {
// The account's name as `id -un` prints it: what scripts/run registers with
// the simulator.
QString idUn() {
  QProcess id;
  id.start(QStringLiteral("id"), {QStringLiteral("-un")});
  // waitForFinished also returns false when the program could not be started, so a missing id
  // command gives an empty name just as a failing one does.
  if (!id.waitForFinished(10000) || id.exitCode() != 0) return {};
  // The command ends its output with a newline, which would spoil the comparison with the User
  // field.
  return QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();
}

// Sets (or, for a null value, unsets) environment variables until destroyed.
struct EnvironmentOverride {
  // The value each name had before its first override. An empty optional means the variable was
  // not set, which is different from set to an empty string.
  QHash<QByteArray, std::optional<QByteArray>> saved;
  void set(const QByteArray &name, const std::optional<QByteArray> &value) {
    // Only the first call for a name saves. A second one would otherwise store the test's own
    // value and the destructor would restore that.
    if (!saved.contains(name))
      saved.insert(name, qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData()))
                                                                     : std::nullopt);
    if (value) qputenv(name.constData(), *value);
    else qunsetenv(name.constData());
  }
  // Restoring in the destructor also covers a test that returns early from a failed QVERIFY or
  // QCOMPARE.
  ~EnvironmentOverride() {
    for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
      if (it.value()) qputenv(it.key().constData(), *it.value());
      else qunsetenv(it.key().constData());
    }
  }
};
}  // namespace

// Every row is started with the user "ann" and a password. In the rows with mode 1 the session
// must ignore both and send the operating-system account without a password; with mode 2 it must
// send what it was given.
void TestSessionScripted::loginPacket_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("expectedUser");
  QTest::addColumn<bool>("sendsPassword");
  // "name=value" sets, "name" unsets; "HOME=*" is a folder not named after
  // the account.
  QTest::addColumn<QStringList>("environment");
  // Asked from the system at run time, so the expected name fits whatever account runs the tests.
  const QString account = idUn();
  QVERIFY2(!account.isEmpty(), "id -un names no account");
  QTest::newRow("operating-system account") << 1 << account << false << QStringList{};
  QTest::newRow("account, USER and LOGNAME unset (a service)")
      << 1 << account << false << QStringList{"USER", "LOGNAME", "HOME=*"};
  QTest::newRow("account, USER inherited from another")
      << 1 << account << false << QStringList{"USER=mwhitlock", "LOGNAME=mwhitlock"};
  // USER and LOGNAME are removed here too, to show that a login with a given name does not depend
  // on them.
  QTest::newRow("user and password") << 2 << "ann" << true << QStringList{"USER", "LOGNAME"};
}

void TestSessionScripted::loginPacket() {
  QFETCH(int, mode);
  QFETCH(QString, expectedUser);
  QFETCH(bool, sendsPassword);
  QFETCH(QStringList, environment);
  // Qt replaces the six X with random characters. The folder's name differs from the account's, so
  // a user name taken from the last part of HOME would be noticed.
  QTemporaryDir elsewhere(QDir::tempPath() + QStringLiteral("/not-the-account-XXXXXX"));
  QVERIFY(elsewhere.isValid());
  // Declared after the folder and therefore destroyed before it: HOME points back to its old place
  // by the time the folder is removed.
  EnvironmentOverride env;
  for (const QString &item : environment) {
    // For "USER=x" the sign is at 4, so the name is the first four characters and the value starts
    // at 5. For plain "USER" the result is -1 and the variable is unset.
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    if (eq < 0) {
      env.set(item.toUtf8(), std::nullopt);
      continue;
    }
    const QString value = item.mid(eq + 1);
    // A lone "*" stands for the temporary folder's path, which the data function cannot know
    // because the folder is made anew for each row.
    env.set(item.left(eq).toUtf8(), value == u"*" ? elsewhere.path().toLocal8Bit() : value.toUtf8());
  }
  ScriptedServer server;
  QVERIFY(server.listen());
  // Holds the characters that XML must escape. An unescaped one would break the login packet or
  // change the text that arrives.
  const QString password = QStringLiteral("pa<ss>&\"word");
  start(server, mode, "ann", password, "201");
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  const Packet login = server.last("Login");
  QCOMPARE(login.root().childText("Mode"), QString::number(mode));
  QCOMPARE(login.root().childText("User"), expectedUser);
  // Looks for the node itself: an empty Password element would also count as sent.
  QCOMPARE(login.root().child("Password") != nullptr, sendsPassword);
  if (sendsPassword) QCOMPARE(login.root().childText("Password"), password);  // escaped on the wire, intact here
  QCOMPARE(login.root().childText("Extension"), QStringLiteral("201"));
  QCOMPARE(login.root().childText("AppVersion"), Session::AppBaseVersion());
  // The password must not reach the log, whether it was sent or not.
  for (const QString &line : rec->logCopy()) QVERIFY2(!line.contains(password), qPrintable(line));
}

// A refusal is a definite answer, so the session stops there. The next test covers answers that
// are neither acceptance nor refusal, which are tried again.
void TestSessionScripted::refusedLoginIsNotRetried() {
  ScriptedServer server;
  server.loginReply = ScriptedServer::LoginReply::Refuse;
  QVERIFY(server.listen());
  auto s = start(server);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginFailed, kWait);
  QVERIFY(!s->isLoggedIn());
  QVERIFY(rec->logContains("refused the login"));
  // Many reconnect delays later there is still only the one attempt.
  QTest::qWait(400);
  QCOMPARE(server.connections, 1);
  QCOMPARE(rec->countState(ServerStates::Reconnecting), 0);
  QCOMPARE(rec->lastState(), ServerStates::LoginFailed);
}

void TestSessionScripted::malformedLoginAnswerIsRetried_data() {
  QTest::addColumn<QString>("result");
  // A null string and an empty one compare equal in Qt; only isNull() tells this row from the
  // next.
  QTest::newRow("no result") << QString();
  QTest::newRow("empty result") << QStringLiteral("");
  QTest::newRow("neither OK nor FAILED") << QStringLiteral("MAYBE");
}

void TestSessionScripted::malformedLoginAnswerIsRetried() {
  QFETCH(QString, result);
  ScriptedServer server;
  server.malformedLogins = 2;
  server.malformedResult = result;
  QVERIFY(server.listen());
  auto s = start(server);
  // Two answers that are no refusal, each tried again with the usual
  // backoff; the third login succeeds.
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  QVERIFY(s->isLoggedIn());
  // Two spoiled answers and one good login make three connections, with one Reconnecting after
  // each spoiled answer. The server's logins counter stands at 1 because it leaves the spoiled
  // ones out.
  QCOMPARE(server.connections, 3);
  QCOMPARE(server.logins, 1);
  QCOMPARE(rec->countState(ServerStates::Reconnecting), 2);
  // LoginFailed is kept for a real refusal; reporting it here would tell the user that the name or
  // password was wrong.
  QCOMPARE(rec->countState(ServerStates::LoginFailed), 0);
  QVERIFY(rec->logContains("answered the login without a result"));
  QVERIFY(!rec->logContains("refused the login"));
}

void TestSessionScripted::badPacketDropsAndReconnects_data() {
  QTest::addColumn<QByteArray>("bytes");
  // Gives a row a correct length header, so that what is tested is the content. The oversized and
  // zero-length rows write their header bytes themselves.
  auto framed = [](const QByteArray &xml) { return Framing::frame(xml); };
  QByteArray oversized(4, Qt::Uninitialized);
  // The header is four bytes, the length in big-endian order. It announces 2 MiB, that is 2097152
  // bytes, but only 100 follow. The body never becomes complete, so the session must reject the
  // packet by its header alone instead of waiting for the rest.
  qToBigEndian<quint32>(2u * 1024 * 1024, oversized.data());
  oversized += QByteArray(100, 'x');
  // Cut off in the middle of an element. The password text inside is what the test later looks for
  // in the log: an error message must not quote the packet.
  QTest::newRow("not well formed") << framed("<Packet Type=\"DeviceEvent\"><Device><ID>D202<Password>hunter2");
  QTest::newRow("with a DTD") << framed(
      "<!DOCTYPE Packet [<!ENTITY boom \"boom\">]><Packet Type=\"DeviceEvent\"><Password>hunter2</Password>"
      "<Device><ID>D202</ID><Name>&boom;</Name></Device></Packet>");
  // Well-formed and with a known type, so only the name of the root element can cause the
  // rejection.
  QTest::newRow("another root") << framed("<Other Type=\"DeviceEvent\"/>");
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end, leaving an empty array.
  QTest::newRow("binary") << framed(QByteArray("\x00\x01\x02\xff\xfe", 5));
  QTest::newRow("oversized") << oversized;
  // A header announcing a body of no bytes, with nothing after it.
  QTest::newRow("zero length") << QByteArray(4, '\0');
}

void TestSessionScripted::badPacketDropsAndReconnects() {
  QFETCH(QByteArray, bytes);
  ScriptedServer server;
  QVERIFY(server.listen());
  // The hook runs after every synchronisation, also the one after the reconnect. Without this flag
  // the second connection would get the bad packet too and the session would never settle.
  bool sent = false;
  server.afterSync = [&](QTcpSocket *socket) {
    if (sent) return;
    sent = true;
    server.sendRaw(socket, bytes);
  };
  // Must be installed before the warning is printed. Qt Test also fails the test if the announced
  // message never comes, so this line is a check as well.
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression("packet from the telephony server"));
  auto s = start(server);
  // The second login on the server's side proves the drop and the reconnect; the next line waits
  // until the client has loaded the snapshot again.
  QTRY_COMPARE_WITH_TIMEOUT(server.logins, 2, kWait);
  QTRY_COMPARE_WITH_TIMEOUT(rec->countState(ServerStates::LoginSucceed), 2, kWait);
  QCOMPARE(server.connections, 2);
  const QStringList states = rec->statesCopy();
  QVERIFY(states.contains(ServerStates::Disconnected));
  QVERIFY(states.contains(ServerStates::Reconnecting));
  QVERIFY(rec->logContains("packet from the telephony server"));
  for (const QString &line : rec->logCopy()) QVERIFY2(!line.contains("hunter2"), qPrintable(line));
  // Nothing of the bad packet was applied; the resynchronised collection is whole.
  QCOMPARE(s->Devices()->count(), 2);
  QCOMPARE(s->Devices()->DeviceWithShortname("202")->Name(), QStringLiteral("Ext 202"));
  QVERIFY(s->Devices()->GetPhase());
}

void TestSessionScripted::answersCorrelateAndComeLate() {
  // Long enough that the ordinary answer comes well before it, and short enough that the notice
  // about the Hold request appears within kWait.
  qputenv("ORVALLE_REQUEST_TIMEOUT_MS", "2000");
  ScriptedServer server;
  // Requests of this type are received and counted but get no answer until the test sends one
  // itself.
  server.unanswered = {QStringLiteral("Hold")};
  QVERIFY(server.listen());
  auto s = start(server);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  const std::shared_ptr<SessionLink> link = s->localDevice()->link();
  QVERIFY(link);

  // Shared with the callback by value. If a check fails and the test returns early, the answer may
  // still come later and must find a living object.
  auto answered = std::make_shared<Answer>();
  Packet a;
  a.root().setAttribute("Type", "Answer");
  a.AddNode("ConnectionID", "L1");
  // The returned id is the link between request and answer: the server must have received it, and
  // the answer must carry it.
  const QString id = link->sendRequest(a, [answered](const PacketPtr &answer) {
    QMutexLocker lock(&answered->mutex);
    answered->isNull = !answer;
    if (answer) answered->requestId = answer->RequestId();
    answered->onGui = onGuiThread();
    answered->arrived = true;
  });
  QVERIFY(!id.isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(answered->arrived, kWait);
  QVERIFY(!answered->isNull);
  QCOMPARE(answered->requestId, id);
  QVERIFY(!answered->onGui);
  QCOMPARE(server.last("Answer").RequestId(), id);

  auto late = std::make_shared<Answer>();
  Packet h;
  h.root().setAttribute("Type", "Hold");
  h.AddNode("ConnectionID", "L1");
  const QString holdId = link->sendRequest(h, [late](const PacketPtr &answer) {
    QMutexLocker lock(&late->mutex);
    late->isNull = !answer;
    if (answer) late->requestId = answer->RequestId();
    late->onGui = onGuiThread();
    late->arrived = true;
  });
  // The server holds the request past the bound: the session says so and
  // waits on; the caller hears nothing yet (late is not "nothing").
  QTRY_COMPARE_WITH_TIMEOUT(server.count("Hold"), 1, kWait);
  // The notice is only written to the log. The request stays pending under its id, which is why
  // the answer sent below can still be delivered.
  QTRY_VERIFY_WITH_TIMEOUT(rec->logContains(QStringLiteral("No answer to a Hold request")), kWait);
  QVERIFY(!late->arrived);
  // The late answer is the caller's: delivered, not dropped as unknown.
  server.sendToAll(QStringLiteral("<Packet Type=\"Result\" RequestId=\"%1\"><Result>OK</Result></Packet>").arg(holdId));
  QTRY_VERIFY_WITH_TIMEOUT(late->arrived, kWait);
  QVERIFY(!late->isNull);
  {
    QMutexLocker lock(&late->mutex);
    QCOMPARE(late->requestId, holdId);
  }
  QVERIFY(!late->onGui);
  // The connection itself stays.
  QCOMPARE(server.connections, 1);
  QVERIFY(s->isLoggedIn());
}

void TestSessionScripted::pendingAnswersGetNothingOnLoss() {
  // A time-out far beyond the test's ceiling: only the loss can answer.
  qputenv("ORVALLE_REQUEST_TIMEOUT_MS", "600000");
  ScriptedServer server;
  server.unanswered = {QStringLiteral("Hold")};
  QVERIFY(server.listen());
  auto s = start(server);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  auto pending = std::make_shared<Answer>();
  Packet h;
  h.root().setAttribute("Type", "Hold");
  s->localDevice()->link()->sendRequest(h, [pending](const PacketPtr &answer) {
    pending->isNull = !answer;
    pending->arrived = true;
  });
  QTRY_COMPARE_WITH_TIMEOUT(server.count("Hold"), 1, kWait);
  // Still open just before the drop, so the null answer that follows can only come from the lost
  // connection.
  QVERIFY(!pending->arrived);
  server.dropAll();
  QTRY_VERIFY_WITH_TIMEOUT(pending->arrived, kWait);
  // A null packet is how a caller learns that no answer will come; the callback is still called,
  // so nobody waits forever.
  QVERIFY(pending->isNull);
  QTRY_COMPARE_WITH_TIMEOUT(rec->countState(ServerStates::LoginSucceed), 2, kWait);
}

void TestSessionScripted::requestsOfAClosedSessionAnswerLater() {
  ScriptedServer server;
  QVERIFY(server.listen());
  auto s = start(server);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  // Fetched while logged in and held by a shared pointer, so it can still be used after the
  // session is closed.
  const std::shared_ptr<SessionLink> link = s->localDevice()->link();
  s->CloseSocket();
  // Compared without polling: the state must have been reported by the time CloseSocket returns.
  QCOMPARE(rec->lastState(), ServerStates::Disconnected);
  auto late = std::make_shared<Answer>();
  std::atomic<bool> inCall{true};
  Packet h;
  h.root().setAttribute("Type", "Hold");
  // The answer may come on a pool thread before sendRequest has returned;
  // only a call on this thread while sendRequest runs is one from inside.
  QThread *const caller = QThread::currentThread();
  link->sendRequest(h, [late, &inCall, caller](const PacketPtr &answer) {
    // Both conditions are needed. An answer on a pool thread while sendRequest still runs has
    // inCall true but another thread, and that is allowed.
    late->insideCall = inCall.load() && QThread::currentThread() == caller;
    late->isNull = !answer;
    late->arrived = true;
  });
  // Cleared as soon as the call has returned. An answer delivered on this thread after that is a
  // later one and not from inside.
  inCall = false;
  QTRY_VERIFY_WITH_TIMEOUT(late->arrived, kWait);
  QVERIFY(late->isNull);
  // Never answered from inside sendRequest itself: the caller may hold locks.
  QVERIFY(!late->insideCall);
  // A closed session does not come back.
  QTest::qWait(200);
  QCOMPARE(server.connections, 1);
}

void TestSessionScripted::keepAlive() {
  // With 150 ms of quiet before a ping, three unanswered ones pass well within kWait.
  qputenv("ORVALLE_KEEPALIVE_MS", "150");
  ScriptedServer server;
  server.answerPings = false;
  QVERIFY(server.listen());
  auto s = start(server);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  // The server answers no ping: the client asks after the quiet interval and
  // gives up after three.
  QTRY_VERIFY_WITH_TIMEOUT(server.count("Ping") >= 1, kWait);
  QTRY_VERIFY_WITH_TIMEOUT(server.connections >= 2, kWait);
  QVERIFY(rec->statesCopy().contains(ServerStates::Disconnected));
  QTRY_VERIFY_WITH_TIMEOUT(rec->countState(ServerStates::LoginSucceed) >= 2, kWait);

  // A server that answers keeps the connection for many intervals.
  server.answerPings = true;
  // Waits for a settled connection before the two counters are read, so that the reconnect just
  // made does not fall between the baseline and the check.
  QTRY_VERIFY_WITH_TIMEOUT(server.liveCount() == 1, kWait);
  const int connectionsBefore = server.connections;
  const int pingsBefore = server.count("Ping");
  // Four more pings are one past the three unanswered ones after which the client gave up above.
  // If the answers were not counted, the connection would have changed by then.
  QTRY_VERIFY_WITH_TIMEOUT(server.count("Ping") >= pingsBefore + 4, kWait);
  QCOMPARE(server.connections, connectionsBefore);

  // The server's own ping is answered with its request id.
  server.sendToAll("<Packet Type=\"Ping\" RequestId=\"srv-7\"/>");
  QTRY_VERIFY_WITH_TIMEOUT(server.count("Pong") >= 1, kWait);
  QCOMPARE(server.last("Pong").RequestId(), QStringLiteral("srv-7"));
}

void TestSessionScripted::reconnectsUntilTheServerAppears() {
  quint16 port = 0;
  {
    // Listening without a port number lets the system choose a free one. The probe closes at the
    // end of the block, so connections to that port are refused until the scripted server takes
    // it.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    port = probe.serverPort();
  }
  auto s = Session::ResetSharedSession();
  s->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(port), "ann", "pw", "201", false, 2);
  // Several failures, not one, show that the session goes on trying and does not stop after the
  // first retry.
  QTRY_VERIFY_WITH_TIMEOUT(rec->countState(ServerStates::ConnectFailed) >= 3, kWait);
  QVERIFY(rec->countState(ServerStates::Reconnecting) >= 3);
  QVERIFY(!rec->statesCopy().contains(ServerStates::Disconnected));  // it never was connected
  ScriptedServer server;
  // The same port the session has been trying; a new one would never be found.
  QVERIFY(server.listen(port));
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  QVERIFY(s->localDevice());
}

void TestSessionScripted::wakeUpRetriesAtOnceAndChecksTheConnection() {
  // Six times kWait: a login within the limit can therefore only come from the wake-up and not
  // from the delay running out.
  qputenv("ORVALLE_RECONNECT_MS", "60000");
  quint16 port = 0;
  {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    port = probe.serverPort();
  }
  auto s = Session::ResetSharedSession();
  s->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(port), "ann", "pw", "201", false, 2);
  // The session must already be waiting out its delay when the wake-up comes, or there would be
  // nothing to cut short.
  QTRY_COMPARE_WITH_TIMEOUT(rec->countState(ServerStates::Reconnecting), 1, kWait);
  ScriptedServer server;
  // The server has to listen before the wake-up. If that one retry failed, the next would be
  // another minute away.
  QVERIFY(server.listen(port));
  // A minute of backoff is cut short by the wake-up.
  BackgroundHandler::SharedHandler()->SleepExiting();
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  // cleanup() does not restore this variable, so the test puts back the value from initTestCase()
  // itself.
  qputenv("ORVALLE_RECONNECT_MS", "40");

  // Connected, a wake-up asks the server at once whether the line still
  // stands (the quiet-time ping would come only after 15 s).
  BackgroundHandler::SharedHandler()->SleepExiting();
  QTRY_COMPARE_WITH_TIMEOUT(server.count("Ping"), 1, kWait);
  // The ping went over the existing connection; a wake-up must not replace a line that still
  // works.
  QCOMPARE(server.connections, 1);
}

void TestSessionScripted::invalidAddressIsReportedOnce() {
  auto s = Session::ResetSharedSession();
  // A port number ends at 65535, so the address can be rejected without a network attempt, and
  // trying again could not help.
  s->StartSessionWithServer("pbx.example.com:99999", "ann", "pw", "201", false, 2);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::ConnectFailed, kWait);
  QVERIFY(rec->logContains("pbx.example.com:99999"));
  QTest::qWait(200);
  // The whole list is compared: neither Connecting nor Reconnecting may appear, and the failure is
  // reported once although several reconnect delays have passed.
  QCOMPARE(rec->statesCopy(), QStringList{ServerStates::ConnectFailed});
}

void TestSessionScripted::resyncDropsWhatTheServerNoLongerHas() {
  ScriptedServer server;
  // A device is given as short name and state, a leg as ID, unique ID and state.
  server.devices = {{"201", 5}, {"202", 5}, {"203", 5}};
  server.users = {"U1", "U2", "U3"};
  server.legs = {{"L1", "UL1", 2}, {"L2", "UL2", 7}};
  QVERIFY(server.listen());
  auto s = start(server);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  QCOMPARE(s->Devices()->count(), 3);
  QCOMPARE(s->Connections()->GetCopyOfEntities().size(), 2);
  // Both pointers are held across the reconnect: one to see that the object is reused, the other
  // to see what happens to an object whose device is gone.
  const DevicePtr kept = s->Devices()->DeviceWithShortname("202");
  const DevicePtr gone = s->Devices()->DeviceWithShortname("203");

  // While the client is away 203 and U3 leave, 202 rings, L1 ends, L2 lives on.
  server.devices = {{"201", 5}, {"202", 1}};
  // The lists are changed before the connection is dropped, so the next login already synchronises
  // with the new ones.
  server.users = {"U1", "U2"};
  server.legs = {{"L2", "UL2", 7}};
  server.dropAll();
  QTRY_COMPARE_WITH_TIMEOUT(rec->countState(ServerStates::LoginSucceed), 2, kWait);

  QCOMPARE(s->Devices()->count(), 2);
  QVERIFY(!s->Devices()->DeviceWithShortname("203"));
  QCOMPARE(s->Devices()->DeviceWithShortname("202"), kept);  // updated in place
  QCOMPARE(kept->State(), 1);
  // The removed device has left the collection, but whoever still holds it sees it marked as
  // missing instead of an outdated state. The next line checks that observers were told as well.
  QCOMPARE(gone->State(), int(DeviceStateMissing));
  QCOMPARE(rec->deviceState("203"), int(DeviceStateMissing));
  QVERIFY(!s->Users()->UserWithID("U3"));
  const EntityMap<Connection> legs = s->Connections()->GetCopyOfEntities();
  QCOMPARE(legs.keys(), QStringList{"UL2"});
  // The server sent no end for this leg, as it ended while the client was away. The session
  // reports the end itself when the leg is absent from the new snapshot.
  QCOMPARE(rec->lastOf("UL1").event, int(ConnectionEventEnded));
  QCOMPARE(rec->lastOf("UL1").missed, QString());  // it had been answered
}

void TestSessionScripted::phaseIsFalseUntilTheSnapshotEnds() {
  ScriptedServer server;
  QVERIFY(server.listen());
  auto s = start(server);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  QVERIFY(s->Devices()->GetPhase());
  // Set after the first login and before the drop, so that only the second synchronisation is left
  // unfinished.
  server.holdSyncComplete = true;
  server.dropAll();
  QTRY_COMPARE_WITH_TIMEOUT(server.logins, 2, kWait);
  // isLoggedIn() turns true once the login is accepted, while the LoginSucceed state waits for the
  // end of the snapshot. The lines below look at the session between the two.
  QTRY_VERIFY_WITH_TIMEOUT(s->isLoggedIn(), kWait);
  QVERIFY(!s->Devices()->GetPhase());
  // Still the report from the first login.
  QCOMPARE(rec->countState(ServerStates::LoginSucceed), 1);
  server.releaseSyncComplete();
  QTRY_COMPARE_WITH_TIMEOUT(rec->countState(ServerStates::LoginSucceed), 2, kWait);
  QVERIFY(s->Devices()->GetPhase());
}

void TestSessionScripted::resetClosesTheOldSession() {
  ScriptedServer server;
  QVERIFY(server.listen());
  auto first = start(server);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  auto second = start(server);
  QVERIFY(first != second);
  QCOMPARE(Session::SharedSession(), second);
  // Checked at once: the old session must be closed by the time the new one has been started, not
  // some time later.
  QVERIFY(!first->isConnected());
  QTRY_COMPARE_WITH_TIMEOUT(rec->countState(ServerStates::LoginSucceed), 2, kWait);
  QTRY_COMPARE_WITH_TIMEOUT(server.disconnections, 1, kWait);
  QCOMPARE(server.liveCount(), 1);
  // The old session's end was reported before the new one began.
  const QStringList states = rec->statesCopy();
  // The first three entries are the old session's Connecting, Connected and LoginSucceed; the
  // comparison starts after them.
  QCOMPARE(states.mid(3), (QStringList{ServerStates::Disconnected, ServerStates::Connecting, ServerStates::Connected,
                                       ServerStates::LoginSucceed}));
  // The old one's objects still answer; it does not come back.
  QVERIFY(first->localDevice());
  QTest::qWait(200);
  // One connection for each session, so the closed one has not tried again.
  QCOMPARE(server.connections, 2);
}

void TestSessionScripted::resetFromACallback() {
  ScriptedServer server;
  QVERIFY(server.listen());
  // fetch_add returns the value before the increase. The first login sees 0 and resets the
  // session; the login of the new session sees 1 and leaves it alone, otherwise the resets would
  // never end.
  std::atomic<int> resets{0};
  const QString address = server.address();
  rec->onState = [&resets, address](const QString &state) {
    // Like the application's reconnect: a new session from inside the old
    // session's own callback.
    if (state == ServerStates::LoginSucceed && resets.fetch_add(1) == 0)
      Session::ResetSharedSession()->StartSessionWithServer(address, "ann", "pw", "201", false, 2);
  };
  {
    auto s = Session::ResetSharedSession();
    s->StartSessionWithServer(address, "ann", "pw", "201", false, 2);
  }  // only the shared pointer keeps it now
  QTRY_COMPARE_WITH_TIMEOUT(rec->countState(ServerStates::LoginSucceed), 2, kWait);
  QTRY_COMPARE_WITH_TIMEOUT(server.disconnections, 1, kWait);
  QCOMPARE(server.liveCount(), 1);
  QVERIFY(Session::SharedSession()->isLoggedIn());
  // The function refers to the local counter and cleanup() closes the session only after this test
  // has returned, so it is removed while the counter still exists.
  rec->onState = nullptr;
}

void TestSessionScripted::consultCacheAndCompletion() {
  ScriptedServer server;
  server.legs = {{"L1", "UL1", 2}};
  QVERIFY(server.listen());
  auto s = start(server);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  const ConnectionPtr leg = s->Connections()->ConnectionWithUniqueID("UL1");
  QVERIFY(leg);
  leg->Consult("203");
  QTRY_VERIFY_WITH_TIMEOUT(!s->ConsultCache().isEmpty(), kWait);
  // The cache holds the pair in both directions: L1 leads to the consult leg K9, and K9 leads back
  // to L1. Either leg's ID is enough to find the other.
  QCOMPARE(s->ConsultCache().value("L1").toString(), QStringLiteral("K9"));
  QCOMPARE(s->ConsultCache().value("K9").toString(), QStringLiteral("L1"));
  // The held leg goes to hold for transfer; the consult leg is connected.
  server.sendToAll("<Packet Type=\"ConnectionEvent\"><Connection><ID>L1</ID><UniqueID>UL1</UniqueID>"
                   "<State>8</State><Event>1</Event></Connection></Packet>");
  server.sendToAll("<Packet Type=\"ConnectionEvent\"><Connection><ID>K9</ID><UniqueID>UK9</UniqueID>"
                   "<Device>201</Device><State>2</State><Event>3</Event></Connection></Packet>");
  QTRY_VERIFY_WITH_TIMEOUT(s->Connections()->ConnectionWithID("K9"), kWait);
  // Both events must have been applied before the transfer is completed, as the session needs to
  // know which leg is held and which one is the consult.
  QTRY_COMPARE_WITH_TIMEOUT(leg->State(), 8, kWait);
  // As the preview does: cached value and the connected leg's id, in either order.
  s->CompleteConsultTransfer(s->ConsultCache().value("K9").toString(), "K9");
  QTRY_COMPARE_WITH_TIMEOUT(server.count("CompleteConsult"), 1, kWait);
  QCOMPARE(server.last("CompleteConsult").root().childText("ConnectionID"), QStringLiteral("L1"));
  QCOMPARE(server.last("CompleteConsult").root().childText("ConsultID"), QStringLiteral("K9"));
  // The IDs are passed in the opposite order to the completion above, yet the request must again
  // name L1 as the connection and K9 as the consult: the session sorts out the roles itself.
  s->TransferCancel("K9", "L1");
  QTRY_COMPARE_WITH_TIMEOUT(server.count("CancelConsult"), 1, kWait);
  QCOMPARE(server.last("CancelConsult").root().childText("ConnectionID"), QStringLiteral("L1"));
  QCOMPARE(server.last("CancelConsult").root().childText("ConsultID"), QStringLiteral("K9"));
  // The cache forgets a consult whose leg ended.
  server.sendToAll("<Packet Type=\"ConnectionEvent\"><Connection><ID>K9</ID><UniqueID>UK9</UniqueID>"
                   "<State>0</State><Event>2</Event></Connection></Packet>");
  QTRY_VERIFY_WITH_TIMEOUT(s->ConsultCache().isEmpty(), kWait);
}

// The tests whose bodies follow below still run: Qt Test goes by the slots declared in the class,
// not by where they are defined. The moc file is included because the class with Q_OBJECT is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSessionScripted)
#include "test_session_scripted.moc"

// A server that stops reading: what the client sends piles up in its
// buffers until the bound (4 MiB), then the connection is dropped with the
// reason in the user's log (it grew without end).
void TestSessionScripted::serverThatNeverReadsIsDropped() {
  qputenv("ORVALLE_REQUEST_TIMEOUT_MS", "600000");
  ScriptedServer server;
  QVERIFY(server.listen());
  auto s = start(server);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  const std::shared_ptr<SessionLink> link = s->localDevice()->link();
  QVERIFY(link);
  // Only after the login, which itself needs a server that reads.
  server.stopReading();
  // 48 MiB of requests: far beyond what the system's socket buffers hold.
  const QString text(256 * 1024, QLatin1Char('x'));
  // Shared and atomic, because the callbacks come on other threads and could outlast the test
  // function if a check fails.
  auto failed = std::make_shared<std::atomic<int>>(0);
  // 192 requests of 256 KiB make the 48 MiB. Sixteen of them already fill the 4 MiB bound once the
  // system's buffers are full, so many are sent when the connection is already being given up;
  // those must be answered with null too.
  for (int i = 0; i < 192; ++i) {
    Packet p;
    p.root().setAttribute("Type", "SendChat");
    p.AddNode("Body", text);
    link->sendRequest(p, [failed](const PacketPtr &answer) {
      if (!answer) ++*failed;
    });
  }
  QTRY_VERIFY_WITH_TIMEOUT(rec->statesCopy().contains(ServerStates::Disconnected), kWait);
  bool logged = false;
  for (const QString &line : rec->logCopy()) logged = logged || line.contains("does not read what is sent");
  // Prints the whole log on failure, to show which reason was given instead.
  QVERIFY2(logged, qPrintable(rec->logCopy().join('\n')));
  // Every request got its answer: nothing, as the connection is gone.
  QTRY_COMPARE_WITH_TIMEOUT(failed->load(), 192, kWait);
}

// Five thousand Pings at once: a few are answered (at most ten a second),
// the rest are left, once logged; the connection stays.
void TestSessionScripted::pingFloodIsAnsweredAtABoundedRate() {
  ScriptedServer server;
  QVERIFY(server.listen());
  auto s = start(server);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  QByteArray flood;
  for (int i = 0; i < 5000; ++i)
    flood += Framing::frame(QStringLiteral("<Packet Type=\"Ping\" RequestId=\"srv-%1\"/>").arg(i).toUtf8());
  // Then a change the client shows, to know the flood was read.
  flood += Framing::frame("<Packet Type=\"DeviceEvent\"><Device><ID>D202</ID><ShortName>202</ShortName>"
                          "<Name>Ext 202</Name><State>1</State></Device></Packet>");
  QTRY_COMPARE_WITH_TIMEOUT(server.liveCount(), 1, kWait);
  // Counted from here, so that pongs sent before the flood do not enter the result.
  const int pongsBefore = server.count("Pong");
  server.sendToAllRaw(flood);  // one write: the client reads it in a few batches
  // TCP keeps the order, so once this last change from 5 to 1 is visible, all 5000 pings before it
  // have been read.
  QTRY_COMPARE_WITH_TIMEOUT(rec->deviceState("202"), 1, kWait);
  QTest::qWait(200);  // only to let answers on their way arrive
  const int pongs = server.count("Pong") - pongsBefore;
  // At least one shows that pings are still answered. At ten a second, 50 allow for five seconds
  // of reading on a slow machine and remain far below 5000.
  QVERIFY2(pongs >= 1 && pongs <= 50, qPrintable(QString::number(pongs)));
  QCOMPARE(server.connections, 1);
  int floodLines = 0;
  for (const QString &line : rec->logCopy()) floodLines += line.contains("Pings a second");
  // One line for the whole flood; a line for each ping would flood the log instead.
  QCOMPARE(floodLines, 1);
}

// What the server should never send, three times each: dropped, and one
// line in the log for each kind; what follows is applied as usual.
void TestSessionScripted::senselessPacketsAreDroppedAndLoggedOnce_data() {
  QTest::addColumn<QString>("packet");
  // Part of the one line the log must contain for the row's packet. It includes the offending
  // value, so a message about something else does not match.
  QTest::addColumn<QString>("logged");
  QTest::newRow("unknown event") << "<Packet Type=\"Earthquake\"><Device><ID>D202</ID><State>1</State></Device></Packet>"
                                 << "unknown type \"Earthquake\"";
  QTest::newRow("negative device state")
      << "<Packet Type=\"DeviceEvent\"><Device><ID>D202</ID><ShortName>202</ShortName><State>-4</State></Device></Packet>"
      << "negative state -4";
  QTest::newRow("leg of another device")
      << "<Packet Type=\"ConnectionEvent\"><Connection><ID>L7</ID><UniqueID>X7</UniqueID><Device>999</Device>"
         "<State>2</State><Event>1</Event><Call><ID>C7</ID><Direction>I</Direction></Call></Connection></Packet>"
      << "device 999, not of this extension";
  // The same fault as in the second row, but in a list instead of an event. Its value is -7
  // instead of -4, so the expected texts differ.
  QTest::newRow("negative state in a device list")
      << "<Packet Type=\"DeviceList\"><Device><ID>D202</ID><ShortName>202</ShortName><State>-7</State></Device></Packet>"
      << "negative state -7";
  QTest::newRow("unknown user")
      << "<Packet Type=\"UserEvent\"><User><ID>U99</ID><ShortName>ghost</ShortName><Name>Ghost</Name></User></Packet>"
      << "user U99, whom the directory does not hold";
}

void TestSessionScripted::senselessPacketsAreDroppedAndLoggedOnce() {
  QFETCH(QString, packet);
  QFETCH(QString, logged);
  ScriptedServer server;
  QVERIFY(server.listen());
  auto s = start(server);
  QTRY_COMPARE_WITH_TIMEOUT(rec->lastState(), ServerStates::LoginSucceed, kWait);
  // Makes sure that the starting value is known, so the 3 awaited below can only come from the
  // packet sent last.
  QTRY_COMPARE_WITH_TIMEOUT(rec->deviceState("202"), 5, kWait);
  for (int i = 0; i < 3; ++i) server.sendToAll(packet);
  // A valid packet as a marker: packets are handled in order, so when its state shows, the three
  // before it have been dealt with. It also proves that the session still applies what follows.
  server.sendToAll("<Packet Type=\"DeviceEvent\"><Device><ID>D202</ID><ShortName>202</ShortName><State>3</State></Device></Packet>");
  QTRY_COMPARE_WITH_TIMEOUT(rec->deviceState("202"), 3, kWait);
  // Looks through what was reported, while the next line looks at what is held now: a leg that
  // appeared briefly and was removed again would fail here.
  QVERIFY(!rec->sawLegState("X7", 2));
  QVERIFY(!s->Connections()->ConnectionWithUniqueID("X7"));
  QVERIFY(!s->Users()->UserWithID("U99"));
  QCOMPARE(server.connections, 1);
  int lines = 0;
  for (const QString &line : rec->logCopy()) lines += line.contains(logged);
  QCOMPARE(lines, 1);
}
