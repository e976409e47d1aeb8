#pragma once
// The state of the menu bar and the dock menu (the tray icon's menu): keeps
// them in step with the language, the features the server grants, the local
// device's forward and do-not-disturb state, the availabilities and the
// recent calls, and carries out their items. Owns the menu layout and the
// dock items taken out while their feature is unavailable.
//
// Menus change on the GUI thread only; myDeviceChanged(), DeviceChanged()
// and recentCallsUpdate() may be called from any thread.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <memory>

#include "ZEZeda/Model.h"

class QAction;
class QMenu;
class ForwardLocationWindow;
class MainMenuController;

class MenuState : public QObject {
  Q_OBJECT
public:
  explicit MenuState(QObject *parent = nullptr);
  ~MenuState() override;

  MainMenuController *menus() const { return menus_.get(); }
  QMenu *DockMenuReference() const;
  QAction *ForwardMenu() const;
  QAction *DNDMenu() const;
  QAction *ForwardDock() const;
  QAction *DNDDock() const;
  QMenu *RecentCallsMenu() const;
  QMenu *RecentCallsDock() const;
  // The stash of dock items taken out while their feature is unavailable.
  QHash<QString, QAction *> dockStash() const { return dockStash_; }
  void clearDockStash() { dockStash_.clear(); }

  // The menu bar's forward and do-not-disturb images.
  void showFeatureImages();
  // Titles and the features' items in the current language.
  void LanguageUpdate();
  void DockMenuConf(QAction *item, const QString &key, const QString &featureName, int index);
  void EnableAvailabilitiesMenu(bool enable);
  // Any thread.
  void myDeviceChanged();
  void DeviceChanged(const DevicePtr &device);
  void recentCallsUpdate(const QVariantList &recentCalls);
  static QString RecentCallTitle(const QVariantMap &entry);

  // --- Actions of the menu items
  void OpenPresenceWindow();
  void OpenAddressBookWindow();
  void OpenMessageHistoryWindow();
  void OpenCallHistoryWindow();
  void OpenPhoneWindow();
  void SetForward();
  void SetDND();
  void AvailabilityItemClick(QAction *item);
  void RecentCallItemClick(QAction *item);

signals:
  // GUI thread.
  void menusUpdated();
  // The menus show a logged-in local device (GUI thread).
  void localDeviceApplied();

private:
  void connectMenuActions();
  void applyDeviceToMenus();
  // The availability, forward and do-not-disturb items of the bars and the dock.
  QList<QAction *> availabilityAndFeatureItems() const;

  std::unique_ptr<MainMenuController> menus_;
  QHash<QString, QAction *> dockStash_;
  QPointer<ForwardLocationWindow> ForwardWindow;
  std::atomic<bool> menusUpdatePending_{false};  // one menu update queued at most
};
