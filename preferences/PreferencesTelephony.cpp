#include "preferences/PreferencesTelephony.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QPointer>
#include <QRegularExpression>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/AlertPresenter.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "preferences/ConnectionSettingsCheck.h"
#include "preferences/LoginPassword.h"
#include "preferences/PreferencesHooks.h"
#include "telephony/OutcomeText.h"
#include "ui_PreferencesTelephony.h"

namespace {
// A line of the page, built when drawn so that it reads in the language of
// the moment; hidden when it says nothing or is not to be shown.
void drawLine(QLabel *label, const std::function<QString()> &build, bool shown = true) {
  const QString text = build ? build() : QString();
  label->setText(text);
  label->setVisible(shown && !text.isEmpty());
}
}  // namespace

PreferencesTelephony::PreferencesTelephony(QWidget *parent)
    : SettingsView(parent), ui_(new Ui::PreferencesTelephony) {
  ui_->setupUi(this);
  LoginRadio = new QButtonGroup(this);
  LoginRadio->addButton(ui_->LoginRow0, 0);
  LoginRadio->addButton(ui_->LoginRow1, 1);
  connect(LoginRadio, &QButtonGroup::idClicked, this, [this] { RadioChanged(); });
  for (QLabel *label :
       {ui_->ServerProblemLabel, ui_->ExtensionProblemLabel, ui_->PasswordProblemLabel, ui_->ConnectionStateLabel})
    label->hide();
  // A problem shown beside a field goes once the field is edited.
  connect(ui_->ServerIPAddressBox, &QLineEdit::textEdited, ui_->ServerProblemLabel, &QLabel::hide);
  connect(ui_->ExtensionNumberBox, &QLineEdit::textEdited, ui_->ExtensionProblemLabel, &QLabel::hide);
  connect(ui_->PasswordBox, &QLineEdit::textEdited, this, [this] { showPasswordProblem({}); });
  BackgroundHandler::SharedHandler()->AddServerMonitorDelegate(this);
}

PreferencesTelephony::~PreferencesTelephony() {
  BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(this);
  delete ui_;
}

QString PreferencesTelephony::ProblemText(ConnectionSettingsCheck::Problem problem) {
  using P = ConnectionSettingsCheck::Problem;
  switch (problem) {
  case P::None: return {};
  case P::ServerMissing: return Translations::TranslatePhrase(QStringLiteral("Enter the address of the telephony server."));
  case P::ServerNotAHost:
    return Translations::TranslatePhrase(QStringLiteral("Enter a host name or address, optionally followed by :port."));
  case P::PortOutOfRange: return Translations::TranslatePhrase(QStringLiteral("The port must be a number from 1 to 65535."));
  case P::ExtensionMissing:
    return Translations::TranslatePhrase(QStringLiteral("Enter your extension, or ? to be asked at every connect."));
  case P::ExtensionNotDigits:
    return Translations::TranslatePhrase(QStringLiteral("The extension may contain digits only, or be ?."));
  }
  return {};
}

QString PreferencesTelephony::ServerProblem() const {
  return ui_->ServerProblemLabel->isVisibleTo(this) ? ui_->ServerProblemLabel->text() : QString();
}
QString PreferencesTelephony::ExtensionProblem() const {
  return ui_->ExtensionProblemLabel->isVisibleTo(this) ? ui_->ExtensionProblemLabel->text() : QString();
}
QString PreferencesTelephony::PasswordProblem() const {
  return ui_->PasswordProblemLabel->isVisibleTo(this) ? ui_->PasswordProblemLabel->text() : QString();
}

void PreferencesTelephony::showPasswordProblem(std::function<QString()> text) {
  passwordNote_ = std::move(text);
  drawPasswordProblem();
}

void PreferencesTelephony::drawPasswordProblem() {
  // Said only beside the login that uses it.
  drawLine(ui_->PasswordProblemLabel, passwordNote_, selectedLoginRow() == 1);
}

