#pragma once
// The menu layout: the menu bar's menus (shown in a menu bar on each main
// window, the same menus in every one) and the dock menu (the tray icon's
// context menu). Items carry the tags the application finds them by.
//
// Menu bar, top-level tags: 0 application menu (by index: 0 About,
// 2 Preferences…, 4 Hide, 5 Hide Others, 6 Show All, 8 Quit), 1 Availability,
// 2 Features (forward all, do not disturb), 3 Window (tags: 0 "Open…" with
// 0 Presence, 1 Address Book, 2 Messaging, 3 Call History, 4 Phone;
// 1 Minimize, 2 Zoom, 3 Bring All to Front), 4 Help (tag 0 help, 1
// acknowledgements), 5 Recent.
// Dock menu tags: 8 Recent, 7 Features (0 forward all, 1 do not disturb),
// 4 Phone, 0 Presence, 2 Messaging, 1 Address Book, 3 Call History, 5 Help;
// then the tray's own Preferences…, About and Quit.
#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class QLineEdit;
class QMenu;
class QMenuBar;
class QWidget;
class QWidgetAction;
class WindowMenuController;

class MainMenuController : public QObject {
  Q_OBJECT
public:
  explicit MainMenuController(QObject *parent = nullptr);
  ~MainMenuController() override;

  // The menu bar's menus in order.
  QList<QMenu *> menus() const { return menus_; }
  // The top-level menu with the tag, and its item in the bar.
  QMenu *menuWithTag(int tag) const;
  QAction *barItemWithTag(int tag) const;
  QMenu *dockMenu() const { return dockMenu_; }
  WindowMenuController *windowMenu() const { return windowMenu_; }
  QMenu *openMenu() const { return openMenu_; }
  QLineEdit *helpSearchField() const { return helpSearchField_; }
  QAction *helpSearchResult() const { return helpSearchResult_; }

  // Outlets.
  QAction *ForwardMenu = nullptr;
  QAction *DNDMenu = nullptr;
  QMenu *RecentCallsMenu = nullptr;
  QMenu *RecentCallsDock = nullptr;
  QAction *ForwardDockItem = nullptr;  // in the layout's dock Features menu
  QAction *DNDDockItem = nullptr;
  // Outlets nothing reads.
  QObject *popoverController = nullptr;
  QAction *OpenWindowMenuItem = nullptr;
  QMenu *WindowMenu = nullptr;

  // Tray-only items (a Linux desktop has no application menu without a window).
  QAction *dockPreferences = nullptr;
  QAction *dockAbout = nullptr;
  QAction *dockQuit = nullptr;

  // A menu bar holding the shared menus, put at the top of window's layout.
  // Does nothing for a window that has one already or no layout.
  static void installMenuBar(QWidget *window, const QList<QMenu *> &menus);
  void installMenuBar(QWidget *window) const { installMenuBar(window, menus_); }

public slots:
  void AboutClick();
  void ConfigClick();
  void PresenceClick();
  void CallHistoryClick();
  void PhoneWindowClick();
  void AddressBookClick();
  void MessagingClick();
  void AcknowledgmentsClick();
  void GeneralHelpClick();
  void QuitClick();
  void MinimizeClick();
  void ZoomClick();
  void BringAllToFrontClick();

signals:
  void helpSearchChanged(const QString &text);
  void helpSearchChosen(const QString &text);

private:
  QMenu *addMenu(int tag, const QString &title);

  QList<QMenu *> menus_;
  QMenu *dockMenu_ = nullptr;
  WindowMenuController *windowMenu_ = nullptr;
  QMenu *openMenu_ = nullptr;
  QLineEdit *helpSearchField_ = nullptr;
  QAction *helpSearchResult_ = nullptr;
};
