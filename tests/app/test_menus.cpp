// The menu bar and the dock menu: forward and do-not-disturb, features,
// availabilities, recent calls, dock clicks and help.
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "ShellTestSupport.h"
#include "ZEZeda/SettingsKeys.h"
#include "app/MainMenuController.h"
#include "telephony/MenuRequest.h"
#include "telephony/PendingRequests.h"
#include "app/MenuTags.h"
#include "Translations/Translations.h"
#include "app/WindowMenuController.h"
#include "widgets/core/ImageGenerator.h"

using MenuTags::itemWithTag;

// A test first puts the device, features, defaults or bundle values it needs into the fixture,
// then calls start(), which launches the delegate on them. After that it calls the delegate as the
// session or the desktop would and reads the resulting actions. Items are looked up by tag,
// because titles change with state and language.
class MenusTest : public QObject {
  Q_OBJECT
private slots:
  // Does not launch the delegate: tests still have to change the fixture before start() reads it.
  void init() {
    f = std::make_unique<ShellFixture>();
    f->defaults.setBool(SettingsKey::Initialised, true);
  }
  // The delegate is dropped before the fixture it was made from. PendingRequests is shared by the
  // whole process, so it has to be emptied by hand.
  void cleanup() {
    delegate.reset();
    f.reset();
    // A request the fake session never answered is not on its way in the next test.
    PendingRequests::shared()->endAll();
  }

  void forwardAndDoNotDisturb_data();
  void forwardAndDoNotDisturb();
  void otherDevicesChangeNothing();
  void featureAvailability_data();
  void featureAvailability();
  void stashedItemsReturn_data();
  void stashedItemsReturn();
  void featuresFollowTheLogin();
  void rightToLeftAvailabilityMenu();
  void callbacksFromTheSessionThread();
  void availabilityDockItemOnce();
  void notLoggedInOffersNothingToSet();
  void availabilityNotSetIsTold();
  void recentCalls();
  void recentCallsFollowTheLanguage();
  void dockClicks_data();
  void dockClicks();
  void helpHiddenWithoutAddress_data();
  void helpHiddenWithoutAddress();
  void helpAddressFilledInOrder_data();
  void helpAddressFilledInOrder();
  void helpSearch();
  void windowMenuRefusesItemsWithActions();
  void titles();
  void menuBarOnMainWindows();
  void wholeMenuBarShows_data();
  void wholeMenuBarShows();

private:
  // Call it once the fixture holds the test's values. The events are processed so that menu
  // updates queued during the launch are done before the first check.
  void start() {
    delegate = f->makeDelegate();
    delegate->applicationDidFinishLaunching();
    QCoreApplication::processEvents();
  }
  QMenu *dock() const { return delegate->DockMenuReference(); }
  // True for an item that is in the menu but hidden; false means the item has been taken out of
  // the menu altogether.
  bool inDock(int tag) const { return itemWithTag(dock(), tag) != nullptr; }

  // The fixture comes first so that, as members are destroyed in reverse order, the delegate never
  // outlives it.
  std::unique_ptr<ShellFixture> f;
  std::unique_ptr<QVAppDelegate> delegate;
};

// "OFF" in either case means no forwarding, and the number 2001 means forwarding to it. The two
// features shut each other out: while one is on, its own item turns to "Cancel…" and stays usable,
// and the other's item is hidden in the menu bar but only disabled in the dock menu.
void MenusTest::forwardAndDoNotDisturb_data() {
  QTest::addColumn<QString>("forward");
  QTest::addColumn<bool>("dnd");
  QTest::addColumn<QString>("forwardTitle");
  QTest::addColumn<QString>("dndTitle");
  QTest::addColumn<bool>("forwardMenuShown");
  QTest::addColumn<bool>("forwardDockEnabled");
  QTest::addColumn<bool>("dndMenuShown");
  QTest::addColumn<bool>("dndDockEnabled");
  QTest::newRow("both off") << "OFF" << false << "Set Forward All" << "Set Do Not Disturb" << true << true << true << true;
  QTest::newRow("off in lower case") << "off" << false << "Set Forward All" << "Set Do Not Disturb" << true << true << true
                                     << true;
  QTest::newRow("forwarding") << "2001" << false << "Cancel Forward" << "Set Do Not Disturb" << true << true << false
                              << false;
  QTest::newRow("do not disturb") << "OFF" << true << "Set Forward All" << "Cancel Do Not Disturb" << false << false
                                  << true << true;
}

