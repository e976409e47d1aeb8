/*
 * Runs the form on which one integration instance's login and account are edited, keyed by GUID.
 * loadView binds the widgets and fills them from the instance dictionary and the credential store;
 * from then on every edit of the address passes through Validate, which drives the status line and
 * the host's Save button. Saving splits the data again: the password goes to the credential store,
 * whose answer may come after the wait, and the other fields go to Defaults. The Save button is
 * shared with other pages, so the form holds it back only while shown and releases it on hiding
 * and destruction.
 */
#include "SysAidView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include "Integration.h"
#include "SysaidSession.h"
#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/CredentialStore.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "ui_SysAidView.h"

namespace Helvane {

namespace {

QString phrase(const char *english) { return Translations::TranslatePhrase(QString::fromLatin1(english)); }

// A write the store has not answered within the Save's wait may still land.
QString notConfirmed() {
  return phrase("The credential store has not confirmed the password yet: it may still keep it.");
}

// Accepts flags stored as text as well as real booleans. Text counts as off only for "no", "false"
// and "0" after trimming and lowering, so " No " is off, while any other text, even an empty one,
// is on.
bool readFlag(const QVariant &v) {
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString().trimmed().toLower();
    return !(s == u"no" || s == u"false" || s == u"0");
  }
  return v.toBool();
}
}  // namespace

SysAidView::SysAidView(const QString &uuid, bool initial, QWidget *parent)
    : QVIntegrationViewController(uuid, initial, parent), ui_(std::make_unique<Ui::SysAidView>()) {
  ui_->setupUi(this);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
}

SysAidView::~SysAidView() {
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  releaseSaveButton();
}

