#include "app/ConnectCheck.h"

#include <QPointer>
#include <atomic>
#include <cstdio>
#include <optional>
#include <utility>

#include "Translations/Translations.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "app/SplashScreenWindow.h"
#include "app/TelephonySession.h"
#include "app/WindowHandler.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "preferences/LoginPassword.h"
#include "preferences/PreferencesWindow.h"
#include "telephony/SessionStatus.h"
#include "widgets/core/QVAppServices.h"

namespace {
std::atomic<bool> g_splashShown{false};
QPointer<SplashScreenWindow> g_splash;
std::function<void()> g_splashObserver;  // GUI thread

// The login password from a keyring that answered late (GUI thread): the
// next check logs in with it instead of asking the keyring again.
bool g_awaitingKeyring = false;
std::optional<LoginPassword::Reading> g_lateReading;

QString tr_(const char *english) { return Translations::TranslatePhrase(QString::fromUtf8(english)); }

// The login password, or none while the keyring has not answered: the
// session then waits for it (said where the user looks) and the check
// runs again when the answer comes.
// Said on the terminal too: a login that is not sent is no silent one.
void tellNotSent(const QString &why) {
  const QByteArray line = "Orvalle: no login is sent: " + why.toUtf8() + ".\n";
  std::fputs(line.constData(), stderr);
  std::fflush(stderr);
}

std::optional<QString> loginPassword(UserDefaults *defaults) {
  if (g_awaitingKeyring && !g_lateReading) {
    SessionStatus::shared()->waitForKeyring();
    return std::nullopt;
  }
  const LoginPassword::Reading reading =
      g_lateReading ? *std::exchange(g_lateReading, std::nullopt)
                    : LoginPassword::ReadOrAwait(defaults, [](const LoginPassword::Reading &late) {
                        MainQueue::post([late] {
                          g_awaitingKeyring = false;
                          if (!late.failed.isEmpty()) return SessionStatus::shared()->keyringRefused(late.failed);
                          g_lateReading = late;
                          ConnectCheck::DoConnectCheck();
                        });
                      });
  // None kept: asked for on the telephony page, not sent empty.
  if (reading.missing) {
    const QString why = QStringLiteral("no login password is kept");
    SessionStatus::shared()->keyringRefused(why);
    tellNotSent(why);
    PreferencesWindow::SetOpeningReason(
        [] { return tr_("The login password is needed: the keyring keeps none. Enter it, then Save to connect."); });
    WindowHandler::SharedWindowHandler()->OpenPreferencesWindow();
    return std::nullopt;
  }
  if (!reading.failed.isEmpty()) {
    SessionStatus::shared()->keyringRefused(reading.failed);
    tellNotSent(QStringLiteral("the login password could not be read, as ") + reading.failed);
    // Nothing can keep it on this desktop: it is asked for at each start.
    if (reading.noService) {
      PreferencesWindow::SetOpeningReason([] {
        return tr_("No keyring service (Secret Service) runs on this desktop, so the login password is not kept. "
                   "Enter it, then Save to connect; it is used until Orvalle quits.");
      });
      WindowHandler::SharedWindowHandler()->OpenPreferencesWindow();
    }
    return std::nullopt;
  }
  if (!reading.pending) return reading.password;
  g_awaitingKeyring = true;
  SessionStatus::shared()->waitForKeyring();
  tellNotSent(QStringLiteral("the login waits for the keyring to give its password"));
  return std::nullopt;
}
}  // namespace

void ConnectCheck::DoConnectCheck() {
  // Runs on the GUI thread: the password comes from the credential store,
  // which must not be asked from the session's own thread. A check asked
  // for while one waits for the user (the extension prompt) runs after it.
  MainQueue::run([] {
    static bool running = false;
    static bool again = false;
    if (running) {
      again = true;
      return;
    }
    running = true;
    do {
      again = false;
      CheckSettings();
    } while (again);
    running = false;
  });
}

