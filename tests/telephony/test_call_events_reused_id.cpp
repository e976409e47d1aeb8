// Call events across a reconnect, against the simulator in this process
// with the real session and bridge. A simulator started anew counts its
// UniqueIDs from the start again and hands the old call's key to a new
// call: the old call's end fires first, with the old call's values, then
// the new call's first event with its own, so that an event keyed on the
// call's id closes the right record. A call that goes on across a
// reconnect fires nothing anew and ends once.
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include "BridgeFixture.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "SessionBesideTheBridge.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/common/TwoDeskOffice.h"

using namespace BridgeTest;
using SessionDown::Way;

namespace {
constexpr int kWait = 15000;
const QString kFirstCaller = QStringLiteral("01632960111");

// The office, its UniqueIDs counted from U1 at every start, with the calls
// that are up when it starts (begun before the test's own call, so that
// their start tells them apart from it).
QJsonObject countingOffice(const QJsonArray &calls = {}) {
  QJsonObject office = twoDeskOffice();
  office.insert(QStringLiteral("UniqueIDs"), QStringLiteral("counted"));
  office.insert(QStringLiteral("Calls"), calls);
  return office;
}

// A call event that shows a notification naming the event and the other party.
QVariantMap notifying(const QString &event) {
  return {{"Event", event},
          {"Direction", "All"},
          {"Calls", "All"},
          {"ProgramToRun", "notification"},
          {"Parameters", event + " %ContactTel%"},
          {"GUID", "N-" + event}};
}

QStringList uniqueIdsAt(TelSim::TelSimServer &server, const QString &ext) {
  QStringList out;
  for (const QVariantMap &leg : server.liveLegs(ext)) out << leg.value(QStringLiteral("UniqueID")).toString();
  return out;
}
}  // namespace

class TestCallEventsReusedId : public QObject {
  Q_OBJECT
  std::unique_ptr<Desktop> desktop;
  MemoryUserDefaults defaults;
  SessionBesideTheBridge session;

  QStringList shown() const {
    QStringList out;
    for (const UserNotification &n : desktop->notifications.delivered()) out << n.informativeText;
    return out;
  }

private slots:
  void initTestCase() {
    qputenv("ORVALLE_RECONNECT_MS", "40");
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
    defaults.setObject(SettingsKey::CustomEvents, QVariantList{notifying("Ringing"), notifying("Connected"),
                                                               notifying("Completed"), notifying("Missed")});
  }
  void init() {
    desktop = std::make_unique<Desktop>();
    session.prepare(countingOffice());
    QString why;
    QVERIFY2(session.start(&why), qPrintable(why));
  }
  void cleanup() {
    session.stop();
    desktop.reset();
  }

  void eventsAcrossAReconnect_data() {
    QTest::addColumn<Way>("way");
    QTest::addColumn<QJsonArray>("callsAfter");   // up in the simulator started anew
    QTest::addColumn<QStringList>("firedAtBack");
    QTest::addColumn<QString>("hangsUp");         // ends the call that is up then
    QTest::addColumn<QString>("firedAtEnd");
    const QString ringer = QStringLiteral("01632960222"), called = QStringLiteral("01632960333");
    QTest::newRow("a new call rings under the old call's key")
        << Way::SimulatorRestarted << QJsonArray{QJsonObject{{"From", ringer}, {"To", "201"}, {"State", "ringing"}, {"MinutesAgo", 1}}}
        << QStringList{"Completed " + kFirstCaller, "Ringing " + ringer} << ringer << "Missed " + ringer;
    QTest::newRow("a new call is connected under the old call's key")
        << Way::SimulatorRestarted << QJsonArray{QJsonObject{{"From", "201"}, {"To", called}, {"State", "connected"}, {"MinutesAgo", 5}}}
        << QStringList{"Completed " + kFirstCaller, "Connected " + called} << "201" << "Completed " + called;
    QTest::newRow("the call goes on across a reconnect")
        << Way::ServerStopped << QJsonArray{} << QStringList{} << kFirstCaller << "Completed " + kFirstCaller;
  }
  void eventsAcrossAReconnect() {
    QFETCH(Way, way);
    QFETCH(QJsonArray, callsAfter);
    QFETCH(QStringList, firedAtBack);
    QFETCH(QString, hangsUp);
    QFETCH(QString, firedAtEnd);
    QCOMPARE(session.fixture->server().call(kFirstCaller, "201"), QString());
    QCOMPARE(session.fixture->server().answer("201"), QString());
    const QStringList before{"Ringing " + kFirstCaller, "Connected " + kFirstCaller};
    QTRY_COMPARE_WITH_TIMEOUT(shown(), before, kWait);
    QCOMPARE(uniqueIdsAt(session.fixture->server(), "201"), QStringList{"U1"});

    session.fixture->restartWith(countingOffice(callsAfter));
    QString why;
    QVERIFY2(session.fixture->down(way, &why), qPrintable(why));
    QVERIFY2(session.fixture->back(way, &why), qPrintable(why));
    // The key is the old call's, whichever call holds it now.
    QCOMPARE(uniqueIdsAt(session.fixture->server(), "201"), QStringList{"U1"});
    // The old call's end, then the new call's start (nothing when the
    // call went on); the snapshot is in once the login is back.
    QTRY_COMPARE_WITH_TIMEOUT(shown(), before + firedAtBack, kWait);

    QCOMPARE(session.fixture->server().hangup(hangsUp), QString());
    QTRY_COMPARE_WITH_TIMEOUT(shown(), before + firedAtBack + QStringList{firedAtEnd}, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->Connections()->GetCopyOfEntities().isEmpty(), kWait);
    drainMainQueue();
    QCOMPARE(shown(), before + firedAtBack + QStringList{firedAtEnd});
  }
};

QTEST_MAIN(TestCallEventsReusedId)
#include "test_call_events_reused_id.moc"