QString PreferencesTelephony::readingText(const LoginPassword::Reading &reading) {
  if (reading.noService || reading.thisRunOnly)
    return Translations::TranslatePhrase(QStringLiteral(
        "No keyring service (Secret Service) runs on this desktop: the password is used until Orvalle quits, is not "
        "kept, and will be asked at the next start."));
  if (reading.missing)
    return Translations::TranslatePhrase(QStringLiteral("The password is needed: the keyring keeps none for this login."));
  if (!reading.failed.isEmpty() && !reading.pending)
    return Translations::TranslatePhrase(QStringLiteral("The keyring did not give the password: %1.")).arg(reading.failed);
  return {};
}

QString PreferencesTelephony::ConnectionState() const {
  return ui_->ConnectionStateLabel->isVisibleTo(this) ? ui_->ConnectionStateLabel->text() : QString();
}

void PreferencesTelephony::ShowConnectionState(std::function<QString()> text) {
  connectionState_ = std::move(text);
  drawLine(ui_->ConnectionStateLabel, connectionState_);
}

QString PreferencesTelephony::FailureText(const SessionReason &reason, bool loginFailed) {
  // One sentence from the reason's kind says that it is not connected and
  // why, in the language.
  const QString told = OutcomeText::sentence(reason);
  if (!told.isEmpty()) return told;
  return QStringLiteral("%1 %2").arg(
      Translations::TranslatePhrase(QStringLiteral("The connection failed:")),
      Translations::TranslatePhrase(loginFailed ? QStringLiteral("The telephony server refused the login.")
                                                : QStringLiteral("The telephony server could not be reached.")));
}

void PreferencesTelephony::ShowConnectionFailure(const SessionReason &reason, bool loginFailed) {
  ShowConnectionState([reason, loginFailed] { return FailureText(reason, loginFailed); });
}

void PreferencesTelephony::focusFirstEmptyField() {
  QLineEdit *target = ui_->ServerIPAddressBox;
  for (QLineEdit *box : {ui_->ServerIPAddressBox, ui_->ExtensionNumberBox, ui_->UsernameBox, ui_->PasswordBox})
    if (box->isEnabled() && box->text().isEmpty()) {
      target = box;
      break;
    }
  target->setFocus(Qt::OtherFocusReason);
}

void PreferencesTelephony::ServerState(const QString &state) {
  // On the session's thread. The reason of a failure is the one the session
  // noted just before it told the state; the log's line of it carries the
  // system's own words, in English, which the page does not repeat.
  const bool failed = state == ServerStates::ConnectFailed || state == ServerStates::LoginFailed;
  if (state == ServerStates::LoginSucceed) awaitingConnect_ = false;
  else if (!failed || !awaitingConnect_.exchange(false)) return;
  const SessionReason reason = failed ? Session::SharedSession()->LastFailureReason() : SessionReason();
  QPointer<PreferencesTelephony> self(this);
  MainQueue::post([self, failed, state, reason] {
    if (!self) return;
    if (!failed) {
      self->ShowConnectionState({});
      return;
    }
    const bool loginFailed = state == ServerStates::LoginFailed;
    self->ShowConnectionFailure(reason, loginFailed);
    emit self->connectFailed(reason, loginFailed);
  });
}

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
  ui_->ServerIPAddressBox->setPlaceholderText(Translations::TranslatePhrase(QStringLiteral("host or host:port")));
  ui_->ExtensionNumberBox->setPlaceholderText(
      Translations::TranslatePhrase(QStringLiteral("201, or ? to ask at every connect")));
  // The lines the page shows are said again in the language.
  drawPasswordProblem();
  drawLine(ui_->ConnectionStateLabel, connectionState_);
}

void PreferencesTelephony::SetLoginCellValue(const QString &title, int row) {
  if (title.isEmpty()) return;
  if (QAbstractButton *b = LoginRadio->button(row)) b->setText(title);
}

