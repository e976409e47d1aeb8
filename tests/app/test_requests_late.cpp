// Do Not Disturb on and off, an availability and Cancel Forward chosen in
// the menu bar or the tray's menu while the server answers late, with the
// real session against the simulator: the request goes once; an alert names
// what is not confirmed and stays only until the answer comes: it goes once
// the server confirms. When the connection is lost first, it gives way to
// one that says it may have been done (never "was not set": the server took
// it), and the menus then show what the server holds after the login,
// whether it carried the request out or not. While the answer is awaited
// the item is greyed in both menus, and choosing it again by another way
// sends nothing.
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

enum class Action { DoNotDisturbOn, DoNotDisturbOff, Availability, CancelForward };
enum class Menu { Bar, Tray };
enum class Ending { Confirmed, ConnectionLost, ConnectionLostCarriedOut };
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
    if (action == Action::DoNotDisturbOn || action == Action::DoNotDisturbOff)
      return menu == Menu::Bar ? menus->DNDMenu() : menus->DNDDock();
    if (action == Action::CancelForward) return menu == Menu::Bar ? menus->ForwardMenu() : menus->ForwardDock();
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

  // What a row's action is called, what the simulator logs of it, what the
  // alert says when its connection was lost first, what the menu bar shows
  // once it is done, and the control command that does it on the server.
  struct Words {
    QString action, request, unconfirmed, shownAfter, carryOut;
  };
  static Words wordsOf(Action action) {
    switch (action) {
    case Action::DoNotDisturbOn:
      return {"Set Do Not Disturb", "SetDND", "Do not disturb is not confirmed: it may have been set",
              "Cancel Do Not Disturb", "dnd 201 on"};
    case Action::DoNotDisturbOff:
      return {"Cancel Do Not Disturb", "SetDND", "Do not disturb is not confirmed: it may have been cancelled",
              "Set Do Not Disturb", "dnd 201 off"};
    case Action::CancelForward:
      return {"Cancel Forward", "SetForward", "Forwarding is not confirmed: it may have been cancelled",
              "Set Forward All", "forward 201 off"};
    case Action::Availability: break;
    }
    return {"Set Availability", "SetAvailability", "The availability is not confirmed: it may have been set", {}, {}};
  }

  // Before the row's action, the server holds what it cancels.
  bool prepare(Action action, QString *why) {
    const DevicePtr local = TelephonySession::shared().localDevice();
    if (action == Action::DoNotDisturbOff) {
      *why = fixture->server().command(QStringLiteral("dnd 201 on"));
      if (!QTest::qWaitFor(
              [&] { return local->DNDState() && menus->DNDMenu()->text() == QLatin1String("Cancel Do Not Disturb"); },
              kWait))
        return false;
    } else if (action == Action::CancelForward) {
      *why = fixture->server().command(QStringLiteral("forward 201 2999"));
      if (!QTest::qWaitFor(
              [&] {
                return local->ForwardState() == QLatin1String("2999") &&
                       menus->ForwardMenu()->text() == QLatin1String("Cancel Forward");
              },
              kWait))
        return false;
    }
    why->clear();
    fixture->server().clearLog();
    return true;
  }
  // What the menu bar shows of the device, as the user reads it.
  QString shown(Action action) const {
    const DevicePtr local = TelephonySession::shared().localDevice();
    switch (action) {
    case Action::DoNotDisturbOn:
    case Action::DoNotDisturbOff: return menus->DNDMenu()->text();
    case Action::CancelForward: return menus->ForwardMenu()->text();
    case Action::Availability: return local ? local->AvailabilityStr().toLower() : QString();
    }
    return {};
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
    for (auto [action, actionName] :
         {std::pair{Action::DoNotDisturbOn, "do not disturb on"},
          std::pair{Action::DoNotDisturbOff, "do not disturb off"}, std::pair{Action::Availability, "availability"},
          std::pair{Action::CancelForward, "cancel forward"}})
      for (auto [menu, menuName] : {std::pair{Menu::Bar, "menu bar"}, std::pair{Menu::Tray, "tray menu"}})
        for (auto [ending, endingName] :
             {std::pair{Ending::Confirmed, "then confirmed"},
              std::pair{Ending::ConnectionLost, "connection lost first, not carried out"},
              std::pair{Ending::ConnectionLostCarriedOut, "connection lost first, carried out"}})
          QTest::addRow("%s, %s, %s", actionName, menuName, endingName) << action << menu << ending;
  }
  void answeredLate() {
    QFETCH(Action, action);
    QFETCH(Menu, menu);
    QFETCH(Ending, ending);
    const bool dnd = action == Action::DoNotDisturbOn || action == Action::DoNotDisturbOff;
    const Words words = wordsOf(action);
    const QString &request = words.request;
    const QString late = words.action + QStringLiteral(" not confirmed: it may have been done");
    // The connection lost after the request went: it may have been done.
    const QString &unconfirmed = words.unconfirmed;
    QString why;
    QVERIFY2(prepare(action, &why), qPrintable(why));
    QAction *chosen = item(action, menu);
    QAction *other = item(action, menu == Menu::Bar ? Menu::Tray : Menu::Bar);
    QVERIFY(chosen && other);
    const QString availabilityName = AvailabilityMenuBuilder::AvailabilityName(chosen);
    const QString availability = availabilityName.toLower();
    QVERIFY(action != Action::Availability || !availability.isEmpty());
    // What the menus show before, and once the server has done it.
    const QString before = shown(action);
    const QString after = action == Action::Availability ? availability : words.shownAfter;
    QVERIFY2(before != after, qPrintable(before));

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
    else if (action == Action::CancelForward)
      menus->SetForward();
    else
      menus->AvailabilityItemClick(other);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCOMPARE(requests(request), 1);
    QCOMPARE(int(shell->alerts.alerts().size()), 0);

    if (ending != Ending::Confirmed) {
      fixture->server().dropAll();
      QVERIFY(fixture->server().waitForLog(QStringLiteral("dropped: the connection is gone"), kWait));
      // Never "was not set": the server took it and may have done it.
      QTRY_COMPARE_WITH_TIMEOUT(up(), QStringList{unconfirmed}, kWait);
      QCOMPARE(shell->alerts.up().first().informativeText,
               QStringLiteral("The connection to the telephony server was lost before it answered"));
      QCOMPARE(int(shell->alerts.alerts().size()), 0);
      // What the server holds once logged in again is what the menus show,
      // whichever it is.
      if (ending == Ending::ConnectionLostCarriedOut) {
        const QString command =
            action == Action::Availability ? QStringLiteral("avail 201 %1").arg(availabilityName) : words.carryOut;
        const QString answer = fixture->server().command(command);
        QVERIFY2(answer.startsWith(QLatin1String("ok")), qPrintable(answer));
      }
      QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
      QTRY_VERIFY_WITH_TIMEOUT(chosen->isEnabled() && other->isEnabled(), kWait);
      QTRY_COMPARE_WITH_TIMEOUT(shown(action), ending == Ending::ConnectionLostCarriedOut ? after : before, kWait);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      QCOMPARE(int(shell->alerts.alerts().size()), 0);
      QCOMPARE(requests(request), 1);
      return;
    }
    QVERIFY2(fixture->back(Way::AnswersLate, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(up(), QStringList(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(shown(action), after, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(chosen->isEnabled() && other->isEnabled(), kWait);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCOMPARE(int(shell->alerts.alerts().size()), 0);
    QCOMPARE(requests(request), 1);
  }
};

QTEST_MAIN(RequestsLateTest)
#include "test_requests_late.moc"
