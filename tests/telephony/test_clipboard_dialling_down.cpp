// The clipboard offer while the session is down, against the simulator in
// this process, in each way it goes down: a number copied then is not
// offered (no notification, no clipboard mark on the icon), and a click on
// an offer made earlier dials nothing and says so in an alert, since the
// notification is gone. Once the login is back, a number copied is offered
// and its click dials once; a refusal of the server is told the same way.
#include <QRegularExpression>
#include <QtTest>

#include "BridgeFixture.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "platform/AlertPresenter.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/common/TwoDeskOffice.h"
#include "tests/platform/fakes/RecordingAlertPresenter.h"
#include "widgets/core/QVAppServices.h"

using namespace BridgeTest;
using SessionDown::Way;

namespace {
constexpr int kWait = 15000;
const QString kCopied = QStringLiteral("01632 960 189");

int makeCalls(TelSim::TelSimServer &server) {
  return SessionDown::count(server.log(), QRegularExpression(QStringLiteral("req \\S+ MakeCall .*960 189")));
}
}  // namespace

class TestClipboardDiallingDown : public QObject {
  Q_OBJECT
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<RecordingAlertPresenter> alertsOwned;
  MemoryUserDefaults defaults;
  std::unique_ptr<QVBackgroundHandler> bridge;
  std::unique_ptr<SessionDown::Fixture> fixture;

  int offers() const { return int(desktop->notifications.delivered().size()); }

private slots:
  void initTestCase() {
    qputenv("ORVALLE_RECONNECT_MS", "40");
    QVAppServices::loadBundles();
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  }
  void init() {
    desktop = std::make_unique<Desktop>();
    alertsOwned = std::make_unique<RecordingAlertPresenter>();
    AlertPresenter::setShared(alertsOwned.get());
    fixture = std::make_unique<SessionDown::Fixture>(twoDeskOffice(), SessionDown::Login{"ann", "pw-ann", "201"});
    Session::ResetSharedSession();
    bridge = std::make_unique<QVBackgroundHandler>();
    QString why;
    QVERIFY2(fixture->start(&why), qPrintable(why));
    fixture->server().clearLog();
  }
  void cleanup() {
    fixture->stop();
    bridge.reset();
    drainMainQueue();
    fixture.reset();
    AlertPresenter::setShared(nullptr);
    alertsOwned.reset();
    desktop.reset();
  }

  void notOfferedWhileDown_data() { SESSION_DOWN_ROWS(); }
  void notOfferedWhileDown() {
    QFETCH(Way, way);
    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    desktop->pasteboard.setTexts({kCopied});
    bridge->clipboardTimerTick();
    QCOMPARE(offers(), 0);
    QVERIFY(!bridge->ClipboardNumber());

    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    bridge->clipboardTimerTick();
    QCOMPARE(offers(), 0);
    // Copied again once logged in: offered, and its click dials once.
    desktop->pasteboard.setTexts({kCopied});
    bridge->clipboardTimerTick();
    QCOMPARE(offers(), 1);
    QVERIFY(bridge->ClipboardNumber());
    desktop->notifications.click(0);
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("req \\S+ MakeCall ")), kWait));
    QCOMPARE(makeCalls(fixture->server()), 1);
    drainMainQueue();
    QCOMPARE(int(alertsOwned->alerts().size()), 0);
  }

  void earlierOfferClickedWhileDown_data() { SESSION_DOWN_ROWS(); }
  void earlierOfferClickedWhileDown() {
    QFETCH(Way, way);
    desktop->pasteboard.setTexts({kCopied});
    bridge->clipboardTimerTick();
    QCOMPARE(offers(), 1);
    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    desktop->notifications.click(0);
    QTRY_COMPARE_WITH_TIMEOUT(int(alertsOwned->alerts().size()), 1, kWait);
    const AlertRequest alert = alertsOwned->alerts().first();
    QCOMPARE(alert.messageText, QStringLiteral("The call to %1 was not made").arg(kCopied));
    QVERIFY2(!alert.informativeText.isEmpty(), "no reason");

    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    QCOMPARE(makeCalls(fixture->server()), 0);
    desktop->notifications.click(0);
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("req \\S+ MakeCall ")), kWait));
    QCOMPARE(makeCalls(fixture->server()), 1);
    drainMainQueue();
    QCOMPARE(int(alertsOwned->alerts().size()), 1);
  }

  // The server answers late: the offer is made (the session is logged in);
  // its click tells in an alert that waits for nobody that the call is not
  // confirmed; once the answer comes the call is there, dialled once, and
  // that alert is down, with no other.
  void offerClickAnswersLate() {
    QString why;
    QVERIFY2(fixture->down(Way::AnswersLate, &why), qPrintable(why));
    desktop->pasteboard.setTexts({kCopied});
    bridge->clipboardTimerTick();
    QCOMPARE(offers(), 1);
    desktop->notifications.click(0);
    const QString late = QStringLiteral("The call to %1 is not confirmed: it may have been made").arg(kCopied);
    QTRY_COMPARE_WITH_TIMEOUT(int(alertsOwned->up().size()), 1, kWait);
    QCOMPARE(alertsOwned->up().first().messageText, late);
    QCOMPARE(makeCalls(fixture->server()), 1);
    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(!Session::SharedSession()->Connections()->GetCopyOfEntities().isEmpty(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(alertsOwned->up().isEmpty(), kWait);
    drainMainQueue();
    QCOMPARE(int(alertsOwned->alerts().size()), 0);
    QCOMPARE(makeCalls(fixture->server()), 1);
  }

  void offerClickRefused() {
    QCOMPARE(fixture->server().command(QStringLiteral("refuse MakeCall Number barred")).left(2), QStringLiteral("ok"));
    desktop->pasteboard.setTexts({kCopied});
    bridge->clipboardTimerTick();
    QCOMPARE(offers(), 1);
    desktop->notifications.click(0);
    QTRY_COMPARE_WITH_TIMEOUT(int(alertsOwned->alerts().size()), 1, kWait);
    QCOMPARE(makeCalls(fixture->server()), 1);
    QCOMPARE(alertsOwned->alerts().first().messageText, QStringLiteral("The call to %1 was not made").arg(kCopied));
    QVERIFY2(alertsOwned->alerts().first().informativeText.contains(QStringLiteral("Number barred")),
             qPrintable(alertsOwned->alerts().first().informativeText));
  }
};

QTEST_MAIN(TestClipboardDiallingDown)
#include "test_clipboard_dialling_down.moc"
