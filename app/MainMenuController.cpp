/*
 * Builds one set of menus and one dock menu in the constructor, and hangs that same set in a menu
 * bar on each window given to installMenuBar. Other code finds the items by tag, by outlet or, in
 * the application menu, by index, so the order and tags made here must stay in step with it. Items
 * that open a window call the shared WindowHandler, while the dock's window items and the forward
 * and do-not-disturb items get no handler here. MenuBarWidth then keeps each window wide enough
 * for its bar.
 */
#include "app/MainMenuController.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QWidgetAction>
#include <algorithm>

#include "app/MenuTags.h"
#include "widgets/NSWindow_AccessoryView.h"
#include "app/QVAppDelegate.h"
#include "app/WindowHandler.h"
#include "app/WindowMenuController.h"

namespace {
// Keeps a window at least as wide as its whole menu bar, so that no menu
// goes behind the bar's overflow button: follows the menus' titles (a
// language switch), the items shown and the window's own layout.
class MenuBarWidth : public QObject {
public:
  // A child of the bar, so it is deleted with it. It filters the events of both objects, because
  // the width needed depends on the bar's items and on the window's layout.
  MenuBarWidth(QWidget *window, QMenuBar *bar) : QObject(bar), window_(window), bar_(bar) {
    bar->installEventFilter(this);
    window->installEventFilter(this);
    apply();
  }
  bool eventFilter(QObject *, QEvent *event) override {
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionChanged:
    case QEvent::ActionRemoved:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutRequest:
      // A burst of events, such as a new title for each menu, leads to one queued apply. The delay
      // matters too: a filter sees an event before its receiver does, so measuring right here
      // could still give the old size.
      if (!pending_) {
        pending_ = true;
        QMetaObject::invokeMethod(this, [this] { apply(); }, Qt::QueuedConnection);
      }
      break;
    default:
      break;
    }
    // False lets the event go on to the bar or the window.
    return false;
  }

private:
  void apply() {
    pending_ = false;
    // An explicit minimum replaces the layout's, so the layout's is kept in it.
    const QLayout *layout = window_->layout();
    // With a layout minimum of 400 and a bar hint of 520 the window's minimum becomes 520. When
    // shorter titles bring the hint down to 350, it goes back to 400, so the window is not held
    // wide by an old language.
    const int need = std::max(layout ? layout->totalMinimumSize().width() : 0, bar_->sizeHint().width());
    if (window_->minimumWidth() != need) window_->setMinimumWidth(need);
  }
  QWidget *window_;
  QMenuBar *bar_;
  bool pending_ = false;
};

QAction *addItem(QMenu *menu, int tag, const QString &title) {
  QAction *a = menu->addAction(title);
  if (tag >= 0) MenuTags::setTag(a, tag);
  return a;
}
}  // namespace

