#pragma once
// The application delegate: the coordinator. It brings the system up in its
// fixed order, keeps the in-memory log and a few process-wide services,
// answers the hub's callbacks and the help search, and hands each other job
// on: the connect check that (re)starts the session to ConnectCheck (whose
// state is process-wide), and to objects it owns telephone links
// (TelephoneLinkDialler), the first run (FirstRunInstaller), the menu bar
// and the dock menu, the tray icon's menu (MenuState), dock-icon clicks
// (DockIconClicks) and sleep and wake (SleepWakeRelay). Its public names
// stay as they were and forward to them.
//
// Session callbacks arrive on the session's threads; every menu and window
// change they cause runs on the GUI thread.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "ZEZeda/Delegates.h"
#include "app/FirstRunInstaller.h"
#include "app/DockIconClicks.h"
#include "app/LogList.h"
#include "app/SleepWakeRelay.h"
#include "app/TelephoneLinkDialler.h"
#include "widgets/core/QVAppServices.h"

class QAction;
class QMenu;
class MainMenuController;
class MenuState;
class SplashScreenWindow;

// What the application delegate asks of the telephony bridge.
class TelephonyBridge {
public:
  virtual ~TelephonyBridge() = default;
  virtual void ShowPreviewWindows() = 0;
  virtual void HandleMessageReceivedSound() = 0;
};

class QVAppDelegate : public QObject,
                      public MessagesDelegate,
                      public DevicesMonitorDelegate,
                      public LanguageDelegate,
                      public ServerReconnectDelegate,
                      public ServerMonitorDelegate,
                      public LogDelegate,
                      public AppDelegateRelay,
                      public QVAppServices {
  Q_OBJECT
public:
  // A second dock click within this time opens the chosen window.
  static constexpr qint64 DockDoubleClickMs = DockIconClicks::DoubleClickMs;

  explicit QVAppDelegate(QObject *parent = nullptr);
  ~QVAppDelegate() override;

  // The delegate of the running application (the last one made).
  static QVAppDelegate *shared();

  // --- Start-up and shut-down
  void applicationDidFinishLaunching();
  void StartSession();
  void StartHandler();
  void applicationWillTerminate();
  // True once start-up started the session.
  bool startedSession() const { return startedSession_; }

  // --- Connect check: see ConnectCheck. Uses no per-delegate state (the
  // preferences may run it on a delegate of their own). Safe from any thread.
  static void DoConnectCheck();
  static void CheckSettings();
  void ServerReconnect() override;
  static void ShowSplashScreen();
  static SplashScreenWindow *SplashScreen();

  // --- First run: see FirstRunInstaller.
  void CheckInit();
  void QVInit();
  bool CopyAcrossAddressBookBundle();
  bool CopyAcrossSafariExtension();

  // --- Telephone URLs: see TelephoneLinkDialler.
  void handleURLEvent(const QString &url);
  static std::optional<QString> NumberFromTelephoneURL(const QString &url);
  static std::optional<QString> RemovePercentEncoding(const QString &text);
  // URLs the application was started with: dialled once the local device
  // is known (they would find no device yet).
  void handleLaunchURLs(const QStringList &urls);
  static constexpr int LaunchURLTimeoutMs = TelephoneLinkDialler::LaunchURLTimeoutMs;

  // --- Sleep and wake: see SleepWakeRelay.
  void appWillSleep();
  void appWillWake();

  // --- Hub callbacks
  void QVLogToHandler(const QString &type, const QString &text) override;
  void ServerState(const QString &state) override;
  void MessageReceived(const MessagePtr &message) override;
  void MessagesReturned(const QList<MessagePtr> &messages, const QString &identifier) override;
  void DestinationConfirmed(bool ok, const QString &identifier) override;
  void MessagesCleared() override;
  void RefreshAllMessages() override;

  // --- Services (any thread): see QVAppServices.
  void AddItemToLog(const QString &source, const QString &text) override;
  QVariantList GetLog() override;

  // --- Menus (GUI thread unless noted): see MenuState.
  MainMenuController *menus() const;
  QMenu *DockMenuReference() const;
  void LanguageUpdate() override;
  void DockMenuConf(QAction *item, const QString &key, const QString &featureName, int index);
  void EnableAvailabilitiesMenu(bool enable);
  // Any thread.
  void myDeviceChanged() override;
  void DeviceChanged(const DevicePtr &device) override;
  void recentCallsUpdate(const QVariantList &recentCalls) override;
  // A click on the dock icon (a second launch, or a middle click on the
  // tray icon). Always false.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  // Opens the window chosen for the dock icon (presence, or make-call when
  // the server offers no presence).
  void OpenDockWindow();
  QAction *ForwardMenu() const;
  QAction *DNDMenu() const;
  QAction *ForwardDock() const;
  QAction *DNDDock() const;
  QMenu *RecentCallsMenu() const;
  QMenu *RecentCallsDock() const;
  // The stash of dock items taken out while their feature is unavailable.
  QHash<QString, QAction *> dockStash() const;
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

  // --- Help
  QStringList searchForItemsWithSearchString(const QString &searchString, int resultLimit);
  QStringList localizedTitlesForItem(const QString &item);
  void performActionForItem(const QString &item);

  // --- Seams for tests
  using BridgeFactory = std::function<std::unique_ptr<TelephonyBridge>()>;
  void setBridgeFactory(BridgeFactory factory);
  TelephonyBridge *BackgroundEventHandler() const { return bridge_.get(); }
  static void resetProcessStateForTesting();

signals:
  // GUI thread.
  void splashShown();
  void menusUpdated();

private:
  void dockIconClicked();

  LogList logArray;
  std::unique_ptr<MenuState> menuState_;
  std::unique_ptr<TelephonyBridge> bridge_;
  BridgeFactory bridgeFactory_;
  DockIconClicks dockClicks_;
  SleepWakeRelay sleepWake_;
  bool startedSession_ = false;
  bool registered_ = false;
  // Without a tray the icon has nowhere to show: the dock window opens at
  // the first login instead, once.
  bool openedWithoutTray_ = false;
  TelephoneLinkDialler links_;
  FirstRunInstaller installer_;
};
