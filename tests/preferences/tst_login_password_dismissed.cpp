// A Save of the telephony login password while the keyring is locked, and
// the user dismisses its unlock prompt: the Save is refused, the page says
// beside the password that the keyring did not keep it because its prompt
// was dismissed (not that the service is down), keeps what was typed and
// stores nothing else either; the next Save asks the keyring again, which
// keeps the password once the user unlocks it. The keyring is the scripted
// Secret Service on the test's own session bus, reached through the real
// keychain.
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/AlertPresenter.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "preferences/PreferencesHooks.h"
#include "preferences/PreferencesTelephony.h"
#include "tests/common/FakeSecretService.h"
#include "tests/common/RequireService.h"
#include "tests/platform/fakes/RecordingAlertPresenter.h"
#include "widgets/core/QVAppServices.h"

class LoginPasswordDismissedTest : public QObject {
  Q_OBJECT
  FakeSecretService keyring_;
  QTemporaryDir dir_;
  std::unique_ptr<SettingsUserDefaults> defaults_;
  RecordingAlertPresenter alerts_;

private slots:
  void initTestCase() {
    const QString missing = keyring_.start();
    ORVALLE_REQUIRE_SERVICE(missing.isEmpty(), missing);
    defaults_ = std::make_unique<SettingsUserDefaults>(dir_.filePath(QStringLiteral("Orvalle.ini")));
    QVAppServices::setStandardUserDefaults(defaults_.get());
    QVAppServices::HandUserDefaultsToHub();
    PreferencesHooks::SetConnectCheck([] {});
    AlertPresenter::setShared(&alerts_);
  }
  void cleanupTestCase() { AlertPresenter::setShared(nullptr); }

  // Each row: how the user answers the prompt of each Save in turn.
  void eachSaveAsksAgain_data() {
    QTest::addColumn<QStringList>("answers");
    QTest::newRow("dismissed, then unlocked") << QStringList{"dismiss", "accept"};
    QTest::newRow("dismissed twice, then unlocked") << QStringList{"dismiss", "dismiss", "accept"};
  }
  void eachSaveAsksAgain() {
    QFETCH(QStringList, answers);
    keyring_.forget();
    defaults_->removeObjectForKey(SettingsKey::MainServer);
    keyring_.setLocked(true);
    keyring_.setPrompts(QStringLiteral("dismiss"));
    const QString password = QStringLiteral("pw-Quinn-01632-960077");
    PreferencesTelephony page;
    page.show();
    page.findChild<QRadioButton *>(QStringLiteral("LoginRow1"))->click();
    page.findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(QStringLiteral("127.0.0.1:21040"));
    page.findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->setText(QStringLiteral("201"));
    page.findChild<QLineEdit *>(QStringLiteral("UsernameBox"))->setText(QStringLiteral("quinn"));
    page.findChild<QLineEdit *>(QStringLiteral("PasswordBox"))->setText(password);

    for (int i = 0; i < answers.size(); ++i) {
      const int promptsBefore = int(keyring_.calls().count(QStringLiteral("Prompt")));
      keyring_.setPrompts(answers.at(i));
      const bool accepted = answers.at(i) == QLatin1String("accept");
      QCOMPARE(page.SaveBtnPress(), accepted);
      // Asked again each time: the desktop's keyring decides on its prompt.
      QVERIFY2(keyring_.calls().count(QStringLiteral("Prompt")) > promptsBefore,
               qPrintable(QStringLiteral("Save %1 was not offered to the keyring").arg(i + 1)));
      for (int n = 0; n < 5; ++n) QCoreApplication::processEvents();
      QVERIFY(alerts_.alerts().isEmpty());
      if (accepted) {
        QCOMPARE(keyring_.peek(CredentialNames::telephonyLogin(), QStringLiteral("Orvalle")), password);
        QCOMPARE(defaults_->stringForKey(SettingsKey::MainServer), QStringLiteral("127.0.0.1:21040"));
        QCOMPARE(page.PasswordProblem(), QString());
        QVERIFY(!page.KeepsSessionAfterRefusal());
        continue;
      }
      QCOMPARE(page.PasswordProblem(),
               QStringLiteral("The keyring did not keep the password: its prompt was dismissed. Nothing was saved; "
                              "Save again to be asked again."));
      // Refused whole, and the session is left as it is.
      QVERIFY(page.KeepsSessionAfterRefusal());
      QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("PasswordBox"))->text(), password);
      QVERIFY(!defaults_->hasKey(SettingsKey::MainServer));
      QCOMPARE(keyring_.peek(CredentialNames::telephonyLogin(), QStringLiteral("Orvalle")), QString());
    }
  }
};

QTEST_MAIN(LoginPasswordDismissedTest)
#include "tst_login_password_dismissed.moc"
