// Do Not Disturb and an availability chosen in the menu bar or the tray's
// menu while the server answers late, with the real session against the
// simulator: the request goes once; an alert names what is not confirmed
// and stays only until the answer comes: it goes once the server confirms,
// and gives way to the reason when the connection is lost first. While the
// answer is awaited the item is greyed in both menus, and choosing it again
// by another way sends nothing.
#include <QAction>
#include <QMenu>
#include <QRegularExpression>
#include <QtTest>

#include "RealSessionShell.h"
#include "app/MainMenuController.h"
#include "presence/AvailabilityMenuBuilder.h"
#include "telephony/SessionStatus.h"

using SessionDown::Way;

namespace {
constexpr int kWait = 15000;

enum class Action { DoNotDisturb, Availability };
enum class Menu { Bar, Tray };
enum class Ending { Confirmed, ConnectionLost };
}  // namespace

Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Menu)
Q_DECLARE_METATYPE(Ending)

class RequestsLateTest : public QObject {
  Q_OBJECT
  RealSessionShell road;
  std::unique_ptr<ShellFixture> &shell = road.shell;
  std::unique_ptr<SessionDown::Fixture> &fixture = road.fixture;
  std::unique_ptr<MenuState> &menus = road.menus;

  struct DeviceRelay : DevicesMonitorDelegate {
    MenuState *menus = nullptr;
    void DeviceChanged(const DevicePtr &device) override { menus->DeviceChanged(device); }
    void myDeviceChanged() override { menus->myDeviceChanged(); }
  } relay;

  // The item of the action in the menu bar and in the tray's menu.
  QAction *item(Action action, Menu menu) const {
    if (action == Action::DoNotDisturb) return menu == Menu::Bar ? menus->DNDMenu() : menus->DNDDock();
    QMenu *list = nullptr;
    if (menu == Menu::Bar) {
      list = menus->menus()->menuWithTag(1);
    } else {
      for (QAction *a : menus->DockMenuReference()->actions())
        if (a->menu() && !AvailabilityMenuBuilder::AvailabilityName(a->menu()->actions().value(1)).isEmpty())
          list = a->menu();
    }
    return list ? list->actions().value(1) : nullptr;
  }
  int requests(const QString &type) const {
    return SessionDown::count(fixture->server().log(), QRegularExpression(QStringLiteral("req \\S+ %1 ").arg(type)));
  }
  QStringList up() const {
    QStringList texts;
    for (const AlertRequest &a : shell->alerts.up()) texts << a.messageText;
    return texts;
  }

private slots:
  void initTestCase() { qputenv("ORVALLE_RECONNECT_MS", "40"); }
  void init() {
    QString why;
    QVERIFY2(road.start(&why), qPrintable(why));
    // As the application wires it: the menus follow the session's state and the own device.
    relay.menus = menus.get();
    BackgroundHandler::SharedHandler()->AddDevicesMonitorDelegate(&relay);
    connect(SessionStatus::shared(), &SessionStatus::changed, menus.get(), [this] { menus->myDeviceChanged(); });
    QTRY_VERIFY_WITH_TIMEOUT(TelephonySession::shared().localDevice(), kWait);
    menus->myDeviceChanged();
    QTRY_VERIFY_WITH_TIMEOUT(menus->DNDMenu()->isEnabled() && menus->menus()->menuWithTag(1) &&
                                 menus->menus()->menuWithTag(1)->actions().size() > 1,
                             kWait);
    fixture->server().clearLog();
  }
  void cleanup() {
    BackgroundHandler::SharedHandler()->RemoveDevicesMonitorDelegate(&relay);
    road.stopSession();
    road.reset();
  }

  void answeredLate_data() {
    QTest::addColumn<Action>("action");
    QTest::addColumn<Menu>("menu");
    QTest::addColumn<Ending>("ending");
    for (auto [action, actionName] : {std::pair{Action::DoNotDisturb, "do not disturb"},
                                      std::pair{Action::Availability, "availability"}})
      for (auto [menu, menuName] : {std::pair{Menu::Bar, "menu bar"}, std::pair{Menu::Tray, "tray menu"}})
        for (auto [ending, endingName] : {std::pair{Ending::Confirmed, "then confirmed"},
                                          std::pair{Ending::ConnectionLost, "connection lost first"}})
          QTest::addRow("%s, %s, %s", actionName, menuName, endingName) << action << menu << ending;
  }
  void answeredLate() {
    QFETCH(Action, action);
    QFETCH(Menu, menu);
    QFETCH(Ending, ending);
    const bool dnd = action == Action::DoNotDisturb;
    const QString request = dnd ? QStringLiteral("SetDND") : QStringLiteral("SetAvailability");
    const QString late = dnd ? QStringLiteral("Set Do Not Disturb not confirmed: it may have been done")
                             : QStringLiteral("Set Availability not confirmed: it may have been done");
    const QString notDone = dnd ? QStringLiteral("Do not disturb was not set") : QStringLiteral("The availability was not set");
    QAction *chosen = item(action, menu);
    QAction *other = item(action, menu == Menu::Bar ? Menu::Tray : Menu::Bar);
    QVERIFY(chosen && other);
    const QString availability = AvailabilityMenuBuilder::AvailabilityName(chosen);
    QVERIFY(dnd || !availability.isEmpty());

    QString why;
    QVERIFY2(fixture->down(Way::AnswersLate, &why), qPrintable(why));
    chosen->trigger();
    QVERIFY(fixture->server().waitForLog(QRegularExpression(QStringLiteral("req \\S+ %1 ").arg(request)), kWait));
    QTRY_COMPARE_WITH_TIMEOUT(up(), QStringList{late}, kWait);
    QVERIFY2(!shell->alerts.up().first().informativeText.contains(QLatin1String("not confirmed")),
             qPrintable(shell->alerts.up().first().informativeText));
    // On its way: greyed in both menus, and asked again another way, nothing goes.
    QTRY_VERIFY_WITH_TIMEOUT(!chosen->isEnabled() && !other->isEnabled(), kWait);
    if (dnd)
      menus->SetDND();
    else
      menus->AvailabilityItemClick(other);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCOMPARE(requests(request), 1);
    QCOMPARE(int(shell->alerts.alerts().size()), 0);

    if (ending == Ending::ConnectionLost) {
      fixture->server().dropAll();
      QVERIFY(fixture->server().waitForLog(QStringLiteral("dropped: the connection is gone"), kWait));
      QTRY_COMPARE_WITH_TIMEOUT(int(shell->alerts.alerts().size()), 1, kWait);
      QCOMPARE(shell->alerts.alerts().first().messageText, notDone);
      QVERIFY(!shell->alerts.alerts().first().informativeText.isEmpty());
      QCOMPARE(up(), QStringList());
      QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
      QTRY_VERIFY_WITH_TIMEOUT(chosen->isEnabled() && other->isEnabled(), kWait);
      return;
    }
    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(up(), QStringList(), kWait);
    const DevicePtr local = TelephonySession::shared().localDevice();
    QVERIFY(local);
    if (dnd)
      QTRY_VERIFY_WITH_TIMEOUT(local->DNDState(), kWait);
    else
      QTRY_VERIFY_WITH_TIMEOUT(local->AvailabilityStr().compare(availability, Qt::CaseInsensitive) == 0, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(chosen->isEnabled() && other->isEnabled(), kWait);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCOMPARE(int(shell->alerts.alerts().size()), 0);
    QCOMPARE(requests(request), 1);
  }
};

QTEST_MAIN(RequestsLateTest)
#include "test_requests_late.moc"
