#include "app/QVAppDelegate.h"

#include <QApplication>
#include <QInputDialog>
#include <QPointer>
#include <cstdio>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "app/ConnectCheck.h"
#include "app/LogList.h"
#include "app/MainMenuController.h"
#include "app/MenuState.h"
#include "app/QVApplication.h"
#include "telephony/QVBackgroundHandler.h"
#include "telephony/SessionStatus.h"
#include "app/SplashScreenWindow.h"
#include "app/TelephonySession.h"
#include "app/WindowHandler.h"
#include "browser/QVWebSockets.h"
#include "calls/PreviewWindowHandler.h"
#include "contacts/CallHistoryRecent.h"
#include "messaging/ChatHandler.h"
#include "preferences/PreferencesHooks.h"
#include "messaging/MessagingHandler.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/StatusItem.h"
#include "platform/SystemLog.h"
#include "platform/UrlSchemeRegistrar.h"
#include "platform/UsageReporter.h"
#include "platform/UserDefaults.h"
#include "widgets/core/LanguageDirection.h"

namespace {

QPointer<QVAppDelegate> g_delegate;

// The production bridge.
class BackgroundHandlerBridge : public TelephonyBridge {
public:
  void ShowPreviewWindows() override { handler_.ShowPreviewWindows(); }
  void HandleMessageReceivedSound() override { handler_.HandleMessageReceivedSound(); }

private:
  QVBackgroundHandler handler_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction

QVAppDelegate::QVAppDelegate(QObject *parent) : QObject(parent) {
  g_delegate = this;
  // The services and the registry the windows reach from below.
  setAppBaseVersionSource([] { return TelephonySession::shared().appBaseVersion(); });
  WindowOpener::Install(WindowHandler::SharedWindowHandler());
  PreferencesHooks::SetConnectCheck([] { QVAppDelegate::DoConnectCheck(); });
  ConnectCheck::setSplashObserver([] {
    if (QVAppDelegate *d = shared()) emit d->splashShown();
  });
  menuState_ = std::make_unique<MenuState>();
  connect(menuState_.get(), &MenuState::menusUpdated, this, &QVAppDelegate::menusUpdated);
  connect(menuState_.get(), &MenuState::localDeviceApplied, this, [this] { links_.dialPending(); });
}

QVAppDelegate::~QVAppDelegate() {
  BackgroundHandler *hub = BackgroundHandler::SharedHandler();
  if (registered_) {
    hub->RemoveLanguageDelegate(this);
    hub->RemoveMessageDelegate(this);
    hub->RemoveDevicesMonitorDelegate(this);
    hub->RemoveServerMonitorDelegate(this);
    hub->SetServerReconnectDelegate(nullptr);
    hub->AddQVAppDelegate(nullptr);
  }
  hub->SetLogDelegate(nullptr);
  menuState_.reset();
  bridge_.reset();
}

QVAppDelegate *QVAppDelegate::shared() { return g_delegate.data(); }

void QVAppDelegate::setBridgeFactory(BridgeFactory factory) { bridgeFactory_ = std::move(factory); }

void QVAppDelegate::resetProcessStateForTesting() {
  ConnectCheck::resetForTesting();
  resetServicesForTesting();
}

// ---------------------------------------------------------------------------
// Start-up

void QVAppDelegate::applicationDidFinishLaunching() {
  // Usage and crash reporting, with the secret from configuration.
  QString secret = qEnvironmentVariable("ORVALLE_USAGE_REPORTING_SECRET");
  if (secret.isEmpty()) secret = BundleInfo::value(QStringLiteral("UsageReportingSecret"));
  UsageReporter::start(secret, {QStringLiteral("Analytics"), QStringLiteral("Crashes")});

  // The dock stash starts empty.
  menuState_->clearDockStash();

  // The browser bridge's server.
  QVWebSockets::SharedHandler();

  // The hub: branding, the shared session, the settings store, the log.
  BackgroundHandler *hub = BackgroundHandler::SharedHandler();
  hub->AddBrandingDelegate(&BrandConfig::Shared());
  Session::SharedSession();
  HandUserDefaultsToHub();
  hub->SetLogDelegate(this);
  // Server-state changes are also told on the terminal.
  hub->AddServerMonitorDelegate(this);
  // Whether the session is logged in, and why not, from the first state on.
  connect(SessionStatus::shared(), &SessionStatus::changed, this, [this] { myDeviceChanged(); });
  registered_ = true;

  // "?" as the extension: the session asks the user for one at connect.
  Session::SetExtensionProvider([] {
    if (!MainQueue::isMainThread() || !qobject_cast<QApplication *>(QCoreApplication::instance())) return QString();
    bool ok = false;
    const QString answer = QInputDialog::getText(
        nullptr, Translations::TranslatePhrase(QStringLiteral("Extension")),
        Translations::TranslatePhrase(QStringLiteral("Extension")), QLineEdit::Normal, QString(), &ok);
    return ok ? answer.trimmed() : QString();
  });

  // The Help menu's search.
  connect(menus(), &MainMenuController::helpSearchChanged, this, [this](const QString &text) {
    QAction *result = menus()->helpSearchResult();
    const QStringList items = text.isEmpty() ? QStringList() : searchForItemsWithSearchString(text, 1);
    result->setVisible(!items.isEmpty() && HasHelp());
    if (!items.isEmpty()) result->setText(localizedTitlesForItem(items.first()).value(0));
  });
  connect(menus(), &MainMenuController::helpSearchChosen, this, [this](const QString &text) {
    if (!text.isEmpty()) performActionForItem(text);
  });

  // The hub's registrations; the layout direction first, so that every
  // window a switch retranslates is already mirrored.
  LanguageDirection::install();
  hub->AddLanguageDelegate(this);
  hub->SetServerReconnectDelegate(this);
  hub->AddMessageDelegate(this);
  hub->AddDevicesMonitorDelegate(this);
  hub->AddQVAppDelegate(this);

  // The icon bundle.
  loadBundles();

  // The menu bar's forward and do-not-disturb images.
  menuState_->showFeatureImages();

  // The recent-calls list, kept for the whole run.
  CallHistoryRecent::SharedHandler();

  // The menus in the current language.
  LanguageUpdate();

  // The session, its handlers and the connect check.
  StartSession();
}

void QVAppDelegate::StartSession() {
  startedSession_ = true;
  ChatHandler::sharedHandler();
  PreviewWindowHandler::InstallIntoBridge();
  MessagingHandler::sharedHandler();  // no early message goes unannounced
  StartHandler();
  DoConnectCheck();
  CheckInit();
  if (auto *app = QVApplication::instance()) app->installURLHandler(this);
  installer_.installDesktopIcon();
  for (const QString &scheme : TelephoneLinkDialler::Schemes())
    UrlSchemeRegistrar::shared().registerDefaultHandler(scheme);
  sleepWake_.start();
}

void QVAppDelegate::StartHandler() {
  bridge_.reset();
  bridge_ = bridgeFactory_ ? bridgeFactory_() : std::make_unique<BackgroundHandlerBridge>();
  // The dock menu is the tray icon's menu; a middle click stands for a
  // click on the dock icon.
  if (StatusItem *item = StatusItem::shared()) {
    item->setMenu(DockMenuReference());
    connect(item, &StatusItem::middleClicked, this, &QVAppDelegate::dockIconClicked, Qt::UniqueConnection);
  }
}

void QVAppDelegate::dockIconClicked() { applicationShouldHandleReopen(false); }

void QVAppDelegate::applicationWillTerminate() {
  TelephonySession::shared().closeSocket();
  // Nothing the user changed is lost at shut-down.
  if (UserDefaults *defaults = GetUserDefaults()) defaults->synchronize();
}

// The forwarders below keep the names the delegate is known by (windows,
// tests and the menus call them); the work is in the objects it owns:
// ConnectCheck, FirstRunInstaller, TelephoneLinkDialler, SleepWakeRelay,
// MenuState and DockIconClicks.

// ---------------------------------------------------------------------------
// Connect check

void QVAppDelegate::DoConnectCheck() { ConnectCheck::DoConnectCheck(); }

void QVAppDelegate::ServerReconnect() { DoConnectCheck(); }

void QVAppDelegate::CheckSettings() { ConnectCheck::CheckSettings(); }

void QVAppDelegate::ShowSplashScreen() { ConnectCheck::ShowSplashScreen(); }

SplashScreenWindow *QVAppDelegate::SplashScreen() { return ConnectCheck::SplashScreen(); }

// ---------------------------------------------------------------------------
// First run

void QVAppDelegate::CheckInit() { installer_.CheckInit(); }

void QVAppDelegate::QVInit() { installer_.QVInit(); }

bool QVAppDelegate::CopyAcrossAddressBookBundle() { return installer_.CopyAcrossAddressBookBundle(); }

bool QVAppDelegate::CopyAcrossSafariExtension() { return installer_.CopyAcrossSafariExtension(); }

// ---------------------------------------------------------------------------
// Telephone URLs

std::optional<QString> QVAppDelegate::RemovePercentEncoding(const QString &text) {
  return TelephoneLinkDialler::RemovePercentEncoding(text);
}

std::optional<QString> QVAppDelegate::NumberFromTelephoneURL(const QString &url) {
  return TelephoneLinkDialler::NumberFromTelephoneURL(url);
}

void QVAppDelegate::handleURLEvent(const QString &url) { links_.dial(url); }

void QVAppDelegate::handleLaunchURLs(const QStringList &urls) { links_.dialWhenDeviceKnown(urls); }

// ---------------------------------------------------------------------------
// Sleep, log, messages, server state

void QVAppDelegate::appWillSleep() { SleepWakeRelay::appWillSleep(); }

void QVAppDelegate::appWillWake() { SleepWakeRelay::appWillWake(); }

void QVAppDelegate::QVLogToHandler(const QString &type, const QString &text) {
  // Lines may carry the server's own text: escaped before they reach a
  // terminal or a log. Why the session dropped or failed is wanted where
  // the user looks (the log page, the terminal), not only in the system
  // log, which many desktops do not keep.
  // Cut as the in-memory log cuts it: a server's 10 MB name is no line for
  // a terminal or the system log either.
  const QString line = LogList::bounded(GeneralHelpers::PrintableForLog(text));
  if (type == QLatin1String("USER_LOG")) SystemLog::shared().write(line);
  AddItemToLog(QStringLiteral("Telephony"), line);
  const QByteArray terminal = "session: " + line.toUtf8() + '\n';
  std::fputs(terminal.constData(), stderr);
  std::fflush(stderr);
}

void QVAppDelegate::ServerState(const QString &state) {
  const QByteArray line = "server state: " + state.toUtf8() + '\n';
  std::fputs(line.constData(), stderr);
  std::fflush(stderr);
  // The features the server grants are known from the login on.
  if (state == ServerStates::LoginSucceed) {
    QPointer<QVAppDelegate> self(this);
    MainQueue::post([self] {
      if (!self) return;
      self->LanguageUpdate();
      // A desktop without a tray (a bare window manager, some desktops by
      // default) would show nothing at all once logged in.
      StatusItem *tray = StatusItem::shared();
      if (!self->openedWithoutTray_ && !(tray && tray->isAvailable())) {
        self->openedWithoutTray_ = true;
        self->OpenDockWindow();
      }
    });
  }
}

void QVAppDelegate::MessageReceived(const MessagePtr &) {
  if (bridge_) bridge_->HandleMessageReceivedSound();
}

void QVAppDelegate::MessagesReturned(const QList<MessagePtr> &, const QString &) {}
void QVAppDelegate::DestinationConfirmed(bool, const QString &) {}
void QVAppDelegate::MessagesCleared() {}
void QVAppDelegate::RefreshAllMessages() {}

void QVAppDelegate::AddItemToLog(const QString &source, const QString &text) { logArray.add(source, text); }

QVariantList QVAppDelegate::GetLog() { return logArray.entries(); }

// ---------------------------------------------------------------------------
// Menus

MainMenuController *QVAppDelegate::menus() const { return menuState_->menus(); }
QMenu *QVAppDelegate::DockMenuReference() const { return menuState_->DockMenuReference(); }
QAction *QVAppDelegate::ForwardMenu() const { return menuState_->ForwardMenu(); }
QAction *QVAppDelegate::DNDMenu() const { return menuState_->DNDMenu(); }
QAction *QVAppDelegate::ForwardDock() const { return menuState_->ForwardDock(); }
QAction *QVAppDelegate::DNDDock() const { return menuState_->DNDDock(); }
QMenu *QVAppDelegate::RecentCallsMenu() const { return menuState_->RecentCallsMenu(); }
QMenu *QVAppDelegate::RecentCallsDock() const { return menuState_->RecentCallsDock(); }
QHash<QString, QAction *> QVAppDelegate::dockStash() const { return menuState_->dockStash(); }
QString QVAppDelegate::RecentCallTitle(const QVariantMap &entry) { return MenuState::RecentCallTitle(entry); }

void QVAppDelegate::LanguageUpdate() { menuState_->LanguageUpdate(); }
void QVAppDelegate::DockMenuConf(QAction *item, const QString &key, const QString &featureName, int index) {
  menuState_->DockMenuConf(item, key, featureName, index);
}
void QVAppDelegate::EnableAvailabilitiesMenu(bool enable) { menuState_->EnableAvailabilitiesMenu(enable); }
void QVAppDelegate::myDeviceChanged() { menuState_->myDeviceChanged(); }
void QVAppDelegate::DeviceChanged(const DevicePtr &device) { menuState_->DeviceChanged(device); }
void QVAppDelegate::recentCallsUpdate(const QVariantList &recentCalls) { menuState_->recentCallsUpdate(recentCalls); }

void QVAppDelegate::OpenPresenceWindow() { menuState_->OpenPresenceWindow(); }
void QVAppDelegate::OpenAddressBookWindow() { menuState_->OpenAddressBookWindow(); }
void QVAppDelegate::OpenMessageHistoryWindow() { menuState_->OpenMessageHistoryWindow(); }
void QVAppDelegate::OpenCallHistoryWindow() { menuState_->OpenCallHistoryWindow(); }
void QVAppDelegate::OpenPhoneWindow() { menuState_->OpenPhoneWindow(); }
void QVAppDelegate::SetForward() { menuState_->SetForward(); }
void QVAppDelegate::SetDND() { menuState_->SetDND(); }
void QVAppDelegate::AvailabilityItemClick(QAction *item) { menuState_->AvailabilityItemClick(item); }
void QVAppDelegate::RecentCallItemClick(QAction *item) { menuState_->RecentCallItemClick(item); }

// ---------------------------------------------------------------------------
// Dock icon

bool QVAppDelegate::applicationShouldHandleReopen(bool) {
  if (dockClicks_.clickIsDouble(Clock::shared().monotonicMs()))
    OpenDockWindow();
  else if (bridge_)
    bridge_->ShowPreviewWindows();
  return false;
}

void QVAppDelegate::OpenDockWindow() {
  int kind = int(GetUserDefaults()->integerForKey(SettingsKey::DockOpenWindow, 0));
  if (kind == 0)
    kind = TelephonySession::shared().isMenuAvailable(QStringLiteral("Presence")) ? WindowHandler::PresenceWindowKind
                                                                                    : WindowHandler::MakeCallWindowKind;
  WindowHandler::SharedWindowHandler()->OpenCustomWindow(kind);
}

// ---------------------------------------------------------------------------
// Help

QStringList QVAppDelegate::searchForItemsWithSearchString(const QString &searchString, int) { return {searchString}; }

QStringList QVAppDelegate::localizedTitlesForItem(const QString &item) {
  return {QStringLiteral("Search for '%1' online").arg(item)};
}

void QVAppDelegate::performActionForItem(const QString &) { OpenHelp(QStringLiteral("2003")); }
