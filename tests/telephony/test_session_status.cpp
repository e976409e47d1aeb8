// The one session state windows read, against the simulator: while the
// session waits to try again it is down, with the reason, not connecting;
// and the ways a session goes down and comes back that the session-down tests walk.
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <atomic>
#include <memory>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "platform/MainQueue.h"
#include "telephony/OutcomeText.h"
#include "telephony/SessionStatus.h"
#include "telsim/TelSimServer.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/common/TwoDeskOffice.h"

namespace {
constexpr int kWait = 15000;

QJsonObject office() { return twoDeskOffice(); }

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
  void sessionDownWays_data();
  void sessionDownWays();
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
  // The session's reason, said by its kind.
  QCOMPARE(status->why(), s->LastFailureReason());
  QCOMPARE(status->reason(), OutcomeText::sentence(s->LastFailureReason()));

  BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(&retries);
  s->CloseSocket();
  qunsetenv("ORVALLE_RECONNECT_MS");
}

void TestSessionStatus::sessionDownWays_data() { SESSION_DOWN_ROWS(); }

// Each way down and back: the status says not logged in and why, then
// logged in; a simulator started again counts its leg IDs from the start.
void TestSessionStatus::sessionDownWays() {
  QFETCH(SessionDown::Way, way);
  qputenv("ORVALLE_RECONNECT_MS", "40");
  SessionStatus *status = SessionStatus::shared();
  SessionDown::Fixture fixture(office(), {QStringLiteral("ann"), QStringLiteral("pw-ann"), QStringLiteral("201")});
  QString why;
  QVERIFY2(fixture.start(&why), qPrintable(why));
  auto ringing = [] {
    ConnectionPtr found;
    const bool rang = QTest::qWaitFor(
        [&] {
          for (const ConnectionPtr &c : Session::SharedSession()->Connections()->GetCopyOfEntities())
            if (c->State() == ConnectionRinging) found = c;
          return bool(found);
        },
        kWait);
    return rang ? found : nullptr;
  };
  QCOMPARE(fixture.server().call(QStringLiteral("01632960142"), QStringLiteral("201")), QString());
  const ConnectionPtr before = ringing();
  QVERIFY(before);

  QVERIFY2(fixture.down(way, &why), qPrintable(why));
  QVERIFY(!status->loggedIn());
  QVERIFY(!status->reason().isEmpty());
  if (way == SessionDown::Way::LoginRefused) {
    QVERIFY(status->state() == SessionStatus::State::Refused);
    QVERIFY2(status->reason().contains(QLatin1String("refused")), qPrintable(status->reason()));
  }
  QVERIFY(!Session::SharedSession()->WhyNotLoggedIn().isEmpty());

  QVERIFY2(fixture.back(way, &why), qPrintable(why));
  QVERIFY(status->loggedIn());
  QCOMPARE(status->reason(), QString());
  if (way == SessionDown::Way::SimulatorRestarted) {
    // The new simulator knows no call: the one that rang is gone.
    QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->Connections()->GetCopyOfEntities().isEmpty(), kWait);
    QCOMPARE(fixture.server().call(QStringLiteral("01632960142"), QStringLiteral("201")), QString());
    const ConnectionPtr after = ringing();
    QVERIFY(after);
    QCOMPARE(after->ID(), before->ID());
    QVERIFY(after->UniqueID() != before->UniqueID());
  }
  fixture.stop();
  qunsetenv("ORVALLE_RECONNECT_MS");
}

QTEST_MAIN(TestSessionStatus)
#include "test_session_status.moc"