// Returns the problem as a translated phrase, and an empty string for a usable or blank address.
// Both Validate and SaveButtonClick rely on this, so typing and saving apply one rule.
QString SysAidView::AccountURLProblem(const QString &address) {
  const QString text = address.trimmed();
  if (text.isEmpty()) return {};
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (scheme == u"http")
    return phrase("The account address must start with https://, so that the password is never sent unencrypted.");
  // A query or fragment is refused because the session appends its service path to the address
  // text: after a "?" or "#" that path would no longer be part of the URL's path.
  if (!url.isValid() || scheme != u"https" || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
    return phrase("Enter the account address in the form https://company.sysaidit.com.");
  return {};
}

void SysAidView::loadView() {
  QVIntegrationViewController::loadView();
  UsernameBox = ui_->UsernameBox;
  PasswordBox = ui_->PasswordBox;
  AccountIdBox = ui_->AccountIdBox;
  AccountURLBox = ui_->AccountURLBox;
  UsernameLbl = ui_->UsernameLbl;
  PasswordLbl = ui_->PasswordLbl;
  AccountIdLbl = ui_->AccountIdLbl;
  AccountURLLbl = ui_->AccountURLLbl;
  StatusLbl = ui_->StatusLbl;
  StoppedLbl = ui_->StoppedLbl;
  // Connected before the boxes are filled, so setting the stored address below already runs
  // Validate. StatusLbl must therefore be bound by this point.
  connect(AccountURLBox, &QLineEdit::textChanged, this, [this] { Validate(); });
  // Must come before the stored values are applied: it writes a default text into the name box,
  // which would otherwise replace the user's own name.
  LoadLabelsInLanguage();

  const QVariantMap stored = InstanceDictionary();
  if (!stored.isEmpty()) {
    if (stored.contains(SettingsKey::IntegrationName)) IntegrationNameBox->setText(stored.value(SettingsKey::IntegrationName).toString());
    if (stored.contains(SettingsKey::IntegrationUsername)) UsernameBox->setText(stored.value(SettingsKey::IntegrationUsername).toString());
    if (stored.contains(SettingsKey::IntegrationAccountId)) AccountIdBox->setText(stored.value(SettingsKey::IntegrationAccountId).toString());
    if (stored.contains(SettingsKey::IntegrationAccountURL)) AccountURLBox->setText(stored.value(SettingsKey::IntegrationAccountURL).toString());
    // The credential store wins; the dictionary's password is read only when the store gives none.
    // With neither, the box keeps what it has.
    std::optional<QString> password = CredentialStore::shared().read(CredentialNames::sysaid(GUID));
    if (!password && stored.contains(SettingsKey::IntegrationPassword)) password = stored.value(SettingsKey::IntegrationPassword).toString();
    if (password) PasswordBox->setText(*password);
  }
  SetEnabledValue();
  Validate();
  ShowLoginsStopped();
}

void SysAidView::ShowLoginsStopped() {
  // The language delegate is registered in the constructor, before loadView binds the label, so a
  // call can arrive while it is still null.
  if (!StoppedLbl) return;
  // Asked afresh each time: a Save, or searches failing while the window
  // is open, change it.
  const bool stopped = !GUID.isEmpty() && Integration::LoginsStopped(GUID);
  StoppedLbl->setText(
      stopped ? phrase("The login was refused too often and is no longer tried. Save the settings to try again.")
              : QString());
  StoppedLbl->setVisible(stopped);
}

void SysAidView::LanguageUpdate() {
  // The rest of the form keeps what it shows (the name box its text); the
  // notice is the line a user must be able to read.
  ShowLoginsStopped();
}

void SysAidView::LoadLabelsInLanguage() {
  Enable = phrase("Enable");
  Disable = phrase("Disable");
  EnableButton->setText(Enable);
  const QString title = Translations::TranslatePhrasePreservedCase(QStringLiteral("SysAid"));
  FormTitle->setText(title);
  IntegrationNameBox->setText(QStringLiteral("%1 %2").arg(title, phrase("Integration")));
  NameLbl->setText(phrase("Name"));
  UsernameLbl->setText(phrase("Username"));
  PasswordLbl->setText(phrase("Password"));
  AccountIdLbl->setText(phrase("Account Id"));
  AccountURLLbl->setText(phrase("Account Url"));
}

void SysAidView::SetFormFields(bool enabled) {
  for (QLineEdit *box : {IntegrationNameBox, UsernameBox, PasswordBox, AccountIdBox, AccountURLBox})
    if (box) box->setEnabled(enabled);
}

void SysAidView::SetEnabledValue() {
  // A new instance shows the flag it will be saved with.
  if (!InitialLoad) {
    // An existing instance without the flag counts as enabled. With no dictionary at all, the
    // button and fields are left as they are.
    const QVariantMap stored = InstanceDictionary();
    if (stored.isEmpty()) return;
    Enabled = stored.contains(SettingsKey::IntegrationEnabled) ? readFlag(stored.value(SettingsKey::IntegrationEnabled)) : true;
  }
  EnableButton->setText(Enabled ? Disable : Enable);
  SetFormFields(Enabled);
}

bool SysAidView::EnableButtonClick(QObject *) {
  view();
  // The button's text names what the next click does and serves as the state: "Disable" means the
  // form is enabled now. A click on "Disable" thus gives enable == false, shows "Enable" and greys
  // the boxes. Nothing is stored until Save.
  const bool enable = EnableButton->text() != Disable;
  EnableButton->setText(enable ? Disable : Enable);
  SetFormFields(enable);
  Enabled = enable;
  return true;
}

void SysAidView::Validate() {
  const QString problem = AccountURLProblem(AccountURLBox->text());
  StatusLbl->setText(problem);
  StatusLbl->setVisible(!problem.isEmpty());
  // SaveBtn() can be null, in which case only the message is shown; SaveButtonClick checks the
  // address again for that reason.
  if (QAbstractButton *save = SaveBtn()) save->setEnabled(problem.isEmpty());
}

void SysAidView::releaseSaveButton() {
  if (QAbstractButton *save = SaveBtn()) save->setEnabled(true);
}

void SysAidView::showEvent(QShowEvent *event) {
  QVIntegrationViewController::showEvent(event);
  Validate();
  ShowLoginsStopped();
}

void SysAidView::hideEvent(QHideEvent *event) {
  // The Save button belongs to the window; other pages need it.
  releaseSaveButton();
  QVIntegrationViewController::hideEvent(event);
}

bool SysAidView::SaveButtonClick(QObject *) {
  view();
  if (!Defaults || GUID.isEmpty()) return false;
  const QString name = IntegrationNameBox->text();
  const QString user = UsernameBox->text();
  const QString password = PasswordBox->text();
  const QString accountId = AccountIdBox->text();
  // The trimmed text is what gets checked and stored, so blanks around a pasted address do not
  // reach the session's endpoint.
  const QString address = AccountURLBox->text().trimmed();
  const QString problem = AccountURLProblem(address);
  if (!problem.isEmpty()) {
    StatusLbl->setText(problem);
    StatusLbl->setVisible(true);
    return false;
  }

  QVariantMap dictionary{{SettingsKey::IntegrationName, name},
                         {SettingsKey::IntegrationUsername, user},
                         {SettingsKey::IntegrationAccountId, accountId},
                         {SettingsKey::IntegrationAccountURL, address},
                         {SettingsKey::IntegrationEnabled, Enabled}};
  // Not answered in time: said as not confirmed, and the line follows its end.
  QPointer<SysAidView> self(this);
  // Waits up to saveWaitMs for the store. A later answer arrives through the callback, which hops
  // to the main queue before touching widgets; self is tested there because the form may be gone
  // by then.
  const CredentialStore::Written written = CredentialStore::shared().storeWithin(
      CredentialNames::sysaid(GUID), password, CredentialStore::saveWaitMs(), [self](bool stored) {
        MainQueue::post([self, stored] {
          if (self) self->PasswordWriteEnded(stored);
        });
      });
  // Three results follow: stored, failed, and pending. Pending also has stored == false, so it
  // takes the branch below that keeps an old password, but it is reported as unconfirmed, not as
  // failed.
  const bool pending = !written.answered && written.failure == CredentialStore::Failure::NoAnswer;
  if (!written.stored) {
    // Never into the settings file instead; a password kept there by an
    // older version stays until the store works.
    const QVariantMap old = InstanceDictionary();
    if (old.contains(SettingsKey::IntegrationPassword)) dictionary.insert(SettingsKey::IntegrationPassword, old.value(SettingsKey::IntegrationPassword));
  }
  if (pending) {
    StatusLbl->setText(notConfirmed());
    StatusLbl->setVisible(true);
  } else if (!written.stored) {
    PasswordWriteEnded(false);
  }
  // The dictionary is written even if the password was not kept, so the other edits survive. It
  // precedes SettingsSaved and IntegrationsChanged so that whoever reacts to them finds the new
  // values, and ShowLoginsStopped comes after SettingsSaved to show the resulting state.
  Defaults->setObject(GUID, dictionary);
  Integration::SettingsSaved(GUID);
  ShowLoginsStopped();
  BackgroundHandler::SharedHandler()->IntegrationsChanged();
  return true;
}

void SysAidView::PasswordWriteEnded(bool stored) {
  if (stored) {
    // Clears the line only if it still shows the unconfirmed notice. An address problem shown in
    // the meantime belongs to Validate and must stay.
    if (StatusLbl->text() == notConfirmed()) {
      StatusLbl->clear();
      StatusLbl->setVisible(false);
    }
    return;
  }
  const QString why = phrase("The password could not be kept in the system's credential store.");
  StatusLbl->setText(why);
  StatusLbl->setVisible(true);
  logFailure(why);
}

bool SysAidView::DeleteButtonClick(QObject *) {
  if (!Defaults || GUID.isEmpty()) return false;
  Defaults->removeObjectForKey(GUID);
  // The password lives outside the dictionary, so it has to be removed separately under the same
  // GUID.
  CredentialStore::shared().remove(CredentialNames::sysaid(GUID));
  return true;
}

bool SysAidView::CancelButtonClick(QObject *) { return true; }

}  // namespace Helvane
