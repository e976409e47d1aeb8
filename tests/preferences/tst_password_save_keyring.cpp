// A Save of a changed login password in the preferences window, on the ways
// a desktop's keyring does not keep it: its unlock prompt is dismissed, it
// refuses the write, or no keyring service runs at all. Refused or
// dismissed: the window stays open with what was typed and says why,
// nothing is saved or restarted, and no login reaches the server (neither
// with the typed password nor with the one kept before). No keyring: the
// typed password logs in for this run, the window says it is not kept and
// will be asked at the next start, and no window or tooltip shows bus
// words. The keyring is the scripted Secret Service on a bus of the test's
// own where nothing is started on demand; the server is the simulator.
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "PrefsFixture.h"
#include "ZEZeda/SettingsKeys.h"
#include "app/ConnectCheck.h"
#include "app/QVAppDelegate.h"
#include "app/WindowHandler.h"
#include "platform/MainQueue.h"
#include "preferences/LoginPassword.h"
#include "preferences/PreferencesTelephony.h"
#include "preferences/PreferencesWindow.h"
#include "telephony/QVBackgroundHandler.h"
#include "telephony/SessionStatus.h"
#include "telsim/TelSimServer.h"
#include "tests/common/FakeSecretService.h"
#include "tests/common/RequireService.h"

using namespace PrefsFixture;

namespace {
enum class Keyring { Dismissed, Refused, Missing };
const QString kUser = QStringLiteral("quinn");
const QString kKept = QStringLiteral("old-Quinn-555-0142");
const QString kTyped = QStringLiteral("new-Quinn-555-0143");
constexpr int kWait = 30000;

// The simulator takes both passwords: whatever login is sent succeeds, so
// a login that should not have been made shows.
QJsonObject scenario() {
  QString error;
  QJsonObject s = TelSim::readScenarioFile(
      qEnvironmentVariable("ORVALLE_SOURCE_DIR") + QStringLiteral("/tools/telsim/scenarios/demo.json"), &error);
  QJsonArray logins = s.value(QStringLiteral("logins")).toArray();
  for (const QString &password : {kKept, kTyped})
    logins.append(QJsonObject{{"Mode", 2}, {"User", kUser}, {"Password", password}, {"Extension", "201"}});
  s.insert(QStringLiteral("logins"), logins);
  return s;
}

int logins(const TelSim::TelSimThread &sim) {
  int n = 0;
  for (const QString &line : sim->log())
    if (line.contains(QLatin1String("LoginResult"))) ++n;
  return n;
}

// Waits until what was posted to the GUI thread before now has run (the
// connect check a Save asks for).
bool drainMainQueue() {
  bool ran = false;
  MainQueue::post([&ran] { ran = true; });
  return QTest::qWaitFor([&ran] { return ran; }, kWait);
}

bool showsBusWords(const QString &text) {
  return text.contains(QLatin1String("org.freedesktop")) || text.contains(QLatin1String(".service")) ||
         text.contains(QLatin1String("D-Bus"), Qt::CaseInsensitive);
}
}  // namespace
Q_DECLARE_METATYPE(Keyring)

class PasswordSaveKeyringTest : public QObject {
  Q_OBJECT
  FakeSecretService keyring_;
  std::unique_ptr<Fixture> f;
  std::unique_ptr<TelSim::TelSimThread> sim;
  QPointer<PreferencesWindow> window;

  // The keyring unlocked and answering, with this login password only.
  void keyringKeeps(const QString &secret) {
    keyring_.reset();
    keyring_.put(CredentialNames::telephonyLogin(), QStringLiteral("Orvalle"), secret);
  }

  // Logged in with what the keyring keeps, then the preferences opened on
  // the telephony page; null when either does not come.
  PreferencesTelephony *loggedInAndOpened() {
    QVAppDelegate::DoConnectCheck();
    if (!QTest::qWaitFor([] { return Session::SharedSession()->isLoggedIn(); }, kWait)) return nullptr;
    PreferencesWindow *w = openPreferences();
    return w ? w->TelephonyPage() : nullptr;
  }