namespace {
// The icon shows the named image as the menu bar draws it (22 x 22).
bool showsImage(const QIcon &icon, const QString &name) {
  // Scaled here with the same size and smoothing that the menu's icon is expected to have, since
  // any other scaling would give different pixels.
  const QImage expected = ImageGenerator::ImageFromFileName(name).scaled(22, 22, Qt::IgnoreAspectRatio,
                                                                         Qt::SmoothTransformation);
  // The null checks come first, because two missing images would compare equal. QImage's
  // comparison can fail on the pixel format alone, so both sides pass through a pixmap and are
  // converted to one format.
  return !icon.isNull() && !expected.isNull() &&
         icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32) ==
             QPixmap::fromImage(expected).toImage().convertToFormat(QImage::Format_ARGB32);
}
}  // namespace

void MenusTest::forwardAndDoNotDisturb() {
  QFETCH(QString, forward);
  QFETCH(bool, dnd);
  // Set before start(), so the titles must be right from the launch, without a later device
  // change.
  f->session.setDevice(makeDevice(QStringLiteral("201"), forward, dnd));
  start();

  QFETCH(QString, forwardTitle);
  QFETCH(QString, dndTitle);
  QFETCH(bool, forwardMenuShown);
  QFETCH(bool, forwardDockEnabled);
  QFETCH(bool, dndMenuShown);
  QFETCH(bool, dndDockEnabled);
  QCOMPARE(delegate->ForwardMenu()->text(), forwardTitle);
  QCOMPARE(delegate->ForwardDock()->text(), forwardTitle);
  QCOMPARE(delegate->DNDMenu()->text(), dndTitle);
  QCOMPARE(delegate->DNDDock()->text(), dndTitle);
  // Setting or cancelling, each item shows its feature's image.
  QVERIFY(showsImage(delegate->ForwardMenu()->icon(), QStringLiteral("ForwardAll16")));
  QVERIFY(showsImage(delegate->DNDMenu()->icon(), QStringLiteral("dnd32")));
  // The menu bar is checked for visibility and the dock for being enabled, since the two show an
  // unusable item differently.
  QCOMPARE(delegate->ForwardMenu()->isVisible(), forwardMenuShown);
  QCOMPARE(delegate->ForwardDock()->isEnabled(), forwardDockEnabled);
  QCOMPARE(delegate->DNDMenu()->isVisible(), dndMenuShown);
  QCOMPARE(delegate->DNDDock()->isEnabled(), dndDockEnabled);
}

void MenusTest::otherDevicesChangeNothing() {
  f->session.setDevice(makeDevice(QStringLiteral("201")));
  start();
  // Created after start(), so the updates of the launch are not counted.
  QSignalSpy updated(delegate.get(), &QVAppDelegate::menusUpdated);
  // Device 305 is not the local 201. It is forwarded to 2001, so if it were taken for the local
  // one the title would turn to "Cancel Forward".
  delegate->DeviceChanged(makeDevice(QStringLiteral("305"), QStringLiteral("2001")));
  QCoreApplication::processEvents();
  QCOMPARE(updated.count(), 0);
  // Without a local device the menus stay as they were.
  f->session.setDevice(nullptr);
  delegate->myDeviceChanged();
  QCoreApplication::processEvents();
  QCOMPARE(updated.count(), 0);
  QCOMPARE(delegate->ForwardMenu()->text(), QStringLiteral("Set Forward All"));
}

// The window features have the same tag in the dock and in the "Open…" menu. Recent and Features
// have no "Open…" item but a top-level menu instead, whose tag differs from their dock tag: 8 and
// 5, 7 and 2.
void MenusTest::featureAvailability_data() {
  QTest::addColumn<QString>("feature");
  QTest::addColumn<int>("dockTag");     // -1: none
  QTest::addColumn<int>("openTag");     // "Open…" item, -1: none
  QTest::addColumn<int>("barTag");      // top-level menu, -1: none
  QTest::newRow("Presence") << "Presence" << 0 << 0 << -1;
  QTest::newRow("Address Book") << "Address Book" << 1 << 1 << -1;
  QTest::newRow("Messaging") << "Messaging" << 2 << 2 << -1;
  QTest::newRow("Call History") << "Call History" << 3 << 3 << -1;
  QTest::newRow("Phone") << "Phone" << 4 << 4 << -1;
  QTest::newRow("Recent") << "Recent" << 8 << -1 << 5;
  QTest::newRow("Features") << "Features" << 7 << -1 << 2;
}

