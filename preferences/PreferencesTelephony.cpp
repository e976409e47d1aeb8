#include "preferences/PreferencesTelephony.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QRegularExpression>

#include "Translations/Translations.h"
#include "ZEZeda/Session.h"
#include "platform/AlertPresenter.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "preferences/LoginPassword.h"
#include "preferences/PreferencesHooks.h"
#include "ui_PreferencesTelephony.h"

PreferencesTelephony::PreferencesTelephony(QWidget *parent)
    : SettingsView(parent), ui_(new Ui::PreferencesTelephony) {
  ui_->setupUi(this);
  LoginRadio = new QButtonGroup(this);
  LoginRadio->addButton(ui_->LoginRow0, 0);
  LoginRadio->addButton(ui_->LoginRow1, 1);
  connect(LoginRadio, &QButtonGroup::idClicked, this, [this] { RadioChanged(); });
}

PreferencesTelephony::~PreferencesTelephony() { delete ui_; }

QString PreferencesTelephony::DesktopLoginTitle(const QString &translated) {
  QString out = translated;
  out.replace(QRegularExpression(QStringLiteral("windows"), QRegularExpression::CaseInsensitiveOption),
              QStringLiteral("Linux"));
  return out;
}

void PreferencesTelephony::DisplayingForm() {
  LanguageUpdate();
  SetFormElements();
  if (saveBtn()) setTabOrder(ui_->PasswordBox, saveBtn());
}

void PreferencesTelephony::LanguageUpdate() {
  ui_->MainFormLabel->setText(Translations::TranslatePhrase(QStringLiteral("Telephony")));
  ui_->ServerLabel->setText(StrWithColon(Translations::TranslatePhrase(QStringLiteral("Server"))));
  ui_->ExtensionLabel->setText(StrWithColon(Translations::TranslatePhrase(QStringLiteral("Extension"))));
  ui_->UsernameLabel->setText(StrWithColon(Translations::TranslatePhrase(QStringLiteral("Username"))));
  ui_->PasswordLabel->setText(StrWithColon(Translations::TranslatePhrase(QStringLiteral("Password"))));
  ui_->TLSEncryptionCheck->setText(Translations::TranslatePhrasePreservedCase(QStringLiteral("TLS Encryption")));
  SetLoginCellValue(Translations::TranslatePhrase(QStringLiteral("Specified username and password")), 1);
  SetLoginCellValue(DesktopLoginTitle(Translations::TranslatePhrase(QStringLiteral("Windows Login"))), 0);
}

void PreferencesTelephony::SetLoginCellValue(const QString &title, int row) {
  if (title.isEmpty()) return;
  if (QAbstractButton *b = LoginRadio->button(row)) b->setText(title);
}

void PreferencesTelephony::SetFormElements() {
  const auto setText = [this](QLineEdit *box, const char *key) {
    const QVariant v = UserDefaults->objectForKey(QString::fromLatin1(key));
    if (v.isValid()) box->setText(v.toString());
  };
  setText(ui_->ServerIPAddressBox, "QVMainServer");
  ui_->TLSEncryptionCheck->setChecked(UserDefaults->boolForKey(QStringLiteral("QVMainEncryption")));
  setText(ui_->ExtensionNumberBox, "QVMainExtension");
  setText(ui_->UsernameBox, "QVMainUsername");
  ui_->PasswordBox->setText(LoginPassword::Read(UserDefaults));
  const bool desktopLogin = UserDefaults->hasKey(QStringLiteral("QVLogIn")) &&
                            UserDefaults->integerForKey(QStringLiteral("QVLogIn")) == 1;
  LoginRadio->button(desktopLogin ? 0 : 1)->setChecked(true);
  RadioChanged();
}

int PreferencesTelephony::selectedLoginRow() const { return LoginRadio->checkedId() == 0 ? 0 : 1; }

void PreferencesTelephony::RadioChanged() {
  const bool specified = selectedLoginRow() == 1;
  for (QLineEdit *box : {ui_->UsernameBox, ui_->PasswordBox}) {
    box->setEnabled(specified);
    box->setStyleSheet(specified ? QStringLiteral("background-color: white;")
                                 : QStringLiteral("background-color: rgba(204, 204, 204, 26);"));
  }
  for (QLabel *label : {ui_->UsernameLabel, ui_->PasswordLabel})
    label->setStyleSheet(specified ? QString() : QStringLiteral("color: lightgray;"));
}

bool PreferencesTelephony::SaveBtnPress() {
  const QString user = ui_->UsernameBox->text();
  const QString password = ui_->PasswordBox->text();
  const QString server = ui_->ServerIPAddressBox->text();
  const QString extension = ui_->ExtensionNumberBox->text();
  const bool tls = ui_->TLSEncryptionCheck->isChecked();
  const int row = selectedLoginRow();

  if (row == 1 && (user.isEmpty() || password.isEmpty())) {
    MainQueue::post([] {
      AlertPresenter::shared().runModal(
          {QStringLiteral("If use specified login is selected, neither username nor password can be blank."), {},
           QStringLiteral("OK"), {}, {}});
    });
    return false;
  }
  UserDefaults->setString(QStringLiteral("QVMainExtension"), extension);
  UserDefaults->setString(QStringLiteral("QVMainServer"), server);
  UserDefaults->setBool(QStringLiteral("QVMainEncryption"), tls);
  UserDefaults->setString(QStringLiteral("QVMainUsername"), user);
  if (!LoginPassword::Store(password)) {
    // Nothing else is stored in its place: the password never goes to the
    // settings file.
    MainQueue::post([] {
      AlertPresenter::shared().runModal({QStringLiteral("The password could not be stored in the keyring."),
                                         QStringLiteral("Check that the desktop's Secret Service is running."),
                                         QStringLiteral("OK"), {}, {}});
    });
  }
  UserDefaults->setInteger(QStringLiteral("QVLogIn"), row == 1 ? 2 : 1);
  if (extension == QLatin1String("?")) {
    const QString answer = Session::requestExtension();
    UserDefaults->setString(QStringLiteral("QVLastExtension"), answer);
  }
  Session::SharedSession()->DisconnectSession();
  PreferencesHooks::RunConnectCheck();
  return true;
}