  PreferencesWindow *openPreferences() {
    WindowHandler::SharedWindowHandler()->OpenPreferencesWindow();
    (void)QTest::qWaitFor([] {
      QWidget *w = WindowHandler::SharedWindowHandler()->controller(WindowHandler::Kind::Preferences);
      return w && w->isVisible();
    }, kWait);
    window = qobject_cast<PreferencesWindow *>(
        WindowHandler::SharedWindowHandler()->controller(WindowHandler::Kind::Preferences));
    return window;
  }

private slots:
  void initTestCase() {
    const QString missing = keyring_.start();
    ORVALLE_REQUIRE_SERVICE(missing.isEmpty(), missing);
  }
  void init() {
    f = std::make_unique<Fixture>();
    CredentialStore::setShared(nullptr);  // the desktop's keyring, as the application uses it
    PreferencesHooks::SetConnectCheck([] { QVAppDelegate::DoConnectCheck(); });
    sim = std::make_unique<TelSim::TelSimThread>(scenario());
    f->defaults.setString(SettingsKey::MainServer, QStringLiteral("127.0.0.1:%1").arg(sim->server()->port()));
    f->defaults.setString(SettingsKey::MainExtension, QStringLiteral("201"));
    f->defaults.setString(SettingsKey::MainUsername, kUser);
    f->defaults.setInteger(SettingsKey::LogIn, 2);
  }
  void cleanup() {
    delete window.data();
    Session::SharedSession()->DisconnectSession();
    sim.reset();
    ConnectCheck::resetForTesting();
    LoginPassword::ForgetThisRun();
    f.reset();
  }

