// A Save of the SysAid settings while the desktop's keyring does not keep
// the password at once: its unlock prompt waits past the Save's wait, then
// is accepted or dismissed, or the keyring refuses the write outright.
// While the prompt waits the view says the password is not confirmed yet
// (it may still be kept), never that it was refused; the late answer
// replaces that line with the truth. The keyring is the scripted Secret
// Service on the test's own session bus, reached through the real keychain.
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "SysAidView.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "tests/common/FakeSecretService.h"
#include "tests/common/RequireService.h"

using namespace Helvane;

namespace {
const QString kId = QStringLiteral("BBBBBBBB-1111-2222-3333-555555555555");
const QString kTyped = QStringLiteral("Desk-555-0117");
const QString kNotConfirmed =
    QStringLiteral("The credential store has not confirmed the password yet: it may still keep it.");
const QString kRefused = QStringLiteral("The password could not be kept in the system's credential store.");
constexpr int kWait = 30000;

QString shown(const QLabel *label) { return label->isVisibleTo(label->parentWidget()) ? label->text() : QString(); }
}  // namespace

class TestHelvaneViewKeyring : public QObject {
  Q_OBJECT
  FakeSecretService keyring_;
  MemoryUserDefaults defaults_;

private slots:
  void initTestCase() {
    const QString missing = keyring_.start();
    ORVALLE_REQUIRE_SERVICE(missing.isEmpty(), missing);
    BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults_);
    CredentialStore::setShared(nullptr);  // the desktop's keyring
    CredentialStore::setSaveWaitMs(300);
  }
  void cleanupTestCase() {
    CredentialStore::setSaveWaitMs(0);
    BackgroundHandler::SharedHandler()->SetUserDefaults(nullptr);
  }
  void init() {
    keyring_.reset();
  }

  void passwordTheKeyringHasNotConfirmed_data() {
    QTest::addColumn<bool>("late");      // the unlock prompt waits past the Save's wait
    QTest::addColumn<QString>("answer");  // the user's late answer, or "" for a write refused at once
    QTest::addColumn<QString>("told");    // the line once the keyring has answered
    QTest::addColumn<QString>("kept");    // what the keyring then holds
    QTest::newRow("late, then kept") << true << "accept" << "" << kTyped;
    QTest::newRow("late, then dismissed") << true << "dismiss" << kRefused << "";
    QTest::newRow("refused at once") << false << "" << kRefused << "";
  }
  void passwordTheKeyringHasNotConfirmed() {
    QFETCH(bool, late);
    QFETCH(QString, answer);
    QFETCH(QString, told);
    QFETCH(QString, kept);
    const auto release = qScopeGuard([this] { keyring_.answer(QStringLiteral("dismiss")); });
    if (late) {
      keyring_.setLocked(true);
      keyring_.setPrompts(QStringLiteral("hold"));
    } else {
      keyring_.setRefuseWrites(true);
    }
    SysAidView view(kId, true);
    view.view();
    view.UsernameBox->setText(QStringLiteral("agent"));
    view.PasswordBox->setText(kTyped);
    // To look at the view (on a desktop): ORVALLE_SHOW_MS keeps it up.
    const int showMs = qEnvironmentVariableIntValue("ORVALLE_SHOW_MS");
    if (showMs) view.show();
    QVERIFY(view.SaveButtonClick());
    // The other settings are saved whatever the keyring does.
    QCOMPARE(defaults_.dictionaryForKey(kId).value(SettingsKey::IntegrationUsername).toString(), QStringLiteral("agent"));
    if (showMs) QTest::qWait(showMs);
    if (late) {
      QCOMPARE(shown(view.StatusLbl), kNotConfirmed);
      QTRY_VERIFY_WITH_TIMEOUT(keyring_.held() > 0, kWait);
      keyring_.answer(answer);
    }
    QTRY_COMPARE_WITH_TIMEOUT(shown(view.StatusLbl), told, kWait);
    if (showMs) QTest::qWait(showMs);
    keyring_.setLocked(false);
    QCOMPARE(keyring_.peek(CredentialNames::sysaid(kId), QStringLiteral("Orvalle")), kept);
  }
};

QTEST_MAIN(TestHelvaneViewKeyring)
#include "tst_helvane_view_keyring.moc"
