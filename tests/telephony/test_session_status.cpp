// The one session state windows read, against the simulator: while the
// session waits to try again it is down, with the reason, not connecting.
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <atomic>
#include <memory>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "platform/MainQueue.h"
#include "telephony/SessionStatus.h"
#include "telsim/TelSimServer.h"

namespace {
constexpr int kWait = 15000;

QJsonObject office() {
  return QJsonObject{
      {"Devices", QJsonArray{QJsonObject{{"ShortName", "201"}, {"Name", "Ann Archer"}, {"UserId", "U201"}}}},
      {"Users", QJsonArray{QJsonObject{{"ID", "U201"}, {"ShortName", "ann"}, {"Name", "Ann Archer"}}}},
      {"Logins", QJsonArray{QJsonObject{{"Mode", 2}, {"User", "ann"}, {"Password", "pw-ann"}, {"Extension", "201"},
                                        {"UserID", "U201"}}}},
  };
}

// Counts the session's RECONNECTING reports.
struct Retries : ServerMonitorDelegate {
  std::atomic<int> count{0};
  void ServerState(const QString &state) override {
    if (state == ServerStates::Reconnecting) ++count;
  }
};
}  // namespace

class TestSessionStatus : public QObject {
  Q_OBJECT
private slots:
  void waitingToRetryIsDown();
};

void TestSessionStatus::waitingToRetryIsDown() {
  // The first retry comes after a minute: the test sees only the wait.
  qputenv("ORVALLE_RECONNECT_MS", "60000");
  SessionStatus *status = SessionStatus::shared();
  TelSim::TelSimThread sim(office());
  QVERIFY2(sim.ok(), qPrintable(sim.error()));
  Retries retries;
  BackgroundHandler::SharedHandler()->AddServerMonitorDelegate(&retries);
  std::shared_ptr<Session> s = Session::ResetSharedSession();
  s->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(sim->port()), QStringLiteral("ann"),
                            QStringLiteral("pw-ann"), QStringLiteral("201"), false, 2);
  QTRY_VERIFY_WITH_TIMEOUT(status->loggedIn(), kWait);

  sim->stop();
  QTRY_VERIFY_WITH_TIMEOUT(retries.count.load() >= 1, kWait);
  // Everything the session told the status before its wait has reached the
  // GUI thread once a request made after it has told its outcome here.
  std::atomic<bool> heard{false};
  s->AvailabilityItemClick(QStringLiteral("Lunch"),
                           [&heard](const RequestOutcome &) { MainQueue::post([&heard] { heard = true; }); });
  QTRY_VERIFY_WITH_TIMEOUT(heard.load(), kWait);
  QCOMPARE(retries.count.load(), 1);
  QVERIFY2(status->state() == SessionStatus::State::Down, qPrintable(QString::number(int(status->state()))));
  QVERIFY(!status->loggedIn());
  QVERIFY2(status->reason().contains(QLatin1String("telephony server")), qPrintable(status->reason()));
  QCOMPARE(status->reason(), s->LastFailure());

  BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(&retries);
  s->CloseSocket();
  qunsetenv("ORVALLE_RECONNECT_MS");
}

QTEST_MAIN(TestSessionStatus)
#include "test_session_status.moc"
