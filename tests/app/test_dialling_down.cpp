// Dialling from the places that have no window of their own (a telephone
// link, the Recent menu, the clipboard offer) while the session is down or the server refuses,
// against the simulator in this process with the real session: nothing
// reaches the server, and an alert says that no call was made and why.
// Once the login is back the same act dials once, without an alert. A link
// the application is started with waits for the login; one that waits in
// vain is given up with an alert that names its number.
#include <QAction>
#include <QRegularExpression>
#include <QtTest>

#include "RealSessionShell.h"
#include "app/MenuState.h"
#include "app/TelephoneLinkDialler.h"
#include "app/TelephonySession.h"
#include "telephony/DialOutcome.h"
#include "telephony/QVBackgroundHandler.h"
#include "telephony/SessionStatus.h"
#include "tests/common/SessionDownFixture.h"
#include "tests/common/TwoDeskOffice.h"

using SessionDown::Way;

namespace {
constexpr int kWait = 15000;

enum class Place { TelLink, CalltoLink, RecentMenu, ClipboardOffer };

struct PlaceRow {
  const char *name;
  Place place;
  QString number;  // as it reaches the server
  QString other;   // another number, dialled from the same place
};

QList<PlaceRow> placeRows() {
  return {{"tel: link", Place::TelLink, QStringLiteral("01632960171"), QStringLiteral("01632960181")},
          {"callto: link", Place::CalltoLink, QStringLiteral("01632960172"), QStringLiteral("01632960182")},
          {"recent menu", Place::RecentMenu, QStringLiteral("01632960173"), QStringLiteral("01632960183")},
          {"clipboard offer", Place::ClipboardOffer, QStringLiteral("01632960175"), QStringLiteral("01632960185")}};
}

int makeCalls(TelSim::TelSimServer &server, const QString &number) {
  return SessionDown::count(server.log(), QRegularExpression(QStringLiteral("req \\S+ MakeCall .*Number=%1").arg(number)));
}
}  // namespace

Q_DECLARE_METATYPE(Place)

class DiallingDownTest : public QObject {
  Q_OBJECT
  RealSessionShell road;
  std::unique_ptr<ShellFixture> &shell = road.shell;
  std::unique_ptr<SessionDown::Fixture> &fixture = road.fixture;
  std::unique_ptr<MenuState> &menus = road.menus;
  std::unique_ptr<TelephoneLinkDialler> links;
  std::unique_ptr<QVBackgroundHandler> clipboard;

  void act(Place place, const QString &number) {
    switch (place) {
    case Place::TelLink: links->dial(QStringLiteral("tel:") + number); break;
    case Place::CalltoLink: links->dial(QStringLiteral("callto:") + number); break;
    case Place::RecentMenu: {
      QAction item(number);
      item.setData(number);
      menus->RecentCallItemClick(&item);
      break;
    }
    case Place::ClipboardOffer: {
      // A click on the notification that offered the copied number.
      UserNotification offer;
      offer.identifier = number;
      offer.userInfo.insert(QStringLiteral("Number"), number);
      clipboard->didActivateNotification(offer, {});
      break;
    }
    }
  }
  int alerts() const { return int(shell->alerts.alerts().size()); }

private slots:
  void initTestCase() { qputenv("ORVALLE_RECONNECT_MS", "40"); }
  void init() {
    QString why;
    QVERIFY2(road.start(&why), qPrintable(why));
    links = std::make_unique<TelephoneLinkDialler>();
    // The clipboard offer dials through the session, as the application wires it.
    BridgeNeighbours neighbours;
    neighbours.makeCall = BridgeNeighbours::Defaults().makeCall;
    clipboard = std::make_unique<QVBackgroundHandler>(neighbours);
    fixture->server().clearLog();
  }
  void cleanup() {
    road.stopSession();
    links.reset();
    clipboard.reset();
    road.reset();
  }

