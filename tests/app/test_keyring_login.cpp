// The login with a password from the desktop's keyring, over the ways a
// keyring behaves at start-up: it answers at once, it answers late, it is
// locked until the user answers its unlock prompt, the prompt is dismissed,
// or it keeps no such secret. The session is never started with a password
// the keyring has not given; while it waits the login state says so (the
// text the tray tooltip and the presence window show), and it logs in once
// when the answer comes. None kept opens the preferences to ask for it. The keyring is the scripted Secret Service on the
// test's own session bus, reached through the real keychain store.
#include <QtTest>

#include "ShellTestSupport.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "telephony/SessionStatus.h"
#include "tests/common/FakeSecretService.h"
#include "tests/common/RequireService.h"

namespace {
enum class Mode { AtOnce, Late, LockedThenUnlocked, Dismissed, NoSuchItem };
const QString kPassword = QStringLiteral("pw-Rowan-555-0142");
constexpr int kWait = 30000;
}  // namespace
Q_DECLARE_METATYPE(Mode)

class KeyringLoginTest : public QObject {
  Q_OBJECT
  FakeSecretService keyring_;
  std::unique_ptr<ShellFixture> f;
  std::unique_ptr<KeychainCredentialStore> store_;

private slots:
  void initTestCase() {
    const QString missing = keyring_.start();
    ORVALLE_REQUIRE_SERVICE(missing.isEmpty(), missing);
  }
  void init() {
    keyring_.setDelay(0);
    keyring_.setLocked(false);
    keyring_.setPrompts(QStringLiteral("accept"));
    keyring_.forget();
    f = std::make_unique<ShellFixture>();
    store_ = std::make_unique<KeychainCredentialStore>();
    CredentialStore::setShared(store_.get());
    f->defaults.setString(SettingsKey::MainServer, QStringLiteral("pbx.example:21040"));
    f->defaults.setString(SettingsKey::MainExtension, QStringLiteral("201"));
    f->defaults.setString(SettingsKey::MainUsername, QStringLiteral("rowan"));
    f->defaults.setInteger(SettingsKey::LogIn, 2);
  }
  void cleanup() {
    // A late answer still on its way reaches no later row.
    keyring_.answer(QStringLiteral("dismiss"));
    keyring_.setDelay(0);
    QTest::qWait(300);
    f.reset();
    CredentialStore::setShared(nullptr);
    store_.reset();
  }

  void loginWaitsForTheKeyring_data() {
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("logins");     // started sessions in the end
    QTest::addColumn<QString>("finally");  // part of the login state's text in the end ("" logged in)
    QTest::newRow("answers at once") << Mode::AtOnce << 1 << QString();
    QTest::newRow("answers late") << Mode::Late << 1 << QString();
    QTest::newRow("locked, then unlocked") << Mode::LockedThenUnlocked << 1 << QString();
    QTest::newRow("prompt dismissed") << Mode::Dismissed << 0 << QStringLiteral("the request was dismissed");
    QTest::newRow("no such item") << Mode::NoSuchItem << 0 << QStringLiteral("no login password is kept");
  }
  void loginWaitsForTheKeyring() {
    QFETCH(Mode, mode);
    QFETCH(int, logins);
    QFETCH(QString, finally);
    if (mode != Mode::NoSuchItem) keyring_.put(CredentialNames::telephonyLogin(), QStringLiteral("Orvalle"), kPassword);
    if (mode == Mode::Late) keyring_.setDelay(CredentialStore::kStartUpWaitMs + 1500);
    const bool prompted = mode == Mode::LockedThenUnlocked || mode == Mode::Dismissed;
    if (prompted) {
      keyring_.setLocked(true);
      keyring_.setPrompts(QStringLiteral("hold"));
    }

    QVAppDelegate::DoConnectCheck();

    const SessionStatus *status = SessionStatus::shared();
    const bool pending = mode == Mode::Late || prompted;
    if (pending) {
      // Not logged in with a password the keyring has not given, and the
      // state says what it waits for.
      QVERIFY(f->session.startList().isEmpty());
      QVERIFY2(status->state() == SessionStatus::State::WaitingForKeyring, qPrintable(status->reason()));
      QCOMPARE(status->reason(), QStringLiteral("Waiting for the keyring to be unlocked"));
      // A reconnect meanwhile does not start one either.
      QVAppDelegate::DoConnectCheck();
      QVERIFY(f->session.startList().isEmpty());
    }
    if (prompted) {
      QTRY_COMPARE_WITH_TIMEOUT(keyring_.held(), 1, kWait);
      keyring_.answer(mode == Mode::Dismissed ? QStringLiteral("dismiss") : QStringLiteral("accept"));
    }
    if (logins > 0) {
      QTRY_COMPARE_WITH_TIMEOUT(f->session.startList().size(), logins, kWait);
      QCOMPARE(f->session.startList().constFirst().password, kPassword);
    } else {
      QTRY_VERIFY2_WITH_TIMEOUT(status->reason().contains(finally), qPrintable(status->reason()), kWait);
      QVERIFY(status->state() == SessionStatus::State::Refused);
      QVERIFY2(status->reason().contains(QStringLiteral("after a Save")), qPrintable(status->reason()));
      QCOMPARE(f->requests.contains(QStringLiteral("OpenPreferencesWindow")), mode == Mode::NoSuchItem);
    }
    // Once: the answer is not taken as a second login.
    QTest::qWait(500);
    QCOMPARE(f->session.startList().size(), logins);
  }
};

QTEST_MAIN(KeyringLoginTest)
#include "test_keyring_login.moc"