void MenusTest::featureAvailability() {
  QFETCH(QString, feature);
  QFETCH(int, dockTag);
  QFETCH(int, openTag);
  QFETCH(int, barTag);
  f->session.setUnavailable({feature});
  start();
  QVERIFY(!inDock(dockTag));
  // Exactly one item is stashed, so switching off one feature takes nothing else out of the dock.
  QCOMPARE(delegate->dockStash().size(), 1);
  // In the menu bar an unavailable item is hidden but stays in its menu, so it can still be found
  // by tag; the dock's item is really removed.
  if (openTag >= 0) QVERIFY(!itemWithTag(delegate->menus()->openMenu(), openTag)->isVisible());
  if (barTag >= 0) QVERIFY(!delegate->menus()->barItemWithTag(barTag)->isVisible());
  // Every other feature's items are there.
  for (int tag : {0, 1, 2, 3, 4, 7, 8})
    if (tag != dockTag) QVERIFY2(inDock(tag), qPrintable(QString::number(tag)));
}

// The key is the name under which the delegate stashes the removed dock item.
void MenusTest::stashedItemsReturn_data() {
  QTest::addColumn<QString>("feature");
  QTest::addColumn<int>("dockTag");
  QTest::addColumn<QString>("key");
  QTest::newRow("Recent") << "Recent" << 8 << "RecentsDockItem";
  QTest::newRow("Features") << "Features" << 7 << "FeaturesDockItem";
  QTest::newRow("Phone") << "Phone" << 4 << "PhoneWindowDockMenuItem";
}

void MenusTest::stashedItemsReturn() {
  QFETCH(QString, feature);
  QFETCH(int, dockTag);
  QFETCH(QString, key);
  f->session.setUnavailable({feature});
  start();
  QVERIFY(!inDock(dockTag));
  QVERIFY(delegate->dockStash().contains(key));
  // Counted while the item is out, so the return must add exactly one action.
  const int before = dock()->actions().size();
  f->session.setUnavailable({});
  // Changing the fake session alone tells the delegate nothing; this call makes it look at the
  // features again.
  delegate->LanguageUpdate();
  QVERIFY(inDock(dockTag));
  QVERIFY(itemWithTag(dock(), dockTag)->isVisible());
  QCOMPARE(dock()->actions().size(), before + 1);
  // It returns to its own place in the menu's order.
  QList<int> tags;
  // Untagged actions are left out, and so is tag 88, so that only the tagged entries whose order
  // is checked remain.
  for (QAction *a : dock()->actions())
    if (MenuTags::tag(a) >= 0 && MenuTags::tag(a) != 88) tags << MenuTags::tag(a);
  QCOMPARE(tags.mid(0, 2), (QList<int>{8, 7}));
  // The order is read from tag 4 onward. In the Phone row, an item put back at the end instead of
  // in its place would leave mid() with just {4}, which fails.
  QCOMPARE(tags.mid(tags.indexOf(4), 5), (QList<int>{4, 0, 2, 1, 3}));
  if (dockTag == 8) QVERIFY(delegate->menus()->barItemWithTag(5)->isVisible());
  if (dockTag == 7) QVERIFY(delegate->menus()->barItemWithTag(2)->isVisible());
  // Again unavailable: out again, and the stash keeps one item per key.
  f->session.setUnavailable({feature});
  // A second removal must replace the entry under the same key. The stash would otherwise grow
  // with each change of the features.
  delegate->LanguageUpdate();
  QVERIFY(!inDock(dockTag));
  QCOMPARE(delegate->dockStash().size(), 1);
}

void MenusTest::featuresFollowTheLogin() {
  start();
  QVERIFY(inDock(8));
  // The server grants less than was assumed before the login.
  f->session.setUnavailable({QStringLiteral("Recent"), QStringLiteral("Phone")});
  // The login report makes the delegate read the features again, this time as granted by the
  // server.
  delegate->ServerState(QStringLiteral("LOGIN-SUCCEED"));
  // Waited for because the update may be queued. The checks after it do not wait, so the dock and
  // the menu bar have to change in the same pass.
  QTRY_VERIFY(!inDock(8));
  QVERIFY(!inDock(4));
  QVERIFY(!delegate->menus()->barItemWithTag(5)->isVisible());
  QVERIFY(!itemWithTag(delegate->menus()->openMenu(), 4)->isVisible());
}

void MenusTest::rightToLeftAvailabilityMenu() {
  start();
  QMenu *availability = delegate->menus()->menuWithTag(1);
  QCOMPARE(availability->layoutDirection(), Qt::LeftToRight);
  // The language is set for the whole process, and the menu must follow while it exists, without a
  // restart. Hebrew is written from right to left, English from left to right.
  Translations::SetLanguage(QStringLiteral("he"));
  QTRY_COMPARE(availability->layoutDirection(), Qt::RightToLeft);
  // Also puts the language back for the tests that follow.
  Translations::SetLanguage(QStringLiteral("en"));
  QTRY_COMPARE(availability->layoutDirection(), Qt::LeftToRight);
}