MainMenuController::MainMenuController(QObject *parent) : QObject(parent) {
  using MenuTags::setTag;

  // 0: the application menu, items by index.
  QMenu *app = addMenu(0, QStringLiteral("Orvalle"));
  QAction *about = app->addAction(QStringLiteral("About"));  // 0
  app->addSeparator();                                          // 1
  QAction *preferences = app->addAction(QStringLiteral("Preferences…"));  // 2
  preferences->setShortcut(QKeySequence::Preferences);
  preferences->setMenuRole(QAction::PreferencesRole);
  app->addSeparator();  // 3
  // Hide, Hide Others and Show All mean nothing to a Linux desktop; they
  // keep their places but are never shown.
  for (const char *title : {"Hide", "Hide Others", "Show All"}) app->addAction(QLatin1String(title))->setVisible(false);
  app->addSeparator();                                   // 7
  QAction *quit = app->addAction(QStringLiteral("Quit"));  // 8
  quit->setShortcut(QKeySequence::Quit);
  quit->setMenuRole(QAction::QuitRole);
  connect(about, &QAction::triggered, this, &MainMenuController::AboutClick);
  connect(preferences, &QAction::triggered, this, &MainMenuController::ConfigClick);
  connect(quit, &QAction::triggered, this, &MainMenuController::QuitClick);

  // 1: Availability, filled once the local device is known.
  QMenu *availability = addMenu(1, QStringLiteral("Availability"));
  // The bars share this one action, so hiding it takes the title out of all of them.
  barItemWithTag(1)->setVisible(false);
  Q_UNUSED(availability);

  // 2: Features.
  QMenu *features = addMenu(2, QStringLiteral("Features"));
  ForwardMenu = features->addAction(QStringLiteral("Set Forward All"));
  DNDMenu = features->addAction(QStringLiteral("Set Do Not Disturb"));

  // 3: Window.
  windowMenu_ = new WindowMenuController(QStringLiteral("Window"));
  // Does by hand what addMenu does for the others, as this menu has a class of its own.
  setTag(windowMenu_->menuAction(), 3);
  menus_ << windowMenu_;
  WindowMenu = windowMenu_;
  // The parent is given here because adding a menu to another menu does not make it the owner. The
  // dock's submenus get theirs in the same way.
  openMenu_ = new QMenu(QStringLiteral("Open…"), windowMenu_);
  OpenWindowMenuItem = windowMenu_->addMenu(openMenu_);
  setTag(OpenWindowMenuItem, 0);
  connect(addItem(openMenu_, 0, QStringLiteral("Presence")), &QAction::triggered, this,
          &MainMenuController::PresenceClick);
  connect(addItem(openMenu_, 1, QStringLiteral("Address Book")), &QAction::triggered, this,
          &MainMenuController::AddressBookClick);
  connect(addItem(openMenu_, 2, QStringLiteral("Messaging")), &QAction::triggered, this,
          &MainMenuController::MessagingClick);
  connect(addItem(openMenu_, 3, QStringLiteral("Call History")), &QAction::triggered, this,
          &MainMenuController::CallHistoryClick);
  connect(addItem(openMenu_, 4, QStringLiteral("Phone")), &QAction::triggered, this,
          &MainMenuController::PhoneWindowClick);
  windowMenu_->addSeparator();
  QAction *minimize = addItem(windowMenu_, 1, QStringLiteral("Minimize"));
  minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  connect(minimize, &QAction::triggered, this, &MainMenuController::MinimizeClick);
  connect(addItem(windowMenu_, 2, QStringLiteral("Zoom")), &QAction::triggered, this,
          &MainMenuController::ZoomClick);
  windowMenu_->addSeparator();
  connect(addItem(windowMenu_, 3, QStringLiteral("Bring All to Front")), &QAction::triggered, this,
          &MainMenuController::BringAllToFrontClick);

  // 4: Help, with a search field whose one result opens the help online.
  QMenu *help = addMenu(4, QStringLiteral("Help"));
  auto *searchAction = new QWidgetAction(help);
  helpSearchField_ = new QLineEdit();
  helpSearchField_->setClearButtonEnabled(true);
  helpSearchField_->setMinimumWidth(200);
  // The action now owns the field. A default widget can be in one container at a time, which is
  // enough here because the bars share the one Help menu.
  searchAction->setDefaultWidget(helpSearchField_);
  help->addAction(searchAction);
  helpSearchResult_ = help->addAction(QString());
  helpSearchResult_->setVisible(false);
  connect(helpSearchField_, &QLineEdit::textChanged, this, &MainMenuController::helpSearchChanged);
  // Enter in the field and a click on the result emit the same signal, with the text the field
  // holds at that moment.
  connect(helpSearchField_, &QLineEdit::returnPressed, this,
          [this] { emit helpSearchChosen(helpSearchField_->text()); });
  connect(helpSearchResult_, &QAction::triggered, this, [this] { emit helpSearchChosen(helpSearchField_->text()); });
  help->addSeparator();
  QAction *helpItem = addItem(help, 0, QStringLiteral("Help"));
  helpItem->setShortcut(QKeySequence::HelpContents);
  connect(helpItem, &QAction::triggered, this, &MainMenuController::GeneralHelpClick);
  connect(addItem(help, 1, QStringLiteral("Acknowledgements")), &QAction::triggered, this,
          &MainMenuController::AcknowledgmentsClick);

  // 5: Recent.
  RecentCallsMenu = addMenu(5, QStringLiteral("Recent"));

  // The dock menu. The availability item goes in at index 2 once the local
  // device is known; the indexes the features' items return to count it.
  dockMenu_ = new QMenu();
  RecentCallsDock = new QMenu(QStringLiteral("Recent"), dockMenu_);
  setTag(dockMenu_->addMenu(RecentCallsDock), 8);
  auto *dockFeatures = new QMenu(QStringLiteral("Features"), dockMenu_);
  setTag(dockMenu_->addMenu(dockFeatures), 7);
  ForwardDockItem = addItem(dockFeatures, 0, QStringLiteral("Set Forward All"));
  DNDDockItem = addItem(dockFeatures, 1, QStringLiteral("Set Do Not Disturb"));
  dockMenu_->addSeparator();
  // These five get a tag and no handler: MenuState finds them by the tag and connects them.
  addItem(dockMenu_, 4, QStringLiteral("Phone"));
  addItem(dockMenu_, 0, QStringLiteral("Presence"));
  addItem(dockMenu_, 2, QStringLiteral("Messaging"));
  addItem(dockMenu_, 1, QStringLiteral("Address Book"));
  addItem(dockMenu_, 3, QStringLiteral("Call History"));
  dockMenu_->addSeparator();
  connect(addItem(dockMenu_, 5, QStringLiteral("Help")), &QAction::triggered, this,
          &MainMenuController::GeneralHelpClick);
  dockMenu_->addSeparator();
  dockPreferences = dockMenu_->addAction(QStringLiteral("Preferences…"));
  dockAbout = dockMenu_->addAction(QStringLiteral("About"));
  dockQuit = dockMenu_->addAction(QStringLiteral("Quit"));
  connect(dockPreferences, &QAction::triggered, this, &MainMenuController::ConfigClick);
  connect(dockAbout, &QAction::triggered, this, &MainMenuController::AboutClick);
  connect(dockQuit, &QAction::triggered, this, &MainMenuController::QuitClick);
}