void PreferencesTelephony::SetFormElements() {
  const auto setText = [this](QLineEdit *box, const QString &key) {
    const QVariant v = UserDefaults->objectForKey(key);
    if (v.isValid()) box->setText(v.toString());
  };
  setText(ui_->ServerIPAddressBox, SettingsKey::MainServer);
  ui_->TLSEncryptionCheck->setChecked(UserDefaults->boolForKey(SettingsKey::MainEncryption));
  setText(ui_->ExtensionNumberBox, SettingsKey::MainExtension);
  setText(ui_->UsernameBox, SettingsKey::MainUsername);
  // A word from an earlier save attempt is not carried over.
  ui_->ServerProblemLabel->hide();
  ui_->ExtensionProblemLabel->hide();
  showPasswordProblem({});
  // The password is read from the credential store when the login that uses
  // it is chosen, not before: with the desktop login nothing asks the store.
  ui_->PasswordBox->clear();
  passwordLoaded_ = false;
  const bool desktopLogin = UserDefaults->hasKey(SettingsKey::LogIn) &&
                            UserDefaults->integerForKey(SettingsKey::LogIn) == 1;
  LoginRadio->button(desktopLogin ? 0 : 1)->setChecked(true);
  RadioChanged();
}

LoginPassword::Storing PreferencesTelephony::StorePassword(const QString &password) {
  // The store may first ask the user (the password of a keyring it must
  // make) and the Save waits for it: the page says what it waits on.
  ShowConnectionState([] {
    return Translations::TranslatePhrase(
        QStringLiteral("Waiting for the keyring to store the password; it may be asking you for its own password."));
  });
  QPointer<PreferencesTelephony> self(this);
  const LoginPassword::Storing storing = LoginPassword::Store(password, [self, password](bool stored) {
    if (self) self->WriteEndedLate(password, stored);
  });
  ShowConnectionState({});
  if (storing.stored) loadedPassword_ = password;
  return storing;
}

void PreferencesTelephony::WriteEndedLate(const QString &password, bool stored) {
  // The Save that asked has said "nothing was saved"; what the keyring now
  // holds is told, and taken as the kept password from here on.
  if (stored) {
    // The box shows what is kept unless the user has typed another since.
    if (!passwordLoaded_ || ui_->PasswordBox->text() == loadedPassword_) ui_->PasswordBox->setText(password);
    loadedPassword_ = password;
    passwordLoaded_ = true;
    showPasswordProblem([] {
      return Translations::TranslatePhrase(QStringLiteral(
          "The keyring has now kept the password. Save to store the other settings and log in with it."));
    });
  } else {
    showPasswordProblem([] {
      return Translations::TranslatePhrase(
          QStringLiteral("The keyring did not keep the password after all. Nothing was saved."));
    });
  }
}

int PreferencesTelephony::selectedLoginRow() const { return LoginRadio->checkedId() == 0 ? 0 : 1; }

void PreferencesTelephony::RadioChanged() {
  const bool specified = selectedLoginRow() == 1;
  if (specified && !passwordLoaded_) {
    const LoginPassword::Reading reading = LoginPassword::ReadNow(UserDefaults);
    loadedPassword_ = reading.password;
    passwordLoaded_ = true;
    ui_->PasswordBox->setText(loadedPassword_);
    passwordNote_ = [reading] { return readingText(reading); };
  }
  drawPasswordProblem();
  for (QLineEdit *box : {ui_->UsernameBox, ui_->PasswordBox}) {
    box->setEnabled(specified);
    box->setStyleSheet(specified ? QStringLiteral("background-color: white;")
                                 : QStringLiteral("background-color: rgba(204, 204, 204, 26);"));
  }
  for (QLabel *label : {ui_->UsernameLabel, ui_->PasswordLabel})
    label->setStyleSheet(specified ? QString() : QStringLiteral("color: lightgray;"));
}