void MenusTest::callbacksFromTheSessionThread() {
  f->session.setDevice(makeDevice(QStringLiteral("201")));
  start();
  f->session.setDevice(makeDevice(QStringLiteral("201"), QStringLiteral("2001")));
  // The callbacks are called directly on a second thread. Qt allows menus and actions to be
  // touched on the main thread alone, so the delegate has to pass the work over.
  QThread *worker = QThread::create([this] {
    delegate->DeviceChanged(f->session.localDevice());
    delegate->recentCallsUpdate({QVariantMap{{"Number", "202"}, {"Name", "Maya"}}});
  });
  worker->start();
  // The main thread is blocked here and runs no events. A callback that waited for the main thread
  // to finish its work would not return, and the wait would run out after 5 seconds; the hand-over
  // must be queued.
  QVERIFY(worker->wait(5000));
  delete worker;
  // QTRY runs the event loop, which is where the queued updates are carried out.
  QTRY_COMPARE(delegate->ForwardMenu()->text(), QStringLiteral("Cancel Forward"));
  QTRY_COMPARE(delegate->RecentCallsMenu()->actions().size(), 1);
  // An action belongs to the thread that created it, so this shows that the menu was filled on the
  // main thread and not by the worker.
  for (QAction *a : delegate->RecentCallsMenu()->actions()) QCOMPARE(a->thread(), QCoreApplication::instance()->thread());
}

void MenusTest::availabilityDockItemOnce() {
  f->session.setDevice(makeDevice(QStringLiteral("201")));
  start();
  QAction *bar = delegate->menus()->barItemWithTag(1);
  QTRY_VERIFY(bar->isVisible());
  // Both calls rebuild menus and could add the dock item again; three rounds would leave several
  // if the old one were not found first.
  for (int i = 0; i < 3; ++i) {
    delegate->myDeviceChanged();
    delegate->LanguageUpdate();
  }
  QCoreApplication::processEvents();
  int count = 0;
  for (QAction *a : dock()->actions()) count += MenuTags::tag(a) == 6 ? 1 : 0;
  QCOMPARE(count, 1);
  QAction *item = itemWithTag(dock(), 6);
  // Third place in the dock menu, as positions count from 0.
  QCOMPARE(dock()->actions().indexOf(item), 2);
  QVERIFY(item->menu());
  QVERIFY(!item->menu()->actions().isEmpty());
  QVERIFY(!delegate->menus()->menuWithTag(1)->actions().isEmpty());
  // A chosen availability goes to the session by its name; once it is
  // answered, the other menu's item sends too.
  f->session.answerAvailabilityWith(RequestOutcome::done(nullptr));
  QAction *first = delegate->menus()->menuWithTag(1)->actions().first();
  first->trigger();
  // The name sent is the one kept in the action's data, not its title, which is shown in the
  // user's language.
  QCOMPARE(f->session.availabilities, QStringList{first->data().toString()});
  // While a request is on its way the availability items are disabled, and a disabled action
  // ignores trigger(). Without these two waits the second choice might never be sent.
  QTRY_VERIFY(!PendingRequests::shared()->isPending(MenuRequest::availability()));
  QTRY_VERIFY(item->menu()->actions().first()->isEnabled());
  item->menu()->actions().first()->trigger();
  QCOMPARE(f->session.availabilities.size(), 2);
}

void MenusTest::notLoggedInOffersNothingToSet() {
  f->session.setDevice(makeDevice(QStringLiteral("201")));
  start();
  QAction *bar = delegate->menus()->barItemWithTag(1);
  // Logged in first, so that the later checks see items change from enabled to disabled and do not
  // pass on an empty menu.
  QTRY_VERIFY(bar->isVisible());
  QMenu *availability = delegate->menus()->menuWithTag(1);
  QVERIFY(!availability->actions().isEmpty());
  const QString why = QStringLiteral("Not connected to the telephony server: the server 127.0.0.1 is unreachable");
  f->session.setDown(why);
  // The menus read the connection's state when the device is reported as changed, so the call is
  // needed after each setDown().
  delegate->myDeviceChanged();
  // Disabled, with the reason on hover, instead of offering what would not
  // be sent.
  QTRY_VERIFY(!delegate->DNDMenu()->isEnabled());
  for (QAction *item : {delegate->ForwardMenu(), delegate->ForwardDock(), delegate->DNDMenu(), delegate->DNDDock()}) {
    QVERIFY2(!item->isEnabled(), qPrintable(item->text()));
    QCOMPARE(item->toolTip(), why);
  }
  for (QAction *item : availability->actions()) {
    QVERIFY(!item->isEnabled());
    QCOMPARE(item->toolTip(), why);
  }
  // QMenu does not show the tooltips of its actions unless told to, so the reason set above would
  // stay unseen. Either this menu or the menu that owns the actions has to have them switched on.
  QVERIFY(availability->toolTipsVisible() || !availability->actions().first()->parent() ||
          qobject_cast<QMenu *>(availability->actions().first()->parent())->toolTipsVisible());
  // Logged in again: offered again.
  f->session.setDown(QString());
  delegate->myDeviceChanged();
  QTRY_VERIFY(delegate->DNDMenu()->isEnabled());
  QVERIFY(delegate->ForwardDock()->isEnabled());
  // The old reason must not linger on an item that can be used again.
  QVERIFY(delegate->DNDMenu()->toolTip().isEmpty() || delegate->DNDMenu()->toolTip() != why);
  for (QAction *item : availability->actions()) QVERIFY(item->isEnabled());
}