  void dialWhileDown_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("number");
    QTest::addColumn<Way>("way");
    for (const PlaceRow &p : placeRows())
      for (Way w : SessionDown::allWays())
        QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(p.name, SessionDown::nameOf(w)))) << p.place << p.number << w;
  }
  void dialWhileDown() {
    QFETCH(Place, place);
    QFETCH(QString, number);
    QFETCH(Way, way);
    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    act(place, number);
    QTRY_COMPARE_WITH_TIMEOUT(alerts(), 1, kWait);
    const AlertRequest alert = shell->alerts.alerts().first();
    // As at start-up: the number, so that it can be dialled by hand.
    QCOMPARE(alert.messageText, QStringLiteral("The call to %1 was not made").arg(number));
    QVERIFY2(!alert.informativeText.isEmpty(), "no reason");

    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    QCOMPARE(makeCalls(fixture->server(), number), 0);
    act(place, number);
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("req \\S+ MakeCall ")), kWait));
    QCOMPARE(makeCalls(fixture->server(), number), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!Session::SharedSession()->Connections()->GetCopyOfEntities().isEmpty(), kWait);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCOMPARE(alerts(), 1);
  }

  // The server answers late: an alert that waits for nobody says the call
  // to the number is not confirmed (it may have been made). The same number
  // again from the same place meanwhile dials nothing, and the number's
  // alert says it is still on its way; another number dials. Once the
  // answers come both calls are there, each dialled once, and no alert is
  // up. A connection lost first: the call may still have been made, and the
  // alert says so (never "not made").
  void dialAnswersLate_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("connectionLost");
    for (const PlaceRow &p : placeRows()) {
      QTest::newRow(p.name) << p.place << p.number << p.other << false;
      QTest::newRow(qPrintable(QStringLiteral("%1, connection lost while late").arg(p.name)))
          << p.place << p.number << p.other << true;
    }
  }
  void dialAnswersLate() {
    QFETCH(Place, place);
    QFETCH(QString, number);
    QFETCH(QString, other);
    QFETCH(bool, connectionLost);
    QString why;
    QVERIFY2(fixture->down(Way::AnswersLate, &why), qPrintable(why));
    act(place, number);
    const QString late = QStringLiteral("The call to %1 is not confirmed: it may have been made").arg(number);
    QTRY_COMPARE_WITH_TIMEOUT(int(shell->alerts.up().size()), 1, kWait);
    QCOMPARE(shell->alerts.up().first().messageText, late);
    QCOMPARE(alerts(), 0);
    QCOMPARE(makeCalls(fixture->server(), number), 1);

    act(place, number);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QVERIFY(fixture->server().heldCount() >= 1);
    QCOMPARE(makeCalls(fixture->server(), number), 1);
    QCOMPARE(int(shell->alerts.up().size()), 1);
    QCOMPARE(shell->alerts.up().first().messageText, DialOutcome::notSentAgain(number));
    QCOMPARE(alerts(), 0);

    act(place, other);
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("req \\S+ MakeCall .*Number=%1").arg(other)), kWait));
    QCOMPARE(makeCalls(fixture->server(), other), 1);

    if (connectionLost) {
      QVERIFY2(fixture->down(Way::ServerStopped, &why), qPrintable(why));
      // Each number's alert is replaced by one that says why no answer comes.
      const auto allSayLost = [this] {
        for (const AlertRequest &alert : shell->alerts.up())
          if (!alert.informativeText.contains(QStringLiteral("lost"))) return false;
        return shell->alerts.up().size() == 2;
      };
      QTRY_VERIFY_WITH_TIMEOUT(allSayLost(), kWait);
      for (const AlertRequest &alert : shell->alerts.up()) {
        QVERIFY2(alert.messageText.endsWith(QStringLiteral(" is not confirmed: it may have been made")), qPrintable(alert.messageText));
        QVERIFY2(alert.informativeText.contains(QStringLiteral("lost")), qPrintable(alert.informativeText));
      }
      QCOMPARE(alerts(), 0);
      QVERIFY2(fixture->back(Way::ServerStopped, &why), qPrintable(why));
      QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
      return;
    }
    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(fixture->server().liveLegs(QStringLiteral("201")).size(), 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(shell->alerts.up().isEmpty(), kWait);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCOMPARE(alerts(), 0);
    QCOMPARE(makeCalls(fixture->server(), number), 1);
    QCOMPARE(makeCalls(fixture->server(), other), 1);
  }

  // A link given at the start while there is no login (the server is not
  // there, or refuses the login) waits for it; when the wait is over, an
  // alert names the number and says why, and nothing is dialled later by
  // itself. A login within the wait dials it once, without an alert.
  void startUpLinkWaitsForTheLogin_data() {
    QTest::addColumn<Way>("way");
    QTest::addColumn<QString>("waitMs");  // "": the application's own
    QTest::addColumn<bool>("givenUp");
    QTest::newRow("no server, the wait is over") << Way::SaveWithServerStopped << "300" << true;
    QTest::newRow("login refused, the wait is over") << Way::LoginRefused << "300" << true;
    QTest::newRow("the login comes within the wait") << Way::SaveWithServerStopped << "" << false;
  }
  void startUpLinkWaitsForTheLogin() {
    QFETCH(Way, way);
    QFETCH(QString, waitMs);
    QFETCH(bool, givenUp);
    const QString number = QStringLiteral("01632960174");
    if (waitMs.isEmpty())
      qunsetenv("ORVALLE_LINK_WAIT_MS");
    else
      qputenv("ORVALLE_LINK_WAIT_MS", waitMs.toLatin1());
    const auto unset = qScopeGuard([] { qunsetenv("ORVALLE_LINK_WAIT_MS"); });
    // As the application wires it: the menus follow the session's state and
    // the own device, and kept links are dialled once the own device is
    // applied to them.
    struct DeviceRelay : DevicesMonitorDelegate {
      MenuState *menus = nullptr;
      void DeviceChanged(const DevicePtr &device) override { menus->DeviceChanged(device); }
      void myDeviceChanged() override { menus->myDeviceChanged(); }
    } relay;
    relay.menus = menus.get();
    BackgroundHandler::SharedHandler()->AddDevicesMonitorDelegate(&relay);
    const auto unrelay = qScopeGuard([&relay] { BackgroundHandler::SharedHandler()->RemoveDevicesMonitorDelegate(&relay); });
    connect(SessionStatus::shared(), &SessionStatus::changed, menus.get(), [this] { menus->myDeviceChanged(); });
    connect(menus.get(), &MenuState::localDeviceApplied, links.get(), &TelephoneLinkDialler::dialPending);
    QString why;
    QVERIFY2(fixture->down(way, &why), qPrintable(why));
    QVERIFY(!TelephonySession::shared().localDevice());  // as at the start
    links->dialWhenDeviceKnown({QStringLiteral("tel:") + number});
    QCOMPARE(links->pending(), QStringList{QStringLiteral("tel:") + number});
    if (givenUp) {
      QTRY_COMPARE_WITH_TIMEOUT(alerts(), 1, kWait);
      const AlertRequest alert = shell->alerts.alerts().first();
      QCOMPARE(alert.messageText, QStringLiteral("The call to %1 was not made").arg(number));
      QVERIFY2(!alert.informativeText.isEmpty(), "no reason");
      QVERIFY(links->pending().isEmpty());
    }
    QVERIFY2(fixture->back(way, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(TelephonySession::shared().localDevice(), kWait);
    if (!givenUp) {
      // The dial goes out from the main thread's queue: waited for with it running.
      QTRY_COMPARE_WITH_TIMEOUT(makeCalls(fixture->server(), number), 1, kWait);
      QTRY_VERIFY_WITH_TIMEOUT(!Session::SharedSession()->Connections()->GetCopyOfEntities().isEmpty(), kWait);
    }
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCOMPARE(makeCalls(fixture->server(), number), givenUp ? 0 : 1);
    QCOMPARE(alerts(), givenUp ? 1 : 0);
    QVERIFY(links->pending().isEmpty());
  }

  void dialRefused_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("number");
    for (const PlaceRow &p : placeRows()) QTest::newRow(p.name) << p.place << p.number;
  }
  void dialRefused() {
    QFETCH(Place, place);
    QFETCH(QString, number);
    QCOMPARE(fixture->server().command(QStringLiteral("refuse MakeCall Number barred")).left(2), QStringLiteral("ok"));
    act(place, number);
    QTRY_COMPARE_WITH_TIMEOUT(alerts(), 1, kWait);
    QCOMPARE(makeCalls(fixture->server(), number), 1);
    QCOMPARE(shell->alerts.alerts().first().messageText, QStringLiteral("The call to %1 was not made").arg(number));
    QVERIFY2(shell->alerts.alerts().first().informativeText.contains(QStringLiteral("Number barred")),
             qPrintable(shell->alerts.alerts().first().informativeText));
  }
};

QTEST_MAIN(DiallingDownTest)
#include "test_dialling_down.moc"
