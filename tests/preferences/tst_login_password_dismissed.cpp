// A Save of the telephony login password while the keyring is locked, and
// the user dismisses its unlock prompt: the page says that the keyring did
// not store it because the request was dismissed (not that the Secret
// Service is down), and the next Save asks the keyring again, which keeps
// the password once the user unlocks it. The keyring is the scripted Secret
// Service on the test's own session bus, reached through the real keychain.
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "ZEZeda/BackgroundHandler.h"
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
      const int alertsBefore = int(alerts_.alerts().size());
      const int promptsBefore = int(keyring_.calls().count(QStringLiteral("Prompt")));
      keyring_.setPrompts(answers.at(i));
      QVERIFY(page.SaveBtnPress());
      // Asked again each time: the desktop's keyring decides on its prompt.
      QVERIFY2(keyring_.calls().count(QStringLiteral("Prompt")) > promptsBefore,
               qPrintable(QStringLiteral("Save %1 was not offered to the keyring").arg(i + 1)));
      if (answers.at(i) == QLatin1String("accept")) {
        QCOMPARE(keyring_.peek(CredentialNames::telephonyLogin(), QStringLiteral("Orvalle")), password);
        for (int n = 0; n < 5; ++n) QCoreApplication::processEvents();
        QCOMPARE(int(alerts_.alerts().size()), alertsBefore);
        continue;
      }
      QTRY_COMPARE(int(alerts_.alerts().size()), alertsBefore + 1);
      const AlertRequest alert = alerts_.alerts().constLast();
      QCOMPARE(alert.messageText,
               QStringLiteral("The keyring did not store the password: the request was dismissed."));
      QVERIFY2(!alert.informativeText.contains(QStringLiteral("Secret Service is running")),
               qPrintable(alert.informativeText));
      QCOMPARE(keyring_.peek(CredentialNames::telephonyLogin(), QStringLiteral("Orvalle")), QString());
    }
  }
};

QTEST_MAIN(LoginPasswordDismissedTest)
#include "tst_login_password_dismissed.moc"