void MenusTest::availabilityNotSetIsTold() {
  f->session.setDevice(makeDevice(QStringLiteral("201")));
  start();
  QTRY_VERIFY(delegate->menus()->barItemWithTag(1)->isVisible());
  // Counted first, so alerts raised during the launch do not matter; the refusal must add exactly
  // one.
  const int before = int(f->alerts.alerts().size());
  f->session.answerAvailabilityWith(RequestOutcome::refused(QStringLiteral("Availability not allowed"), nullptr));
  delegate->menus()->menuWithTag(1)->actions().first()->trigger();
  // The headline is the application's own translated phrase, while the text below it is the
  // server's reason, passed on unchanged.
  QTRY_COMPARE(int(f->alerts.alerts().size()), before + 1);
  const AlertRequest alert = f->alerts.alerts().last();
  QCOMPARE(alert.messageText, Translations::TranslatePhrase(QStringLiteral("The availability was not set")));
  QCOMPARE(alert.informativeText, QStringLiteral("Availability not allowed"));
  // Done: nothing to tell.
  QTRY_VERIFY(!PendingRequests::shared()->isPending(MenuRequest::availability()));
  // An item still disabled would ignore the trigger, and the last check would then pass although
  // nothing had been sent.
  QTRY_VERIFY(delegate->menus()->menuWithTag(1)->actions().first()->isEnabled());
  f->session.answerAvailabilityWith(RequestOutcome::done(nullptr));
  delegate->menus()->menuWithTag(1)->actions().first()->trigger();
  QCoreApplication::processEvents();
  QCOMPARE(int(f->alerts.alerts().size()), before + 1);
}

void MenusTest::recentCalls() {
  start();
  // The three entries cover a named caller, the "(Unknown)" marker and a map with no name at all.
  // The title is number, space, name; without a name it is the number alone, with no space left
  // behind.
  delegate->recentCallsUpdate({QVariantMap{{"Number", "01632960123"}, {"Name", "Adela Brynmor"}},
                               QVariantMap{{"Number", "202"}, {"Name", "(Unknown)"}},
                               QVariantMap{{"Number", "0800"}}});
  QTRY_COMPARE(delegate->RecentCallsMenu()->actions().size(), 3);
  QCOMPARE(delegate->RecentCallsDock()->actions().size(), 3);
  QStringList titles;
  for (QAction *a : delegate->RecentCallsMenu()->actions()) titles << a->text();
  QCOMPARE(titles, (QStringList{"01632960123 Adela Brynmor", "202 (Unknown)", "0800"}));
  // The second entry reads "202 (Unknown)", but only the number may be dialled.
  delegate->RecentCallsDock()->actions().at(1)->trigger();
  QCOMPARE(f->session.sessionCalls, QStringList{QStringLiteral("202")});
  // A new list replaces the old one in both menus.
  delegate->recentCallsUpdate({QVariantMap{{"Number", "7"}, {"Name", "Seven"}}});
  QTRY_COMPARE(delegate->RecentCallsMenu()->actions().size(), 1);
  QCOMPARE(delegate->RecentCallsDock()->actions().size(), 1);
}