bool PreferencesTelephony::SaveBtnPress() {
  staysOpen_ = false;
  keepsSession_ = false;
  const QString user = ui_->UsernameBox->text();
  const QString password = ui_->PasswordBox->text();
  const QString server = ui_->ServerIPAddressBox->text().trimmed();
  const QString extension = ui_->ExtensionNumberBox->text().trimmed();
  const bool tls = ui_->TLSEncryptionCheck->isChecked();
  const int row = selectedLoginRow();

  // Refused beside the field, before anything is stored.
  const QString serverProblem = ProblemText(ConnectionSettingsCheck::serverProblem(server));
  const QString extensionProblem = ProblemText(ConnectionSettingsCheck::extensionProblem(extension));
  ui_->ServerProblemLabel->setText(serverProblem);
  ui_->ServerProblemLabel->setVisible(!serverProblem.isEmpty());
  ui_->ExtensionProblemLabel->setText(extensionProblem);
  ui_->ExtensionProblemLabel->setVisible(!extensionProblem.isEmpty());
  if (!serverProblem.isEmpty()) ui_->ServerIPAddressBox->setFocus();
  else if (!extensionProblem.isEmpty()) ui_->ExtensionNumberBox->setFocus();
  if (!serverProblem.isEmpty() || !extensionProblem.isEmpty()) return false;

  if (row == 1 && (user.isEmpty() || password.isEmpty())) {
    MainQueue::post([] {
      AlertPresenter::shared().runModal(
          {Translations::TranslatePhrase(
               QStringLiteral("If use specified login is selected, neither username nor password can be blank.")),
           {}, Translations::TranslatePhrase(QStringLiteral("OK")), {}, {}});
    });
    return false;
  }
  // The password first: when the keyring does not keep one the user has
  // just changed, nothing is saved and the session goes on as it is, so
  // that no login is made with the password being replaced. The password
  // never goes to the settings file. The store is asked only when the
  // password is in play (the login that uses it) and was entered or changed.
  if (row == 1 && passwordLoaded_ && password != loadedPassword_) {
    const LoginPassword::Storing storing = StorePassword(password);
    if (storing.pending || storing.earlierPending) {
      // The keyring may still keep it: neither "not kept" nor saved, and
      // nothing else is stored until it has said which.
      showPasswordProblem([pending = storing.pending] {
        return pending ? Translations::TranslatePhrase(QStringLiteral(
                             "The keyring has not answered in time. Nothing was saved; this line says so if it keeps "
                             "the password later."))
                       : Translations::TranslatePhrase(QStringLiteral(
                             "The keyring has not answered the last Save yet. Nothing was saved; this line says so "
                             "when it does."));
      });
      ui_->PasswordBox->setFocus();
      keepsSession_ = true;
      return false;
    }
    if (!storing.stored && !storing.noService) {
      showPasswordProblem([dismissed = storing.dismissed, why = storing.why] {
        return dismissed ? Translations::TranslatePhrase(QStringLiteral(
                               "The keyring did not keep the password: its prompt was dismissed. Nothing was saved; "
                               "Save again to be asked again."))
                         : Translations::TranslatePhrase(
                               QStringLiteral("The keyring did not keep the password (%1). Nothing was saved."))
                               .arg(why);
      });
      ui_->PasswordBox->setFocus();
      keepsSession_ = true;
      return false;
    }
    if (storing.stored) {
      showPasswordProblem({});
    } else {
      // No keyring on this desktop: the password logs in for this run, and
      // the window stays open to say so.
      LoginPassword::KeepForThisRun(password);
      loadedPassword_ = password;
      LoginPassword::Reading reading;
      reading.thisRunOnly = true;
      showPasswordProblem([reading] { return readingText(reading); });
      staysOpen_ = true;
    }
  }
  UserDefaults->setString(SettingsKey::MainExtension, extension);
  UserDefaults->setString(SettingsKey::MainServer, server);
  UserDefaults->setBool(SettingsKey::MainEncryption, tls);
  UserDefaults->setString(SettingsKey::MainUsername, user);
  UserDefaults->setInteger(SettingsKey::LogIn, row == 1 ? 2 : 1);
  // A "?" extension is asked for by the connect check this save runs.
  ShowConnectionState({});
  awaitingConnect_ = true;
  // The session with the old settings ends as a replaced one, as at every
  // other Save: those who follow its calls hear of the ones the new login
  // does not bring back, not of an end and a start of each call that goes on.
  Session::ResetSharedSession();
  PreferencesHooks::RunConnectCheck();
  return true;
}
