// Bridge clients while the session is not logged in, against the simulator,
// in each way the session goes down (server stopped, login refused, a Save
// in the preferences while the server is stopped, the simulator restarted):
// - a ringing call the client was told of is reported ended when the
//   session goes, and reported again at the login when it still rings; a
//   command for it meanwhile reaches nothing and is answered with why;
// - makecall while down is answered with a failure that says why, and
//   nothing reaches the server; the same makecall once logged in again
//   dials once.
#include <QTemporaryDir>
#include <QtTest>

#include "BridgeClient.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Packet.h"
#include "ZEZeda/Session.h"
#include "browser/QVWebSockets.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "telephony/SessionStatus.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/common/TwoDeskOffice.h"

using SessionDown::Way;

namespace {

constexpr int kWait = 15000;
const QString kOutside = QStringLiteral("01632960123");
const QString kDialled = QStringLiteral("01632960177");

QString field(const Packet &p, const QStringList &path) { return p.ReadValueFromNodeAtPath(path).value_or(QString()); }


auto ringingFrom(const QString &number) {
  return [number](const Packet &p) {
    return field(p, {"EntityName"}) == "CONNECTION" && field(p, {"Values", "CallerTel"}) == number &&
           field(p, {"Values", "State"}) == "RINGING";
  };
}

auto endOf(const QString &key) {
  return [key](const Packet &p) {
    return field(p, {"EntityName"}) == "CONNECTION" && field(p, {"Id"}) == key && field(p, {"Event"}) == "ENDED" &&
           !p.root().child("Values");
  };
}

auto replyTo(const QString &requestId) {
  return [requestId](const Packet &p) { return field(p, {"RequestId"}) == requestId; };
}

}  // namespace

class TestBridgeSessionDown : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  MemoryUserDefaults defaults;
  MemoryCredentialStore credentials;
  std::unique_ptr<QVWebSockets> bridge;
  std::unique_ptr<SessionDown::Fixture> fixture;

  bool openMonitor(WSTest::BridgeClient &c) { return c.openMonitor(bridge->Port(), bridge->Certificate()); }
  static void command(WSTest::BridgeClient &c, const QString &text) { c.command(text); }

private slots:
  void initTestCase() {
    QVERIFY(dir.isValid());
    qputenv("ORVALLE_RECONNECT_MS", "40");
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
    QVWebSockets::Options o;
    o.port = 0;
    o.identityFolder = dir.path();
    o.credentials = &credentials;
    bridge = std::make_unique<QVWebSockets>(o);
  }
  void cleanupTestCase() { bridge.reset(); }

  void init() {
    fixture = std::make_unique<SessionDown::Fixture>(twoDeskOffice(), SessionDown::Login{"ann", "pw-ann", "201"});
    QString why;
    QVERIFY2(fixture->start(&why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(bridge->IsListening(), kWait);
  }
  void cleanup() {
    fixture->stop();
    fixture.reset();
    QTRY_COMPARE_WITH_TIMEOUT(bridge->ClientCount(), 0, kWait);
  }

  void ringingCallEndsWithTheSession_data() { SESSION_DOWN_ROWS(); }
  void ringingCallEndsWithTheSession() {
    QFETCH(Way, way);
    WSTest::BridgeClient c;
    QVERIFY(openMonitor(c));
    WSTest::EventReader frames{c, {}};
    QCOMPARE(fixture->server().call(kOutside, "201"), QString());
    const std::optional<Packet> ringing = frames.until(ringingFrom(kOutside));
    QVERIFY2(ringing, qPrintable(frames.seen.join('\n')));
    const QString key = field(*ringing, {"Id"});
    QVERIFY(!key.isEmpty());

    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    // The session that is gone reports no end: the bridge does.
    QVERIFY2(frames.until(endOf(key)), qPrintable(frames.seen.join('\n')));
    // A command for the call of the session that is gone reaches nothing.
    const int hangups = way == Way::SimulatorRestarted
                            ? 0
                            : SessionDown::count(fixture->server().log(), QRegularExpression("req \\S+ HangUp"));
    command(c, QStringLiteral("<Packet RequestId=\"h1\"><Command>hangup</Command><Id>%1</Id></Packet>").arg(key));
    // ... and is answered with why.
    const std::optional<Packet> refused = frames.until(replyTo("h1"));
    QVERIFY2(refused, qPrintable(frames.seen.join('\n')));
    QCOMPARE(field(*refused, {"Result"}), QStringLiteral("FAILURE"));
    QVERIFY2(field(*refused, {"Reason"}).startsWith(RequestReasons::NotLoggedIn), qPrintable(field(*refused, {"Reason"})));

    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    if (way == Way::SimulatorRestarted) {
      // The new simulator knows no call; a new one is reported as usual.
      QCOMPARE(fixture->server().call(kOutside, "201"), QString());
    }
    // The call that still rings is reported again.
    QVERIFY2(frames.until(ringingFrom(kOutside)), qPrintable(frames.seen.join('\n')));
    if (way != Way::SimulatorRestarted)
      QCOMPARE(SessionDown::count(fixture->server().log(), QRegularExpression("req \\S+ HangUp")), hangups);
    QCOMPARE(fixture->server().hangup(kOutside), QString());
  }

  void makecallWhileDown_data() { SESSION_DOWN_ROWS(); }
  void makecallWhileDown() {
    QFETCH(Way, way);
    WSTest::BridgeClient c;
    QVERIFY(openMonitor(c));
    WSTest::EventReader frames{c, {}};
    fixture->server().clearLog();
    const QRegularExpression dialled("req \\S+ MakeCall .*Number=" + kDialled);

    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    command(c, QStringLiteral("<Packet RequestId=\"m1\"><Command>makecall</Command><Destination>%1</Destination></Packet>")
                   .arg(kDialled));
    const std::optional<Packet> reply = frames.until(replyTo("m1"));
    QVERIFY2(reply, qPrintable(frames.seen.join('\n')));
    QCOMPARE(field(*reply, {"Result"}), QStringLiteral("FAILURE"));
    QVERIFY2(field(*reply, {"Reason"}).startsWith(RequestReasons::NotLoggedIn), qPrintable(field(*reply, {"Reason"})));
    if (way != Way::SimulatorRestarted) QCOMPARE(SessionDown::count(fixture->server().log(), dialled), 0);

    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    command(c, QStringLiteral("<Packet RequestId=\"m2\"><Command>makecall</Command><Destination>%1</Destination></Packet>")
                   .arg(kDialled));
    QVERIFY2(fixture->server().waitForLog(dialled, kWait), qPrintable(fixture->server().log().join('\n')));
    const std::optional<Packet> call = frames.until([](const Packet &p) {
      return field(p, {"EntityName"}) == "CONNECTION" && field(p, {"Values", "CalledTel"}) == kDialled;
    });
    QVERIFY2(call, qPrintable(frames.seen.join('\n')));
    // Dialled once: the request made while down was not kept and sent later.
    QCOMPARE(SessionDown::count(fixture->server().log(), dialled), 1);
    for (const QString &f : frames.seen) QVERIFY2(!f.contains("<RequestId>m2</RequestId>"), qPrintable(f));
    QCOMPARE(fixture->server().hangup("201"), QString());
  }
};

QTEST_MAIN(TestBridgeSessionDown)
#include "tst_bridge_session_down.moc"