// A switch of language with the Recent menu filled: the caller nobody
// named reads in the new language, in the menu bar's menu and the dock's.
void MenusTest::recentCallsFollowTheLanguage() {
  start();
  // A guard rather than a last line, so that English is restored even when a failed check returns
  // early; the language is shared with the later tests.
  auto english = qScopeGuard([] { Translations::SetLanguage(QStringLiteral("en")); });
  delegate->recentCallsUpdate({QVariantMap{{"Number", "202"}, {"Name", "(Unknown)"}},
                               QVariantMap{{"Number", "01632960123"}, {"Name", "Adela Brynmor"}}});
  QTRY_COMPARE(delegate->RecentCallsMenu()->actions().size(), 2);
  Translations::SetLanguage(QStringLiteral("de"));
  const QString unknown = QStringLiteral("202 (%1)").arg(Translations::TranslatePhrase(QStringLiteral("Unknown")));
  // Compared with the German text itself. If the phrase had no translation and came back as it
  // was, the comparison with the menus alone could pass on "Unknown".
  QCOMPARE(unknown, QStringLiteral("202 (Unbekannt)"));
  for (QMenu *menu : {delegate->RecentCallsMenu(), delegate->RecentCallsDock()}) {
    // The actions are fetched anew on each try, since an update may replace them.
    QTRY_COMPARE(menu->actions().at(0)->text(), unknown);
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("01632960123 Adela Brynmor"));
  }
  // A list that comes after the switch reads the same.
  delegate->recentCallsUpdate({QVariantMap{{"Number", "203"}, {"Name", "(Unknown)"}}});
  QTRY_COMPARE(delegate->RecentCallsMenu()->actions().at(0)->text(), QStringLiteral("203 (Unbekannt)"));
  // The translated title must not change what is dialled: the number still goes out as 203.
  delegate->RecentCallsDock()->actions().at(0)->trigger();
  QCOMPARE(f->session.sessionCalls, QStringList{QStringLiteral("203")});
}

// When the setting is absent or 0, the choice follows the Presence feature: the presence window if
// it is available, else the make-call window. The values 32, 33 and 16 name a window directly, and
// 16 gives the presence window even with the feature unavailable.
void MenusTest::dockClicks_data() {
  QTest::addColumn<QVariant>("dockOpenWindow");  // invalid: absent
  QTest::addColumn<bool>("presenceAvailable");
  QTest::addColumn<int>("expected");  // WindowHandler::Kind
  QTest::newRow("absent, presence") << QVariant() << true << int(WindowHandler::Kind::Presence);
  QTest::newRow("0, no presence") << QVariant(0) << false << int(WindowHandler::Kind::MakeCall);
  QTest::newRow("32") << QVariant(32) << true << int(WindowHandler::Kind::Phone);
  QTest::newRow("33") << QVariant(33) << true << int(WindowHandler::Kind::MakeCall);
  QTest::newRow("16") << QVariant(16) << false << int(WindowHandler::Kind::Presence);
}

void MenusTest::dockClicks() {
  QFETCH(QVariant, dockOpenWindow);
  QFETCH(bool, presenceAvailable);
  QFETCH(int, expected);
  // An invalid value leaves the key unset, which is not the same case as a stored 0.
  if (dockOpenWindow.isValid()) f->defaults.setObject(SettingsKey::DockOpenWindow, dockOpenWindow);
  if (!presenceAvailable) f->session.setUnavailable({QStringLiteral("Presence")});
  start();
  const auto kind = WindowHandler::Kind(expected);

  // A single click shows the previews and opens nothing.
  QCOMPARE(delegate->applicationShouldHandleReopen(false), false);
  QCOMPARE(f->previews.load(), 1);
  QCoreApplication::processEvents();
  QCOMPARE(f->count(kind), 0);
  // 0.5 s later: the window; 0.2 s after that it opens again (the second
  // click was not recorded).
  f->clock.advance(500);
  QCOMPARE(delegate->applicationShouldHandleReopen(false), false);
  f->clock.advance(200);
  delegate->applicationShouldHandleReopen(false);
  QCOMPARE(f->previews.load(), 1);
  // Made once but shown twice: the second opening must reuse the window that the first one
  // created.
  QTRY_COMPARE(f->made.count(kind), 1);
  // The cast holds because the fixture's own factory is in place here, which makes counting
  // windows.
  auto *window = static_cast<CountingWindow *>(WindowHandler::SharedWindowHandler()->controller(kind));
  QTRY_COMPARE(window->shows, 2);
  // 0.8 s after the recorded click it is a single click again.
  f->clock.advance(100);
  // This is what shows that the click at 500 ms was not recorded. Measured from it only 300 ms
  // would have passed, and the window would open again instead of the previews.
  delegate->applicationShouldHandleReopen(false);
  QCOMPARE(f->previews.load(), 2);
}

void MenusTest::helpHiddenWithoutAddress_data() {
  QTest::addColumn<QVariant>("helpURL");
  QTest::addColumn<bool>("shown");
  QTest::newRow("absent") << QVariant() << false;
  QTest::newRow("empty") << QVariant(QString()) << false;
  QTest::newRow("set") << QVariant(QStringLiteral("https://help.example/%@/%@/%@")) << true;
}

