/*
 * Keeps the menus of MainMenuController in step with the language, the available features, the
 * local device and the recent calls. LanguageUpdate sets titles and features and then asks for a
 * device update; changes of the device or of a pending request ask for the same one, which runs
 * applyDeviceToMenus on the main queue. Dock items whose feature goes away wait in dockStash_ and
 * return by rank. Clicks go on to WindowHandler, MenuRequest, DialOutcome or the forward window,
 * and menusUpdated tells listeners that the menus have changed.
 */
#include "app/MenuState.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include "QVClientFramework/Availabilities.h"
#include "Translations/Translations.h"
#include "ZEZeda/SettingsKeys.h"
#include "widgets/core/ImageGenerator.h"
#include "app/MainMenuController.h"
#include "app/MenuTags.h"
#include "app/TelephonySession.h"
#include "app/WindowHandler.h"
#include "app/WindowMenuController.h"
#include "platform/MainQueue.h"
#include "widgets/core/QVAppServices.h"
#include "widgets/core/IsolatedText.h"
#include "presence/AvailabilityMenuBuilder.h"
#include "presence/ForwardLocationWindow.h"
#include "telephony/DialOutcome.h"
#include "telephony/MenuRequest.h"

using MenuTags::itemWithTag;

namespace {

// Where a dock item belongs: a stashed item goes back before the first item
// that belongs after it.
constexpr const char *kDockRank = "dockRank";

// Scales to 22 by 22 whatever the shape of the source. A missing image gives a null icon, which
// applyDeviceToMenus takes as still to be set, so it tries again at the next update.
QIcon menuImage(const QString &name) {
  const QImage image = ImageGenerator::ImageFromFileName(name);
  if (image.isNull()) return {};
  return QIcon(QPixmap::fromImage(image.scaled(22, 22, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}

// Among items ranked 0, 10 and 30, one of rank 20 goes in before the 30. An item with the highest
// rank goes to the end. An item without a rank reads as 0 and so does not stop the search for a
// rank of 0 or more.
void insertByRank(QMenu *menu, QAction *item) {
  const int rank = item->property(kDockRank).toInt();
  for (QAction *a : menu->actions()) {
    if (a->property(kDockRank).toInt() > rank) {
      menu->insertAction(a, item);
      return;
    }
  }
  menu->addAction(item);
}

// Moves the items of a freshly built menu into target (the menu the bars
// show), which then owns the built menu.
void adoptItems(QMenu *target, QMenu *built) {
  target->clear();
  // An item whose parent is the menu it was built in is merely taken out by clear, and lives until
  // that menu is deleted. deleteLater leaves the list of children unchanged while this loop walks
  // it.
  for (QObject *child : target->children())
    if (child->property("builtAvailabilityMenu").toBool()) child->deleteLater();
  // The form of setParent with flags is needed: without them the widget loses its window type, and
  // a menu would no longer be a popup.
  built->setParent(target, built->windowFlags());
  built->setProperty("builtAvailabilityMenu", true);
  // Only target holds the items, so that each choice is told once.
  for (QAction *a : built->actions()) {
    // The loop walks a copy of the list, so taking items out does not disturb it. removeAction
    // does not delete the item.
    built->removeAction(a);
    target->addAction(a);
  }
}

}  // namespace

MenuState::MenuState(QObject *parent) : QObject(parent), menus_(std::make_unique<MainMenuController>()) {
  QMenu *dock = menus_->dockMenu();
  // Ranks follow the layout order while the dock menu is still complete: Recent 0, Features 10,
  // the separator 20, Phone 30 and so on. The steps of ten leave room between neighbours, which
  // the availability item uses with 15. Separators are ranked too, so that a returning item lands
  // on the right side of them.
  int rank = 0;
  for (QAction *a : dock->actions()) {
    a->setProperty(kDockRank, rank);
    rank += 10;
  }
  connectMenuActions();
  // A request of the menus began or ended: their items grey or come back.
  connect(PendingRequests::shared(), &PendingRequests::changed, this, [this] { myDeviceChanged(); });
  // The function holds a bare pointer to the menus and must not outlast them. The destructor takes
  // it back in its body, which runs before menus_ is destroyed.
  WindowHandler::SharedWindowHandler()->setMenuBarInstaller(
      [menus = menus_.get()](QWidget *window) { menus->installMenuBar(window); });
}

MenuState::~MenuState() { WindowHandler::SharedWindowHandler()->setMenuBarInstaller(nullptr); }

// Can run before a device is known; later updates leave an icon that is already set as it is.
void MenuState::showFeatureImages() {
  menus_->ForwardMenu->setIcon(menuImage(QStringLiteral("ForwardAll16")));
  menus_->DNDMenu->setIcon(menuImage(QStringLiteral("dnd32")));
}

// Runs once, from the constructor, while the dock items are all in place to be found by tag. The
// connections belong to the actions, so they still hold when an item has been stashed and put
// back.
void MenuState::connectMenuActions() {
  QMenu *dock = menus_->dockMenu();
  const auto wire = [this, dock](int tag, void (MenuState::*action)()) {
    if (QAction *item = itemWithTag(dock, tag)) connect(item, &QAction::triggered, this, action);
  };
  wire(0, &MenuState::OpenPresenceWindow);
  wire(1, &MenuState::OpenAddressBookWindow);
  wire(2, &MenuState::OpenMessageHistoryWindow);
  wire(3, &MenuState::OpenCallHistoryWindow);
  wire(4, &MenuState::OpenPhoneWindow);
  // The bar's item and the dock's share one handler. It decides between setting and cancelling by
  // the device's state at the click, not by the item's text.
  for (QAction *item : {menus_->ForwardMenu, menus_->ForwardDockItem})
    connect(item, &QAction::triggered, this, &MenuState::SetForward);
  for (QAction *item : {menus_->DNDMenu, menus_->DNDDockItem})
    connect(item, &QAction::triggered, this, &MenuState::SetDND);
}

QMenu *MenuState::DockMenuReference() const { return menus_->dockMenu(); }
QAction *MenuState::ForwardMenu() const { return menus_->ForwardMenu; }
QAction *MenuState::DNDMenu() const { return menus_->DNDMenu; }
QAction *MenuState::ForwardDock() const { return menus_->ForwardDockItem; }
QAction *MenuState::DNDDock() const { return menus_->DNDDockItem; }
QMenu *MenuState::RecentCallsMenu() const { return menus_->RecentCallsMenu; }
QMenu *MenuState::RecentCallsDock() const { return menus_->RecentCallsDock; }

// ---------------------------------------------------------------------------
// Language update

void MenuState::LanguageUpdate() {
  TelephonySession &session = TelephonySession::shared();
  const auto tr = [](const char *english) { return Translations::TranslatePhrase(QString::fromUtf8(english)); };
  const auto camel = [](const char *english) {
    return Translations::TranslatePhrase(QString::fromUtf8(english), true);
  };
  QMenu *dock = DockMenuReference();

  // The application menu.
  if (QMenu *app = menus_->menuWithTag(0)) {
    app->setTitle(QVAppServices::ApplicationName());
    const QList<QAction *> items = app->actions();
    // These items have no tags, so their place in the menu is their name; 1, 3 and 7 are
    // separators. An index past the end is ignored.
    const auto setAt = [&items](int index, const QString &title) {
      if (index < items.size()) items.at(index)->setText(title);
    };
    setAt(0, QStringLiteral("%1 %2").arg(tr("About"), QVAppServices::ApplicationName()));
    setAt(2, tr("Preferences…"));
    setAt(4, tr("Hide"));
    setAt(5, tr("Hide Others"));
    setAt(6, tr("Show All"));
    setAt(8, tr("Quit"));
  }
  menus_->dockAbout->setText(QStringLiteral("%1 %2").arg(tr("About"), QVAppServices::ApplicationName()));
  menus_->dockPreferences->setText(tr("Preferences…"));
  menus_->dockQuit->setText(tr("Quit"));

  // The Window menu.
  WindowMenuController *window = menus_->windowMenu();
  window->setTitle(tr("Window"));
  // Passes over a tag that has no item, as happens in the dock while an item is stashed.
  const auto setTagged = [](QMenu *menu, int tag, const QString &title) {
    if (QAction *a = itemWithTag(menu, tag)) a->setText(title);
  };
  setTagged(window, 0, tr("Open…"));
  setTagged(window, 1, tr("Minimize"));
  setTagged(window, 2, tr("Zoom"));
  setTagged(window, 3, tr("Bring All to Front"));

  // The titles that more than one menu uses.
  const QString availability = camel("Availability");
  const QString presence = camel("Presence");
  const QString addressBook = camel("Address Book");
  const QString callHistory = camel("Call History");
  const QString phone = camel("Phone");
  const QString help = camel("Help");
  const QString recent = camel("Recent");
  const QString features = camel("Features");
  const QString messaging = tr("Messaging");

  // Recent, Presence, Address Book and Call History in the Open menu and the dock menu.
  QMenu *open = menus_->openMenu();
  setTagged(dock, 8, recent);
  menus_->RecentCallsMenu->setTitle(recent);
  setTagged(open, 0, presence);
  setTagged(dock, 0, presence);
  setTagged(open, 1, addressBook);
  setTagged(dock, 1, addressBook);
  setTagged(open, 3, callHistory);
  setTagged(dock, 3, callHistory);

  // The dock items as they are before the features are applied.
  QAction *dockPhone = itemWithTag(dock, 4);
  QAction *dockPresence = itemWithTag(dock, 0);
  QAction *dockMessaging = itemWithTag(dock, 2);
  QAction *dockAddressBook = itemWithTag(dock, 1);
  QAction *dockCallHistory = itemWithTag(dock, 3);
  QAction *dockRecent = itemWithTag(dock, 8);
  QAction *dockFeatures = itemWithTag(dock, 7);

  // Features: the dock item leaves and returns like every other.
  const bool featuresAvailable = session.isMenuAvailable(QStringLiteral("Features"));
  DockMenuConf(dockFeatures, QStringLiteral("FeaturesDockItem"), QStringLiteral("Features"), 1);
  // The bar keeps the menu in place and hides it; taking items out and putting them back is done
  // in the dock alone.
  if (QAction *bar = menus_->barItemWithTag(2)) bar->setVisible(featuresAvailable);
  // Looked up anew, because the call above may have taken Features out or put it back. While it is
  // out the outlets keep their old items, which live on in the stashed submenu.
  if (QAction *item = itemWithTag(dock, 7); item && item->menu()) {
    if (QAction *f = itemWithTag(item->menu(), 0)) menus_->ForwardDockItem = f;
    if (QAction *d = itemWithTag(item->menu(), 1)) menus_->DNDDockItem = d;
  }

  // The dock items leave when their feature is unavailable and return when it is back.
  DockMenuConf(dockPhone, QStringLiteral("PhoneWindowDockMenuItem"), QStringLiteral("Phone"), 4);
  DockMenuConf(dockPresence, QStringLiteral("PresenceWindowDockMenuItem"), QStringLiteral("Presence"), 5);
  DockMenuConf(dockMessaging, QStringLiteral("MessagingWindowDockMenuItem"), QStringLiteral("Messaging"), 6);
  DockMenuConf(dockAddressBook, QStringLiteral("AddressBookWindowDockMenuItem"), QStringLiteral("Address Book"), 7);
  DockMenuConf(dockCallHistory, QStringLiteral("CallHistoryDockMenuItem"), QStringLiteral("Call History"), 8);
  DockMenuConf(dockRecent, QStringLiteral("RecentsDockItem"), QStringLiteral("Recent"), 0);

  // The Open menu shows only the windows whose features are available.
  if (QAction *a = itemWithTag(open, 0)) a->setVisible(session.isMenuAvailable(QStringLiteral("Presence")));
  if (QAction *a = itemWithTag(open, 1)) a->setVisible(session.isMenuAvailable(QStringLiteral("Address Book")));
  if (QAction *a = itemWithTag(open, 3)) a->setVisible(session.isMenuAvailable(QStringLiteral("Call History")));

  // The Availability menu, laid out in the language's direction.
  if (QMenu *a = menus_->menuWithTag(1)) {
    a->setTitle(availability);
    a->setLayoutDirection(Translations::RTLState() ? Qt::RightToLeft : Qt::LeftToRight);
  }

  // The Features menu's title, in the bar and the dock.
  if (QMenu *f = menus_->menuWithTag(2)) f->setTitle(features);
  // Comes after DockMenuConf so that a Features item that has just returned gets its title as
  // well.
  setTagged(dock, 7, features);

  // Recent shows only where it is available.
  const bool recentAvailable = session.isMenuAvailable(QStringLiteral("Recent"));
  if (QAction *r = menus_->barItemWithTag(5)) r->setVisible(recentAvailable);
  if (QAction *r = itemWithTag(dock, 8)) r->setVisible(recentAvailable);

  // Messaging and Phone: titles and whether they show.
  if (QAction *m = itemWithTag(open, 2)) {
    m->setText(messaging);
    setTagged(dock, 2, messaging);
    m->setVisible(session.isMenuAvailable(QStringLiteral("Messaging")));
  }
  if (QAction *p = itemWithTag(open, 4)) {
    p->setText(phone);
    setTagged(dock, 4, phone);
    p->setVisible(session.isMenuAvailable(QStringLiteral("Phone")));
  }

  // Help shows only where a help address is configured.
  QMenu *helpMenu = menus_->menuWithTag(4);
  if (QAction *h = itemWithTag(helpMenu, 0)) {
    h->setText(help);
    helpMenu->setTitle(help);
    setTagged(dock, 5, help);
    const bool hasHelp = QVAppServices::HasHelp();
    h->setVisible(hasHelp);
    if (QAction *d = itemWithTag(dock, 5)) d->setVisible(hasHelp);
    // The result is hidden here but not shown again when help is available, since that alone does
    // not mean that something was searched for.
    if (!hasHelp) menus_->helpSearchResult()->setVisible(false);
    menus_->helpSearchField()->setPlaceholderText(tr("Search"));
    menus_->helpSearchField()->setEnabled(hasHelp);
  }
  setTagged(helpMenu, 1, tr("Acknowledgements"));

  // The recent calls' titles carry words too ("(Unknown)").
  for (QMenu *recentMenu : {RecentCallsDock(), RecentCallsMenu()})
    for (QAction *item : recentMenu->actions())
      if (const QVariant entry = item->property("recentEntry"); entry.isValid())
        item->setText(RecentCallTitle(entry.toMap()));

  // The own device's items (forward, do-not-disturb), then the listeners.
  myDeviceChanged();
  // The device's part is only queued at this point, so listeners hear of the new titles first and
  // may be told again once it has run.
  emit menusUpdated();
}

// An unavailable item leaves the dock and waits under its key; an available one that is absent
// returns from there. Messaging has rank 50, so it returns before Address Book (60) or, if that is
// out too, before Call History (70). Calling this again with nothing changed has no effect.
void MenuState::DockMenuConf(QAction *item, const QString &key, const QString &featureName, int index) {
  Q_UNUSED(index);  // the rank of the item decides where it returns
  QMenu *dock = DockMenuReference();
  const bool available = TelephonySession::shared().isMenuAvailable(featureName);
  const bool inDock = item && dock->actions().contains(item);
  if (available && !inDock) {
    // An item that never left has no entry and nothing is inserted. The entry stays after a return
    // and is overwritten when the item next leaves, hence the check that it is not in the dock
    // already.
    if (QAction *stashed = dockStash_.value(key)) {
      if (!dock->actions().contains(stashed)) insertByRank(dock, stashed);
    }
  } else if (!available && inDock) {
    dockStash_.insert(key, item);
    dock->removeAction(item);
  }
}

// ---------------------------------------------------------------------------
// Local device

void MenuState::DeviceChanged(const DevicePtr &device) {
  // No device still asks for an update, as the menus read the local device from the session and
  // not from this argument.
  if (!device) {
    myDeviceChanged();
    return;
  }
  const DevicePtr local = TelephonySession::shared().localDevice();
  // Compared by ID as well as by pointer, so another object for the same device counts too.
  // Changes of other devices are dropped, since these menus show the local one.
  if (local && (device == local || device->ID() == local->ID())) myDeviceChanged();
}

void MenuState::myDeviceChanged() {
  // The menus show the device as it is when they are updated: a burst of
  // changes needs one update queued, not one each.
  if (menusUpdatePending_.exchange(true)) return;
  // This object may be gone when the queue reaches the task, which then does nothing.
  QPointer<MenuState> self(this);
  MainQueue::post([self] {
    if (!self) return;
    // Cleared before the menus are updated. A change that arrives during the update then queues
    // another one; cleared afterwards, that change would be lost.
    self->menusUpdatePending_ = false;
    self->applyDeviceToMenus();
  });
}

// Works in two passes. The first enables or greys each item by the login state and the pending
// requests, and is the last one when the session is down. The second needs the local device and
// sets titles, visibility and the dock's two feature items by its forward and do-not-disturb
// states.
void MenuState::applyDeviceToMenus() {
  QAction *forwardMenu = menus_->ForwardMenu;
  QAction *forwardDock = menus_->ForwardDockItem;
  QAction *dndMenu = menus_->DNDMenu;
  QAction *dndDock = menus_->DNDDockItem;
  // While the session is not logged in nothing can be set: the items say
  // why instead of offering what would not be sent.
  const QString down = TelephonySession::shared().notLoggedInReason();
  // An item whose request is on its way (from any menu) is greyed too, and
  // says so: a second one would be sent while the first may be done.
  const QList<QAction *> dnd{menus_->DNDMenu, menus_->DNDDockItem};
  const QList<QAction *> forward{menus_->ForwardMenu, menus_->ForwardDockItem};
  for (QAction *item : availabilityAndFeatureItems()) {
    // The list an item is in decides which kind of request to ask about, and an item in neither
    // list is an availability. An empty answer means that none is on its way.
    const QString onItsWay = MenuRequest::onItsWay(dnd.contains(item)       ? MenuRequest::doNotDisturb()
                                                   : forward.contains(item) ? MenuRequest::cancelForward()
                                                                            : MenuRequest::availability());
    // Not being logged in comes first: when a request is pending as well, the tooltip gives the
    // login reason.
    const QString why = down.isEmpty() ? onItsWay : down;
    item->setEnabled(why.isEmpty());
    // Set for free items too, so that an earlier reason does not stay behind.
    item->setToolTip(why);
    // A QMenu does not show its items' tooltips unless told to.
    if (QMenu *menu = qobject_cast<QMenu *>(item->parent())) menu->setToolTipsVisible(true);
  }
  // Titles stay as they were last set. Listeners are still told, because the items above may have
  // been greyed.
  if (!down.isEmpty()) {
    emit menusUpdated();
    return;
  }
  const DevicePtr device = TelephonySession::shared().localDevice();
  if (!device) return;
  emit localDeviceApplied();
  EnableAvailabilitiesMenu(true);
  const auto title = [](const char *english) {
    return Translations::TranslatePhrasePreservedCase(QString::fromUtf8(english));
  };

  // The dock items' enabled state is set once more below, so the pending requests are asked about
  // again. A plain true there would undo the greying done by the loop.
  const bool dndFree = MenuRequest::onItsWay(MenuRequest::doNotDisturb()).isEmpty();
  const bool forwardFree = MenuRequest::onItsWay(MenuRequest::cancelForward()).isEmpty();
  // Upper or lower case makes no difference, and whatever is not OFF, an empty state included,
  // counts as forwarding. Forwarding rules out setting do not disturb: the bar hides that item,
  // while the dock keeps it in place and greys it.
  if (device->ForwardState().toUpper() == QLatin1String("OFF")) {
    forwardMenu->setText(title("Set Forward All"));
    forwardDock->setText(title("Set Forward All"));
    dndMenu->setVisible(true);
    dndDock->setEnabled(dndFree);
  } else {
    forwardMenu->setText(title("Cancel Forward"));
    forwardDock->setText(title("Cancel Forward"));
    dndMenu->setVisible(false);
    dndDock->setEnabled(false);
  }

  // The same rule the other way round. With do not disturb on and forwarding off, the bar offers
  // Cancel Do Not Disturb alone of the two, and the dock shows Set Forward All greyed beside it.
  if (device->DNDState()) {
    dndMenu->setText(title("Cancel Do Not Disturb"));
    dndDock->setText(title("Cancel Do Not Disturb"));
    forwardMenu->setVisible(false);
    forwardDock->setEnabled(false);
  } else {
    dndMenu->setText(title("Set Do Not Disturb"));
    dndDock->setText(title("Set Do Not Disturb"));
    forwardMenu->setVisible(true);
    forwardDock->setEnabled(forwardFree);
  }
  // Each item keeps its feature's image whether it sets or cancels it, as
  // the presence window's forward menu shows them.
  if (forwardMenu->icon().isNull()) forwardMenu->setIcon(menuImage(QStringLiteral("ForwardAll16")));
  if (dndMenu->icon().isNull()) dndMenu->setIcon(menuImage(QStringLiteral("dnd32")));
  emit menusUpdated();
}

// The bar and the dock have separate availability items, so both sets are added. Before
// EnableAvailabilitiesMenu has built them, the list holds just the forward and do-not-disturb
// items.
QList<QAction *> MenuState::availabilityAndFeatureItems() const {
  QList<QAction *> items;
  for (QAction *a : {menus_->ForwardMenu, menus_->ForwardDockItem, menus_->DNDMenu, menus_->DNDDockItem})
    if (a) items << a;
  if (QMenu *bar = menus_->menuWithTag(1)) items += bar->actions();
  if (QAction *dockItem = itemWithTag(DockMenuReference(), 6); dockItem && dockItem->menu())
    items += dockItem->menu()->actions();
  return items;
}

// False changes nothing. The first call with true builds one availability menu for the bar and
// another for the dock; later calls bring their titles into the current language. Tag 6 marks the
// dock's item and 88 the entry after it, and finding either one means that the building is done.
void MenuState::EnableAvailabilitiesMenu(bool enable) {
  if (!enable) return;
  QMenu *dock = DockMenuReference();
  QAction *barItem = menus_->barItemWithTag(1);
  QMenu *barMenu = menus_->menuWithTag(1);
  if (!barItem || !barMenu) return;

  QAction *dockItem = itemWithTag(dock, 6);
  if (!dockItem && !itemWithTag(dock, 88)) {
    barItem->setVisible(true);
    // The items move into the existing menu because the windows' bars already hold its action; a
    // new menu object would not appear in them.
    adoptItems(barMenu, AvailabilityMenuBuilder::Build());
    // This menu stays when its items are replaced, so a repeated connect must not add a second
    // connection, or one choice would be handled twice. The dock's menu is new and needs no such
    // care.
    connect(barMenu, &QMenu::triggered, this, &MenuState::AvailabilityItemClick, Qt::UniqueConnection);
    QMenu *second = AvailabilityMenuBuilder::Build(dock);
    connect(second, &QMenu::triggered, this, &MenuState::AvailabilityItemClick);
    dockItem = new QAction(second->title(), dock);
    dockItem->setMenu(second);
    MenuTags::setTag(dockItem, 6);
    // Between the Features item and the separator that follows it.
    dockItem->setProperty(kDockRank, 15);
    const QList<QAction *> items = dock->actions();
    if (items.size() > 2)
      dock->insertAction(items.at(2), dockItem);
    else
      dock->addAction(dockItem);
    const QList<QAction *> after = dock->actions();
    if (after.size() > 3) MenuTags::setTag(after.at(3), 88);
    return;
  }

  if (dockItem && !dockItem->menu()) {
    QMenu *built = AvailabilityMenuBuilder::Build(dock);
    connect(built, &QMenu::triggered, this, &MenuState::AvailabilityItemClick);
    dockItem->setMenu(built);
  }
  const QString title = Translations::TranslatePhrase(QStringLiteral("Availability"));
  barMenu->setTitle(title);
  if (dockItem) dockItem->setText(title);
  const QMap<QString, QVariantMap> table = Availabilities::GetAvailabilities();
  QList<QAction *> items = barMenu->actions();
  if (dockItem && dockItem->menu()) items += dockItem->menu()->actions();
  for (QAction *item : std::as_const(items)) {
    const QString name = AvailabilityMenuBuilder::AvailabilityName(item);
    // An item whose name the table does not hold keeps its text.
    if (!table.contains(name)) continue;
    item->setText(Translations::TranslatePhrase(table.value(name).value(QStringLiteral("Phrase")).toString()));
  }
  barItem->setVisible(true);
}

// ---------------------------------------------------------------------------
// Recent calls

QString MenuState::RecentCallTitle(const QVariantMap &entry) {
  const QString number = entry.value(QStringLiteral("Number")).toString();
  QString name = entry.value(QStringLiteral("Name")).toString();
  // A caller nobody could name reads in the user's language.
  if (name == QLatin1String("(Unknown)"))
    name = QStringLiteral("(%1)").arg(Translations::TranslatePhrase(QStringLiteral("Unknown")));
  const QString shown = IsolatedText::Number(number);
  // Number 2001 with the name Reception reads as the number followed by Reception, and an empty
  // name leaves the number alone. Both go in with one arg call, so a "%1" inside a name is not
  // taken for a placeholder.
  return name.isEmpty() ? shown : QStringLiteral("%1 %2").arg(shown, name);
}

void MenuState::recentCallsUpdate(const QVariantList &recentCalls) {
  QPointer<MenuState> self(this);
  // The task holds its own copy of the list, so the caller's may change or go away before the
  // queue gets to it.
  MainQueue::post([self, recentCalls] {
    if (!self) return;
    QMenu *dock = self->RecentCallsDock();
    QMenu *menu = self->RecentCallsMenu();
    // Both menus are filled anew each time, so an empty list leaves them empty. Clearing deletes
    // the old items, which their menu owns, together with their connections.
    dock->clear();
    menu->clear();
    for (const QVariant &v : recentCalls) {
      const QVariantMap entry = v.toMap();
      const QString number = entry.value(QStringLiteral("Number")).toString();
      const QString title = RecentCallTitle(entry);
      for (QMenu *target : {dock, menu}) {
        QAction *item = target->addAction(title);
        item->setData(number);
        // The whole entry is kept so that LanguageUpdate can make the title again in another
        // language. The number stored above is what a click dials, free of anything the title
        // adds.
        item->setProperty("recentEntry", entry);
        connect(item, &QAction::triggered, self.data(), [self, item] {
          if (self) self->RecentCallItemClick(item);
        });
      }
    }
    emit self->menusUpdated();
  });
}

// ---------------------------------------------------------------------------
// Actions

void MenuState::OpenPresenceWindow() { WindowHandler::SharedWindowHandler()->OpenPresenceWindow(); }
void MenuState::OpenAddressBookWindow() { WindowHandler::SharedWindowHandler()->OpenAddressBookWindow(); }
void MenuState::OpenMessageHistoryWindow() { WindowHandler::SharedWindowHandler()->OpenMessageHistoryWindow(); }
void MenuState::OpenCallHistoryWindow() { WindowHandler::SharedWindowHandler()->OpenCallHistoryWindow(); }
void MenuState::OpenPhoneWindow() { WindowHandler::SharedWindowHandler()->OpenPhoneWindow(); }

// Setting needs a destination, so it opens a window to ask for one; cancelling needs none and is
// requested at once. The state is read from the device at the click, because the menus are updated
// through the queue and may lag behind it.
void MenuState::SetForward() {
  const DevicePtr device = TelephonySession::shared().localDevice();
  if (!device) return;
  if (device->ForwardState().toUpper() == QLatin1String("OFF")) {
    auto *window = new ForwardLocationWindow();
    // Nothing here deletes the window, so it does that itself on closing.
    window->setAttribute(Qt::WA_DeleteOnClose);
    ForwardWindow = window;
    window->awakeFromNib();
    window->showWindow();
  } else {
    MenuRequest::cancelForward(device, QStringLiteral("OFF"));
  }
}

void MenuState::SetDND() {
  const DevicePtr device = TelephonySession::shared().localDevice();
  if (!device) return;
  // Asks for the opposite of the state at the click. The titles are left alone here and follow
  // with the next device update.
  MenuRequest::setDoNotDisturb(device, !device->DNDState());
}

void MenuState::AvailabilityItemClick(QAction *item) {
  const QString name = AvailabilityMenuBuilder::AvailabilityName(item);
  // Choices from the bar and from the dock both arrive here, and an item without an availability
  // name is ignored. MenuRequest is given the sending as a function, and the done handler it
  // supplies goes on to the session.
  if (!name.isEmpty())
    MenuRequest::setAvailability(name, [](const QString &chosen, OutcomeHandler done) {
      TelephonySession::shared().availabilityItemClick(chosen, std::move(done));
    });
}

void MenuState::RecentCallItemClick(QAction *item) {
  const QString number = item ? item->data().toString() : QString();
  // A call without a number still has its item in the menu, but a click on it dials nothing.
  if (number.isEmpty()) return;
  DialOutcome::dialWithAlert(QStringLiteral("recent menu"), number, [](const QString &n, OutcomeHandler done) {
    TelephonySession::shared().makeCall(n, std::move(done));
  });
}
