// The login password in a real Secret Service (gnome-keyring on a private
// session bus): the telephony page stores it there and never in the settings
// file, and a password left in the file by an earlier version moves there.
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "../platform/PrivateSecretService.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "preferences/LoginPassword.h"
#include "preferences/PreferencesHooks.h"
#include "preferences/PreferencesTelephony.h"
#include "widgets/core/QVAppServices.h"
#include "tests/common/RequireService.h"

// Both tests share one keyring service and one settings file and run in the order declared, so the
// second starts with what the first left behind.
class LoginPasswordKeyringTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void pageStoresPasswordInTheKeyringOnly();
  void legacyPasswordMovesFromTheFile();

private:
  // Synchronizes first, so that changes still held in memory reach the file; otherwise a check
  // that a password is absent could pass merely because nothing had been written yet.
  QByteArray fileBytes() {
    defaults_->synchronize();
    QFile file(defaults_->filePath());
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }
  // Members are destroyed in reverse order: defaults_ goes while dir_ still holds its file, and
  // the directory is removed after it.
  PrivateSecretService service_;
  QTemporaryDir dir_;
  std::unique_ptr<SettingsUserDefaults> defaults_;
};

void LoginPasswordKeyringTest::initTestCase() {
  const QString why = service_.start();
  ORVALLE_REQUIRE_SERVICE(why.isEmpty(), QStringLiteral("a private Secret Service (dbus-daemon, gnome-keyring-daemon): ") + why);
  defaults_ = std::make_unique<SettingsUserDefaults>(dir_.filePath(QStringLiteral("Orvalle.ini")));
  QVAppServices::setStandardUserDefaults(defaults_.get());
  QVAppServices::HandUserDefaultsToHub();
  PreferencesHooks::SetConnectCheck([] {});
}

void LoginPasswordKeyringTest::pageStoresPasswordInTheKeyringOnly() {
  const QString password = QStringLiteral("S3cret-only-in-the-keyring");
  PreferencesTelephony page;
  page.show();
  page.findChild<QRadioButton *>(QStringLiteral("LoginRow1"))->click();
  page.findChild<QLineEdit *>(QStringLiteral("ServerIPAddressBox"))->setText(QStringLiteral("127.0.0.1:21040"));
  page.findChild<QLineEdit *>(QStringLiteral("ExtensionNumberBox"))->setText(QStringLiteral("201"));
  page.findChild<QLineEdit *>(QStringLiteral("UsernameBox"))->setText(QStringLiteral("reception"));
  page.findChild<QLineEdit *>(QStringLiteral("PasswordBox"))->setText(password);
  QVERIFY(page.SaveBtnPress());
  QCOMPARE(CredentialStore::shared().read(CredentialNames::telephonyLogin()), std::optional<QString>(password));
  const QByteArray file = fileBytes();
  // Proves that the Save reached the file, so the missing password below is not just the result of
  // an empty or unread file.
  QVERIFY(file.contains("QVMainServer"));  // the name the file holds
  QVERIFY(!file.contains(password.toUtf8()));

  // A second page has none of the first one's widget state, so the text it shows must have been
  // read back from storage.
  PreferencesTelephony again;
  again.show();
  QCOMPARE(again.findChild<QLineEdit *>(QStringLiteral("PasswordBox"))->text(), password);
}

void LoginPasswordKeyringTest::legacyPasswordMovesFromTheFile() {
  // The test before this one left a password in the keyring. With that entry removed, what Read
  // returns can come from the file alone.
  QVERIFY(CredentialStore::shared().remove(CredentialNames::telephonyLogin()));
  // Spelled as an older version stored it.
  defaults_->setString(QStringLiteral("QVMainPassword"), QStringLiteral("from-an-old-version"));
  // Shows that the text really is on disk beforehand, which gives the final check its meaning.
  QVERIFY(fileBytes().contains("from-an-old-version"));
  // Reading is what moves the password: the same call returns it, stores it in the keyring and
  // drops the settings key, as the checks below show.
  QCOMPARE(LoginPassword::Read(defaults_.get()), QStringLiteral("from-an-old-version"));
  QCOMPARE(CredentialStore::shared().read(CredentialNames::telephonyLogin()),
           std::optional<QString>(QStringLiteral("from-an-old-version")));
  // Gone from the settings object, and then from the synchronized bytes as well.
  QVERIFY(!defaults_->hasKey(SettingsKey::MainPasswordLegacy));
  QVERIFY(!fileBytes().contains("from-an-old-version"));
}

QTEST_MAIN(LoginPasswordKeyringTest)
#include "tst_login_password_keyring.moc"