void MenusTest::helpHiddenWithoutAddress() {
  QFETCH(QVariant, helpURL);
  QFETCH(bool, shown);
  QVariantMap info{{QStringLiteral("CFBundleName"), QStringLiteral("Orvalle")}};
  // An absent address leaves the key out of the bundle values altogether, while the empty one is
  // stored; both must hide the help items.
  if (helpURL.isValid()) info.insert(QStringLiteral("HelpURL"), helpURL);
  // In place before start(), so that the menus are built with the row's address or without one.
  BundleInfo::setValuesForTesting(info);
  start();
  QCOMPARE(itemWithTag(delegate->menus()->menuWithTag(4), 0)->isVisible(), shown);
  QCOMPARE(itemWithTag(dock(), 5)->isVisible(), shown);
  // The menu bar, the dock and the address itself must agree, so that no help item is shown that
  // would have nowhere to lead.
  QCOMPARE(QVAppDelegate::HelpAddress(QStringLiteral("2003")).isValid(), shown);
}

// Each "%@" takes the next value in turn: topic 2003, language en, version 3.2. Values left over
// are dropped, so a single placeholder gives ".../2003". Other percent codes are copied as they
// are, because the text is not a printf format.
void MenusTest::helpAddressFilledInOrder_data() {
  QTest::addColumn<QString>("format");
  QTest::addColumn<QString>("url");
  QTest::newRow("path") << "https://help.example/%@/%@/%@" << "https://help.example/2003/en/3.2";
  QTest::newRow("query") << "https://help.example/?t=%@&l=%@&v=%@" << "https://help.example/?t=2003&l=en&v=3.2";
  QTest::newRow("printf codes stay text") << "https://help.example/%s%n/%@/%@/%@"
                                          << "https://help.example/%s%n/2003/en/3.2";
  QTest::newRow("fewer placeholders") << "https://help.example/%@" << "https://help.example/2003";
}

void MenusTest::helpAddressFilledInOrder() {
  QFETCH(QString, format);
  QFETCH(QString, url);
  BundleInfo::setValuesForTesting({{QStringLiteral("HelpURL"), format}});
  QCOMPARE(QVAppDelegate::FillTemplate(format, {QStringLiteral("2003"), QStringLiteral("en"), QStringLiteral("3.2")}),
           url);
  // Values are percent-encoded before they go in: "/", "?", "&", "=" and "#" would otherwise
  // change the structure of the address, and "a/b?c&d=#" would become a path, a query and a
  // fragment.
  QCOMPARE(QVAppDelegate::FillTemplate(QStringLiteral("x/%@"), {QStringLiteral("a/b?c&d=#")}),
           QStringLiteral("x/a%2Fb%3Fc%26d%3D%23"));
  start();
  delegate->menus()->GeneralHelpClick();
  const QList<QUrl> opened = f->workspace.opened();
  // The expected count comes from QUrl's own verdict on the row's address: one page for a valid
  // address, none for an invalid one.
  QCOMPARE(opened.size(), QUrl(url).isValid() ? 1 : 0);
}

void MenusTest::helpSearch() {
  start();
  // The search text itself comes back as the one result, and the title for that result is made
  // from it in the next check.
  QCOMPARE(delegate->searchForItemsWithSearchString(QStringLiteral("forward"), 0),
           QStringList{QStringLiteral("forward")});
  QCOMPARE(delegate->localizedTitlesForItem(QStringLiteral("forward")),
           QStringList{QStringLiteral("Search for 'forward' online")});
  // Setting the text is enough to show the result item; no Return is needed.
  delegate->menus()->helpSearchField()->setText(QStringLiteral("forward"));
  QVERIFY(delegate->menus()->helpSearchResult()->isVisible());
  QCOMPARE(delegate->menus()->helpSearchResult()->text(), QStringLiteral("Search for 'forward' online"));
  delegate->menus()->helpSearchResult()->trigger();
  // The whole list is compared, so exactly one page is opened. The search text is not part of the
  // address.
  QCOMPARE(f->workspace.opened(), QList<QUrl>{QUrl(QStringLiteral("https://help.example/2003/en/3.2"))});
}

void MenusTest::windowMenuRefusesItemsWithActions() {
  WindowMenuController menu;
  // The second argument tells whether the item has an action. With true nothing is added and the
  // result is null, so a caller has to check it before use.
  QCOMPARE(menu.insertItemWithTitle(QStringLiteral("Orvalle Window"), true, QString(), 0), nullptr);
  QVERIFY(menu.actions().isEmpty());
  QAction *item = menu.insertItemWithTitle(QStringLiteral("Zoom"), false, QString(), 0);
  QVERIFY(item);
  QCOMPARE(menu.actions(), QList<QAction *>{item});
  QCOMPARE(item->text(), QStringLiteral("Zoom"));
}