  void refusedOrDismissedSaveKeepsTheSession_data() {
    QTest::addColumn<Keyring>("keyring");
    QTest::addColumn<QString>("told");  // part of the line beside the password
    QTest::newRow("unlock prompt dismissed") << Keyring::Dismissed << QStringLiteral("its prompt was dismissed");
    QTest::newRow("write refused") << Keyring::Refused << QStringLiteral("the keyring refused it");
  }
  void refusedOrDismissedSaveKeepsTheSession() {
    QFETCH(Keyring, keyring);
    QFETCH(QString, told);
    QVERIFY2(sim->ok(), qPrintable(sim->error()));
    keyringKeeps(kKept);
    const auto restore = qScopeGuard([this] {
      keyring_.setRefuseWrites(false);
      keyring_.setLocked(false);
    });

    // Logged in with the kept password.
    PreferencesTelephony *page = loggedInAndOpened();
    QVERIFY(page);
    QCOMPARE(sim->server()->loggedInCount(), 1);
    const std::shared_ptr<Session> session = Session::SharedSession();
    const int loginsBefore = logins(*sim);
    PreferencesWindow *w = window;
    auto *password = page->findChild<QLineEdit *>(QStringLiteral("PasswordBox"));
    QCOMPARE(password->text(), kKept);
    QCOMPARE(page->PasswordProblem(), QString());
    // The user changes the password and the server; the keyring then does
    // not keep the password.
    if (keyring == Keyring::Dismissed) {
      keyring_.setLocked(true);
      keyring_.setPrompts(QStringLiteral("dismiss"));
    } else {
      keyring_.setRefuseWrites(true);
    }
    password->setText(kTyped);
    page->findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(QStringLiteral("127.0.0.1:9"));
    QTest::mouseClick(w->SaveBtn(), Qt::LeftButton);
    QVERIFY(drainMainQueue());

    // The window stays, with what was typed, and says why.
    QVERIFY(w->isVisible());
    QCOMPARE(w->SubView(), static_cast<QWidget *>(page));
    QCOMPARE(password->text(), kTyped);
    QVERIFY2(page->PasswordProblem().contains(told), qPrintable(page->PasswordProblem()));
    QVERIFY2(page->PasswordProblem().contains(QStringLiteral("Nothing was saved")), qPrintable(page->PasswordProblem()));
    QVERIFY2(!showsBusWords(page->PasswordProblem()), qPrintable(page->PasswordProblem()));
    QVERIFY(f->alerts.alerts().isEmpty());
    // Nothing saved: the keyring keeps the old password, the settings their
    // old server, and the typed password is nowhere in them.
    QCOMPARE(keyring_.peek(CredentialNames::telephonyLogin(), QStringLiteral("Orvalle")), kKept);
    QCOMPARE(f->defaults.stringForKey(SettingsKey::MainServer),
             QStringLiteral("127.0.0.1:%1").arg(sim->server()->port()));
    for (const QString &key : f->defaults.allKeys())
      QVERIFY2(f->defaults.objectForKey(key).toString() != kTyped, qPrintable(key));
    // Nothing restarted: the same session, logged in, and no login sent.
    QCOMPARE(Session::SharedSession(), session);
    QVERIFY(Session::SharedSession()->isLoggedIn());
    QCOMPARE(logins(*sim), loginsBefore);
    QCOMPARE(sim->server()->loggedInCount(), 1);
    QVERIFY(SessionStatus::shared()->loggedIn());

    // Once the keyring keeps it, the Save is done and logs in with it.
    keyring_.setRefuseWrites(false);
    keyring_.setLocked(false);
    page->findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))
        ->setText(QStringLiteral("127.0.0.1:%1").arg(sim->server()->port()));
    QTest::mouseClick(w->SaveBtn(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kWait);
    QCOMPARE(keyring_.peek(CredentialNames::telephonyLogin(), QStringLiteral("Orvalle")), kTyped);
    QTRY_VERIFY_WITH_TIMEOUT(logins(*sim) > loginsBefore && Session::SharedSession()->isLoggedIn(), kWait);
  }

  // The keyring's unlock prompt waits past the Save's deadline and is
  // answered afterwards. While it waits the window says the keyring has not
  // answered (neither "not kept" nor saved), nothing is stored or restarted,
  // and a second Save asks no second write. Answered, the window says what
  // the keyring now holds; kept, the next Save stores the rest and logs in
  // with it without writing again.
  void lateKeyringAnswerIsTold_data() {
    QTest::addColumn<QString>("answer");  // the user's answer to the held prompt
    QTest::addColumn<QString>("told");    // the line beside the password afterwards
    QTest::addColumn<QString>("kept");    // what the keyring then holds
    QTest::addColumn<bool>("reopened");   // the window closed and opened again before the answer
    const QString keptLate =
        QStringLiteral("The keyring has now kept the password. Save to store the other settings and log in with it.");
    QTest::newRow("kept after the deadline") << "accept" << keptLate << kTyped << false;
    QTest::newRow("kept after the deadline, window opened again") << "accept" << keptLate << kTyped << true;
    QTest::newRow("refused after the deadline")
        << "dismiss" << "The keyring did not keep the password after all. Nothing was saved." << kKept << false;
  }
  void lateKeyringAnswerIsTold() {
    QFETCH(QString, answer);
    QFETCH(QString, told);
    QFETCH(QString, kept);
    QFETCH(bool, reopened);
    QVERIFY2(sim->ok(), qPrintable(sim->error()));
    keyringKeeps(kKept);
    LoginPassword::SetWriteWaitMs(300);
    const auto restore = qScopeGuard([this] {
      LoginPassword::SetWriteWaitMs(0);
      keyring_.answer(QStringLiteral("dismiss"));
      keyring_.setPrompts(QStringLiteral("accept"));
      keyring_.setLocked(false);
      (void)QTest::qWaitFor([] { return !LoginPassword::WritePending(); }, kWait);
    });

    PreferencesTelephony *page = loggedInAndOpened();
    QVERIFY(page);
    const std::shared_ptr<Session> session = Session::SharedSession();
    const int loginsBefore = logins(*sim);
    PreferencesWindow *w = window;
    auto *password = page->findChild<QLineEdit *>(QStringLiteral("PasswordBox"));
    QCOMPARE(password->text(), kKept);

    // The keyring locks; its unlock prompt waits for the user.
    keyring_.setLocked(true);
    keyring_.setPrompts(QStringLiteral("hold"));
    password->setText(kTyped);
    QTest::mouseClick(w->SaveBtn(), Qt::LeftButton);
    QVERIFY(drainMainQueue());
    QVERIFY(w->isVisible());
    QCOMPARE(password->text(), kTyped);
    QVERIFY2(page->PasswordProblem().contains(QStringLiteral("The keyring has not answered in time")),
             qPrintable(page->PasswordProblem()));
    QVERIFY2(!page->PasswordProblem().contains(QStringLiteral("did not keep")), qPrintable(page->PasswordProblem()));
    QVERIFY(LoginPassword::WritePending());
    // To look at the window (on a desktop): ORVALLE_SHOW_MS keeps it up.
    const int showMs = qEnvironmentVariableIntValue("ORVALLE_SHOW_MS");
    if (showMs) QTest::qWait(showMs);
    // Saved again while it waits: no second write goes out.
    const int prompts = keyring_.calls().count(QStringLiteral("Prompt"));
    QTest::mouseClick(w->SaveBtn(), Qt::LeftButton);
    QVERIFY(drainMainQueue());
    QVERIFY2(page->PasswordProblem().contains(QStringLiteral("has not answered the last Save yet")),
             qPrintable(page->PasswordProblem()));
    QCOMPARE(keyring_.calls().count(QStringLiteral("Prompt")), prompts);
    QCOMPARE(Session::SharedSession(), session);
    QCOMPARE(logins(*sim), loginsBefore);

    if (reopened) {
      // Cancelled and opened again: the keyring, still locked, gives nothing.
      QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("CancelBtn")), Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kWait);
      QCOMPARE(openPreferences(), w);
      QCOMPARE(w->TelephonyPage(), page);
      QTRY_VERIFY_WITH_TIMEOUT(keyring_.held() > 0, kWait);
    }

    // The user answers the prompt after the deadline.
    keyring_.answer(answer);
    QTRY_VERIFY_WITH_TIMEOUT(!LoginPassword::WritePending(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(page->PasswordProblem(), told, kWait);
    if (showMs) QTest::qWait(showMs);
    QCOMPARE(password->text(), kTyped);
    keyring_.setLocked(false);
    QCOMPARE(keyring_.peek(CredentialNames::telephonyLogin(), QStringLiteral("Orvalle")), kept);
    QCOMPARE(Session::SharedSession(), session);
    QCOMPARE(logins(*sim), loginsBefore);
    QVERIFY(w->isVisible());

    // Save again: kept, the rest is stored and the login uses the password
    // without asking the keyring again; refused, the keyring is asked again
    // and now keeps it.
    keyring_.setPrompts(QStringLiteral("accept"));
    const int writes = keyring_.calls().count(QStringLiteral("CreateItem"));
    QTest::mouseClick(w->SaveBtn(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kWait);
    QCOMPARE(keyring_.calls().count(QStringLiteral("CreateItem")) > writes, kept != kTyped);
    QCOMPARE(keyring_.peek(CredentialNames::telephonyLogin(), QStringLiteral("Orvalle")), kTyped);
    QTRY_VERIFY_WITH_TIMEOUT(logins(*sim) > loginsBefore && Session::SharedSession()->isLoggedIn(), kWait);
  }

  // Last: the keyring's service goes for good.
  void noKeyringUsesTheTypedPasswordForThisRun() {
    QVERIFY2(sim->ok(), qPrintable(sim->error()));
    keyring_.stop();

    // A start: nothing can give the password, so nothing is sent, and the
    // preferences open to ask for it.
    QVAppDelegate::DoConnectCheck();
    PreferencesWindow *w = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((w = qobject_cast<PreferencesWindow *>(
                                  WindowHandler::SharedWindowHandler()->controller(WindowHandler::Kind::Preferences))) &&
                                 w->isVisible(),
                             kWait);
    window = w;
    QCOMPARE(logins(*sim), 0);
    const QString tip = QVBackgroundHandler::StatusToolTip({}, false, SessionStatus::shared()->reason());
    QVERIFY2(tip.contains(QStringLiteral("no keyring service (Secret Service) runs on this desktop")), qPrintable(tip));
    QVERIFY2(!showsBusWords(tip), qPrintable(tip));
    QVERIFY2(w->SettingsNotice()->isVisible() &&
                 w->SettingsNotice()->text().contains(QStringLiteral("the login password is not kept")),
             qPrintable(w->SettingsNotice()->text()));
    QVERIFY2(!showsBusWords(w->SettingsNotice()->text()), qPrintable(w->SettingsNotice()->text()));
    PreferencesTelephony *page = w->TelephonyPage();
    auto *password = page->findChild<QLineEdit *>(QStringLiteral("PasswordBox"));
    QCOMPARE(password->text(), QString());
    QVERIFY2(page->PasswordProblem().contains(QStringLiteral("will be asked at the next start")),
             qPrintable(page->PasswordProblem()));

    // The user types it and saves: it logs in with it, and the window
    // stays to say that it is not kept.
    password->setText(kTyped);
    QTest::mouseClick(w->SaveBtn(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(logins(*sim), 1, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(Session::SharedSession()->isLoggedIn(), kWait);
    QVERIFY(w->isVisible());
    QCOMPARE(password->text(), kTyped);
    QVERIFY2(page->PasswordProblem().contains(QStringLiteral("is not kept, and will be asked at the next start")),
             qPrintable(page->PasswordProblem()));
    // Why the window opened ("Enter it, then Save") is done with.
    QVERIFY(!w->SettingsNotice()->isVisible());
    for (const QString &key : f->defaults.allKeys())
      QVERIFY2(f->defaults.objectForKey(key).toString() != kTyped, qPrintable(key));
    QTRY_VERIFY_WITH_TIMEOUT(SessionStatus::shared()->loggedIn(), kWait);

    // A reconnect in the same run logs in with it again.
    QVAppDelegate::DoConnectCheck();
    QTRY_COMPARE_WITH_TIMEOUT(logins(*sim), 2, kWait);
    for (const QString &line : sim->server()->log()) QVERIFY2(!line.contains(QLatin1String("LoginResult FAILED")), qPrintable(line));
  }
};

QTEST_MAIN(PasswordSaveKeyringTest)
#include "tst_password_save_keyring.moc"