// The menus have no parent, so they are deleted here, and their submenus and own items go with
// them. A menu's action leaves any bar that still shows it when it is destroyed.
MainMenuController::~MainMenuController() {
  qDeleteAll(menus_);
  delete dockMenu_;
}

// The menu gets no parent, since it belongs to no single window. The tag goes on menuAction, the
// item that stands for the menu in a bar, because menuWithTag looks for it there.
QMenu *MainMenuController::addMenu(int tag, const QString &title) {
  auto *menu = new QMenu(title);
  MenuTags::setTag(menu->menuAction(), tag);
  menus_ << menu;
  return menu;
}

// Gives the first match in bar order, or null when no menu has the tag.
QMenu *MainMenuController::menuWithTag(int tag) const {
  for (QMenu *m : menus_)
    if (MenuTags::tag(m->menuAction()) == tag) return m;
  return nullptr;
}

QAction *MainMenuController::barItemWithTag(int tag) const {
  QMenu *m = menuWithTag(tag);
  return m ? m->menuAction() : nullptr;
}

void MainMenuController::installMenuBar(QWidget *window, const QList<QMenu *> &menus) {
  if (!window || !window->layout() || window->layout()->menuBar()) return;
  auto *bar = new QMenuBar(window);
  bar->setObjectName(QStringLiteral("MainMenuBar"));
  // A bar takes up the menu's action without owning the menu, so closing one window leaves the
  // menus intact for the rest.
  for (QMenu *m : menus) bar->addMenu(m);
  window->layout()->setMenuBar(bar);
  // A help button placed before the bar existed moves into its corner.
  if (QWidget *accessory = NSWindow_AccessoryView::titleBarAccessory(window)) {
    bar->setCornerWidget(accessory, Qt::TopRightCorner);
    // Moving a widget to a new parent hides it, so it has to be shown again.
    accessory->show();
  }
  new MenuBarWidth(window, bar);
}

void MainMenuController::AboutClick() { WindowHandler::SharedWindowHandler()->OpenAboutWindow(); }
void MainMenuController::ConfigClick() { WindowHandler::SharedWindowHandler()->OpenPreferencesWindow(); }
void MainMenuController::PresenceClick() { WindowHandler::SharedWindowHandler()->OpenPresenceWindow(); }
void MainMenuController::CallHistoryClick() { WindowHandler::SharedWindowHandler()->OpenCallHistoryWindow(); }
void MainMenuController::PhoneWindowClick() { WindowHandler::SharedWindowHandler()->OpenPhoneWindow(); }
void MainMenuController::AddressBookClick() { WindowHandler::SharedWindowHandler()->OpenAddressBookWindow(); }
void MainMenuController::MessagingClick() { WindowHandler::SharedWindowHandler()->OpenMessageHistoryWindow(); }
void MainMenuController::AcknowledgmentsClick() {
  WindowHandler::SharedWindowHandler()->OpenAcknowledgmentsWindow();
}
void MainMenuController::GeneralHelpClick() { QVAppDelegate::OpenHelp(QStringLiteral("2003")); }
void MainMenuController::QuitClick() { QCoreApplication::quit(); }

// Qt knows the active window among the application's own. With another application in front there
// is none, and nothing happens.
void MainMenuController::MinimizeClick() {
  if (QWidget *w = QApplication::activeWindow()) w->showMinimized();
}

void MainMenuController::ZoomClick() {
  QWidget *w = QApplication::activeWindow();
  if (!w) return;
  if (w->isMaximized())
    w->showNormal();
  else
    w->showMaximized();
}

void MainMenuController::BringAllToFrontClick() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isWindow() && !(w->windowFlags() & Qt::Popup)) w->raise();
}