void MenusTest::titles() {
  start();
  // The positions include separators and hidden items, so adding anything to the application menu
  // shifts the numbers below.
  const QList<QAction *> app = delegate->menus()->menuWithTag(0)->actions();
  QCOMPARE(app.at(0)->text(), QStringLiteral("About Orvalle"));
  QCOMPARE(app.at(2)->text(), QStringLiteral("Preferences…"));
  QCOMPARE(app.at(8)->text(), QStringLiteral("Quit"));
  // These three stay in the menu but are not shown, which keeps the positions of the items after
  // them.
  for (int hidden : {4, 5, 6}) QVERIFY(!app.at(hidden)->isVisible());
  QCOMPARE(itemWithTag(delegate->menus()->windowMenu(), 0)->text(), QStringLiteral("Open…"));
  QCOMPARE(itemWithTag(delegate->menus()->windowMenu(), 3)->text(), QStringLiteral("Bring All to Front"));
  QCOMPARE(itemWithTag(dock(), 1)->text(), QStringLiteral("Address Book"));
  QCOMPARE(delegate->menus()->dockPreferences->text(), QStringLiteral("Preferences…"));
}

void MenusTest::menuBarOnMainWindows() {
  start();
  // A window with a layout gets the shared menus in a bar of its own.
  QWidget a, b;
  new QVBoxLayout(&a);
  new QVBoxLayout(&b);
  delegate->menus()->installMenuBar(&a);
  delegate->menus()->installMenuBar(&b);
  // Installing twice on the same window must find the first bar and not add another.
  delegate->menus()->installMenuBar(&a);
  auto *barA = a.findChild<QMenuBar *>();
  auto *barB = b.findChild<QMenuBar *>();
  QVERIFY(barA && barB);
  QCOMPARE(a.findChildren<QMenuBar *>().size(), 1);
  // Both bars hold the very same actions, not copies, so a title or state changed once shows in
  // every window.
  QCOMPARE(barA->actions(), barB->actions());
  // actions() counts hidden entries too, so the number does not depend on the login or on Help.
  QCOMPARE(barA->actions().size(), 6);
}

// A main window shows its whole menu bar, logged in (with Availability)
// and with Help: no menu behind the bar's overflow button.
void MenusTest::wholeMenuBarShows_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<bool>("loggedIn");
  QTest::newRow("make-call window") << int(WindowHandler::Kind::MakeCall) << false;
  QTest::newRow("make-call window, logged in") << int(WindowHandler::Kind::MakeCall) << true;
  QTest::newRow("phone window, logged in") << int(WindowHandler::Kind::Phone) << true;
}

void MenusTest::wholeMenuBarShows() {
  QFETCH(int, kind);
  QFETCH(bool, loggedIn);
  // With a help address and, in the logged-in rows, a device, the optional menus Help and
  // Availability are shown too, which is when the bar needs the most room.
  BundleInfo::setValuesForTesting({{QStringLiteral("CFBundleName"), QStringLiteral("Orvalle")},
                                   {QStringLiteral("HelpURL"), QStringLiteral("https://help.example/%@/%@/%@")}});
  if (loggedIn) f->session.setDevice(makeDevice(QStringLiteral("201")));
  start();
  WindowHandler *registry = WindowHandler::SharedWindowHandler();
  // Cleared after the launch and before the window is opened, because the fixture's counting
  // windows would have no real layout to measure.
  registry->setFactory(nullptr);  // the real windows
  if (WindowHandler::Kind(kind) == WindowHandler::Kind::MakeCall)
    registry->OpenMakeCallWindow();
  else
    registry->OpenPhoneWindow();
  QTRY_VERIFY(registry->controller(WindowHandler::Kind(kind)));
  QWidget *window = registry->controller(WindowHandler::Kind(kind));
  QVERIFY(QTest::qWaitForWindowExposed(window));
  auto *bar = window->findChild<QMenuBar *>();
  QVERIFY(bar);
  QVERIFY(itemWithTag(delegate->menus()->menuWithTag(4), 0)->isVisible());  // Help is there
  QTRY_COMPARE(delegate->menus()->barItemWithTag(1)->isVisible(), loggedIn);  // Availability
  // The window has to grow to the bar's full width, and may do so a little after it is shown,
  // hence the waits.
  QTRY_VERIFY(window->width() >= bar->sizeHint().width());
  QTRY_COMPARE(bar->width(), window->width());
  // This is the name Qt gives the button for entries that do not fit. It may not exist at all, so
  // a missing button passes, and the geometry check below does not depend on it.
  const auto *overflow = bar->findChild<QToolButton *>(QStringLiteral("qt_menubar_ext_button"));
  QVERIFY(!overflow || !overflow->isVisible());
  // Each visible entry must lie wholly inside the bar. Hidden ones are skipped, since they take up
  // no room there.
  for (QAction *a : bar->actions())
    if (a->isVisible()) QVERIFY2(bar->rect().contains(bar->actionGeometry(a)), qPrintable(a->text()));
}

QTEST_MAIN(MenusTest)
#include "test_menus.moc"