void ConnectCheck::CheckSettings() {
  UserDefaults *defaults = QVAppServices::GetUserDefaults();
  TelephonySession &session = TelephonySession::shared();
  const QString server = defaults->stringForKey(SettingsKey::MainServer);
  const bool tls = defaults->boolForKey(SettingsKey::MainEncryption);
  QString extension = defaults->stringForKey(SettingsKey::MainExtension);
  const QString userName = defaults->stringForKey(SettingsKey::MainUsername);
  Session::SetPacketLogging(defaults->integerForKey(SettingsKey::Logging, 0) != 0);

  bool extensionRefused = false;
  if (extension == QLatin1String("?")) {
    const QString answer = session.requestExtension();
    extensionRefused = answer.trimmed().isEmpty();
    if (answer.isEmpty())
      defaults->removeObjectForKey(SettingsKey::LastExtension);
    else
      defaults->setString(SettingsKey::LastExtension, answer);
    extension = answer;
  }

  // 1 and 2 are the login modes; anything else stored (0, a word, another
  // number) leaves the settings incomplete, and is said as such.
  int loginMode = 1;
  QString loginUnknown;
  if (defaults->hasKey(SettingsKey::LogIn)) {
    const qint64 stored = defaults->integerForKey(SettingsKey::LogIn, 0);
    loginMode = stored == 1 || stored == 2 ? int(stored) : 0;
    if (loginMode == 0) {
      const QVariant value = defaults->objectForKey(SettingsKey::LogIn);
      loginUnknown = value.canConvert<QString>() ? value.toString() : QStringLiteral("?");
    }
  }

  // An empty (or blank) server or extension counts as none.
  if (!server.trimmed().isEmpty() && !extension.trimmed().isEmpty() && loginMode != 0) {
    SessionStartArguments args;
    args.server = server;
    args.userName = userName;
    // Only the user-name-and-password login sends a password, and never
    // one the keyring has not given.
    if (loginMode == 2) {
      const std::optional<QString> password = loginPassword(defaults);
      if (!password) return;
      args.password = *password;
    }
    SessionStatus::shared()->keyringAnswered();
    args.extension = extension;
    args.tls = tls;
    args.loginMode = loginMode;
    session.resetAndStart(args);
    ShowSplashScreen();
  } else {
    // The preferences say why they opened, and the tray what is missing
    // until a session runs.
    // The login with a user name and password needs both before anything
    // is sent; the first run chooses it just after this check.
    const bool passwordLogin = loginMode == 2 || !defaults->hasKey(SettingsKey::Initialised);
    const bool serverAndExtension = !server.trimmed().isEmpty() && !extension.trimmed().isEmpty();
    std::function<QString()> why;
    QString tip;
    if (extensionRefused) {
      why = [] {
        return tr_("No extension was given when asked, so no connection was made. Enter your extension, or keep ? "
                   "to be asked at every connect.");
      };
      tip = tr_("No extension was given");
    } else if (serverAndExtension && !loginUnknown.isNull()) {
      // A settings file written by hand or by another program.
      why = [stored = loginUnknown.left(40)] {
        return tr_("The settings file names a login this version does not know (QVLogIn = “%1”), so no connection "
                   "was made. Choose how to log in, then Save to connect.")
            .arg(stored);
      };
      tip = tr_("The login setting is not understood");
      tellNotSent(QStringLiteral("the settings file names a login this version does not know (QVLogIn = %1)")
                      .arg(loginUnknown.left(40)));
    } else {
      why = [passwordLogin] {
        return passwordLogin ? tr_("Enter the address of the telephony server, your extension, and your user name "
                                   "and password, then Save to connect.")
                             : tr_("Enter the address of the telephony server and your extension, then Save to "
                                   "connect.");
      };
      tip = tr_("Open the preferences to set up the telephony server");
    }
    PreferencesWindow::SetOpeningReason(why);
    SessionStatus::shared()->notStarted(tip);
    WindowHandler::SharedWindowHandler()->OpenPreferencesWindow();
  }
}

void ConnectCheck::ShowSplashScreen() {
  // Test and set at once: two checks at the same moment show one splash.
  if (g_splashShown.exchange(true)) return;
  MainQueue::post([] {
    auto *splash = new SplashScreenWindow();
    splash->setAttribute(Qt::WA_DeleteOnClose);
    g_splash = splash;
    splash->awakeFromNib();
    splash->showWindow();
    splash->raise();
    if (g_splashObserver) g_splashObserver();
  });
}

SplashScreenWindow *ConnectCheck::SplashScreen() { return g_splash.data(); }

void ConnectCheck::setSplashObserver(std::function<void()> observer) { g_splashObserver = std::move(observer); }

void ConnectCheck::resetForTesting() {
  g_awaitingKeyring = false;
  g_lateReading.reset();
  g_splashShown.store(false);
  if (g_splash) delete g_splash.data();
}
