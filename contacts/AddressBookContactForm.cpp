/*
 * Shows one contact in editable fields and saves, deletes or dials from it. Save builds an edited
 * copy and sends it to the shared address book through the session or to a chosen integration;
 * either answer comes back on the GUI thread and closes the form on success or shows a message on
 * failure. waiting_ covers requests to the shared book until a settled outcome arrives. Messages
 * go through showError, which keeps the text as a function so that it can be made again in another
 * language, and flags tell which event may clear it.
 */
#include "contacts/AddressBookContactForm.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QMetaObject>
#include <QPointer>

#include "QVIntegration/QVIntegration.h"
#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "contacts/ContactText.h"
#include "platform/MainQueue.h"
#include "platform/Workspace.h"
#include "telephony/OutcomeText.h"
#include "telephony/SessionStatus.h"
#include "ui_AddressBookContactForm.h"
#include "widgets/DeleteQuestion.h"
#include "widgets/ReturnKey.h"
#include "widgets/core/ImageGenerator.h"
#include "telephony/DialOutcome.h"
#include "telephony/PendingRequests.h"
#include "telephony/RequestFailure.h"

namespace {
// Runs parallel to the fields arrays in loadFields and SaveBtnClick, ten entries in the same
// order: index 2, TelephoneNumberOne, is Phone1TextBox. A key moved or added here must be moved or
// added in both, along with the loops' count of 10, or values land in the wrong field.
const char *const kFieldKeys[] = {"ContactStr", "Company", "TelephoneNumberOne", "TelephoneNumberTwo",
                                  "TelephoneNumberThree", "Street", "Town", "PostalCode", "WebAddress", "Email"};

QString tr_(const char *phrase) { return Translations::TranslatePhrase(QLatin1String(phrase)); }
}  // namespace

// Receives the integration's answer on its thread and hands it to the form
// while the form is there.
struct AddressBookContactForm::SaveReceiver : SaveContactDelegate {
  // Guards form and title, which are written on the GUI thread at Save and in the form's
  // destructor, and read on the integration's thread.
  QMutex mutex;
  QPointer<AddressBookContactForm> form;
  QString title;
  void ContactSaved(const ContactPtr &, const QString &, bool ok) override {
    QMutexLocker lock(&mutex);
    if (!form) return;
    QPointer<AddressBookContactForm> f = form;
    const QString t = title;
    // Posted with the lock still held: the form's destructor needs the same mutex, so the form
    // cannot go while it is used as the receiver. The test inside is for a form deleted after the
    // posting.
    MainQueue::postTo(form.data(), [f, ok, t] { if (f) f->integrationSaved(ok, t); });
  }
};

AddressBookContactForm::AddressBookContactForm(const ContactPtr &contact, bool newContact, QWidget *parent)
    : WindowController(parent), ui_(new Ui::AddressBookContactForm), contact_(contact), newContact_(newContact) {
  ui_->setupUi(this);
  // The book to save to and its caption are never cut (German's words are
  // longer): their width is what they need, and the window grows to it.
  ui_->SaveTo->setSizePolicy(QSizePolicy::Fixed, ui_->SaveTo->sizePolicy().verticalPolicy());
  ui_->AddressBookSelect->setSizePolicy(QSizePolicy::Fixed, ui_->AddressBookSelect->sizePolicy().verticalPolicy());
  // Its line is kept while hidden, so that a message does not move the fields.
  QSizePolicy errorPolicy = ui_->ErrorLabel->sizePolicy();
  errorPolicy.setRetainSizeWhenHidden(true);
  ui_->ErrorLabel->setSizePolicy(errorPolicy);
  ui_->ErrorLabel->hide();
  for (QLineEdit *field : {ui_->NameTextBox, ui_->WebsiteTextBox, ui_->EmailTextBox})
    connect(field, &QLineEdit::textChanged, this, [this, field] { fieldEdited(field); });
  const QImage dial = ImageGenerator::ImageFromFileName(QStringLiteral("Dial16"));
  for (QToolButton *b : {ui_->Phone1Btn, ui_->Phone2Btn, ui_->Phone3Btn}) b->setIcon(QPixmap::fromImage(dial));
  ui_->PostalCodeBtn->setIcon(QPixmap::fromImage(ImageGenerator::ImageFromFileName(QStringLiteral("Locate16"))));
  ui_->WebsiteBtn->setIcon(QPixmap::fromImage(ImageGenerator::ImageFromFileName(QStringLiteral("Web16"))));
  ui_->EmailBtn->setIcon(QPixmap::fromImage(ImageGenerator::ImageFromFileName(QStringLiteral("Email16"))));
  connect(ui_->Phone1Btn, &QToolButton::clicked, this, [this] { DialField(1); });
  connect(ui_->Phone2Btn, &QToolButton::clicked, this, [this] { DialField(2); });
  connect(ui_->Phone3Btn, &QToolButton::clicked, this, [this] { DialField(3); });
  connect(ui_->PostalCodeBtn, &QToolButton::clicked, this, &AddressBookContactForm::PostalCodeBtnClick);
  connect(ui_->WebsiteBtn, &QToolButton::clicked, this, &AddressBookContactForm::WebsiteBtnClick);
  connect(ui_->EmailBtn, &QToolButton::clicked, this, &AddressBookContactForm::EmailBtnClick);
  connect(ui_->SaveBtn, &QPushButton::clicked, this, &AddressBookContactForm::SaveBtnClick);
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &AddressBookContactForm::CancelBtnSave);
  connect(ui_->DeleteBtn, &QPushButton::clicked, this, &AddressBookContactForm::DeleteBtnClick);
  // Return in a field saves; the notes take it as a new line.
  ReturnKey::install(this, ui_->SaveBtn, {ui_->CancelBtn, ui_->DeleteBtn});
  connect(SessionStatus::shared(), &SessionStatus::changed, this, &AddressBookContactForm::sessionStatusChanged);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  LanguageUpdate();
  loadFields();
  listTargets();
}

AddressBookContactForm::~AddressBookContactForm() {
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  // The handler was given a plain pointer, so the receiver is first cut off from the form, then
  // withdrawn from the handler, and destroyed last, with the members.
  if (saveReceiver_) {
    {
      QMutexLocker lock(&saveReceiver_->mutex);
      saveReceiver_->form = nullptr;
    }
    QVIntegrationsHandler::SharedIntegrationsHandler()->ForgetDelegate(saveReceiver_.get());
  }
  delete ui_;
}

void AddressBookContactForm::awakeFromNib() { ++awakeCount_; }

void AddressBookContactForm::LanguageUpdate() {
  setWindowTitle(tr_("Address Book Contact Form"));
  const QString tel = tr_("Telephone");
  ui_->NameLbl->setText(tr_("Name"));
  ui_->CompanyLbl->setText(tr_("Company"));
  ui_->Phone1Lbl->setText(QStringLiteral("%1 1").arg(tel));
  ui_->Phone2Lbl->setText(QStringLiteral("%1 2").arg(tel));
  ui_->Phone3Lbl->setText(QStringLiteral("%1 3").arg(tel));
  ui_->AddressLbl->setText(tr_("Address"));
  ui_->TownLbl->setText(tr_("Town"));
  ui_->PostalCodeLbl->setText(tr_("Postal Code"));
  ui_->WebSiteLbl->setText(tr_("Website"));
  ui_->EmailLbl->setText(tr_("Email"));
  ui_->NotesLbl->setText(tr_("Notes"));
  ui_->SaveBtn->setText(tr_("Save"));
  ui_->CancelBtn->setText(tr_("Cancel"));
  ui_->DeleteBtn->setText(tr_("Delete"));
  ui_->SaveTo->setText(tr_("Save"));
  // The shared address book's entry is a phrase; the integrations' are names.
  // Retitled in place: the choice made stays.
  for (int i = 0; i < ui_->AddressBookSelect->count(); ++i)
    if (ui_->AddressBookSelect->itemData(i).toString() == ContactSources::SharedAddressBookUUID)
      ui_->AddressBookSelect->setItemText(i, tr_("Shared Address Book"));
  for (QToolButton *b : {ui_->Phone1Btn, ui_->Phone2Btn, ui_->Phone3Btn}) b->setToolTip(tr_("Dial"));
  ui_->PostalCodeBtn->setToolTip(tr_("Map"));
  ui_->WebsiteBtn->setToolTip(tr_("Website"));
  ui_->EmailBtn->setToolTip(tr_("Email"));
  // Calling the stored function again makes the shown message in the new language, with the names
  // or reasons it captured.
  if (notice_) ui_->ErrorLabel->setText(notice_());
}

QList<QLineEdit *> AddressBookContactForm::phoneFields() const {
  return {ui_->Phone1TextBox, ui_->Phone2TextBox, ui_->Phone3TextBox};
}

void AddressBookContactForm::loadFields() {
  if (!contact_) return;
  QLineEdit *fields[] = {ui_->NameTextBox, ui_->CompanyTextBox, ui_->Phone1TextBox, ui_->Phone2TextBox,
                         ui_->Phone3TextBox, ui_->AddressTextBox, ui_->TownTextBox, ui_->PostalCodeTextBox,
                         ui_->WebsiteTextBox, ui_->EmailTextBox};
  for (int i = 0; i < 10; ++i) fields[i]->setText(ContactText::valueOf(contact_, QLatin1String(kFieldKeys[i])));
  // DisplayTel stands in for a missing first number. As SaveBtnClick stores what the fields hold,
  // it becomes TelephoneNumberOne at the next Save, even if untouched.
  if (ui_->Phone1TextBox->text().isEmpty())
    ui_->Phone1TextBox->setText(ContactText::valueOf(contact_, QStringLiteral("DisplayTel")));
  ui_->NotesTextBox->setPlainText(ContactText::valueOf(contact_, QStringLiteral("Notes")));
}

// The shared book comes first, which listTargets relies on when it selects index 0. SaveBtnClick
// calls this again to see whether the chosen integration is still there, so the configured
// instances are read anew each time.
QList<AddressBookContactForm::Target> AddressBookContactForm::SaveTargets() {
  QList<Target> out{{tr_("Shared Address Book"), ContactSources::SharedAddressBookUUID}};
  const auto savable = [](const ConfiguredInstance &i) {
    return i.integration->AddressbookIntegration() && i.integration->CanSave();
  };
  for (const ConfiguredInstance &instance : QVIntegrationsHandler::ConfiguredInstances(savable))
    out.append({instance.name, instance.id});
  return out;
}

void AddressBookContactForm::listTargets() {
  ui_->AddressBookSelect->clear();
  for (const Target &t : SaveTargets()) ui_->AddressBookSelect->addItem(t.title, t.id);
  ui_->AddressBookSelect->setCurrentIndex(0);
  ui_->DeleteBtn->setVisible(deleteOffered());
}

// Deleting needs a stored contact of the shared address book: one with an ID, not being created,
// and marked by either its type or its integration identifier. After closeEvent contact_ is null
// and the answer is no.
bool AddressBookContactForm::deleteOffered() const {
  return contact_ && !newContact_ && !contact_->ID().isEmpty() &&
         (contact_->TYPE().compare(QLatin1String("shared address book"), Qt::CaseInsensitive) == 0 ||
          contact_->INTERNALIntegrationUUID() == ContactSources::SharedAddressBookUUID);
}

// isHidden tells whether the label itself was hidden; isVisible would also be false while the
// window is not shown.
QString AddressBookContactForm::errorText() const { return ui_->ErrorLabel->isHidden() ? QString() : ui_->ErrorLabel->text(); }

// A null notice or one that gives an empty text hides the line and marks no field. Both flags are
// reset here, so a caller that wants sessionError_ or dialNotice_ set has to do it after this
// call.
void AddressBookContactForm::showError(Notice text, QLineEdit *field) {
  sessionError_ = false;
  dialNotice_ = false;
  notice_ = std::move(text);
  const QString shown = notice_ ? notice_() : QString();
  errorField_ = shown.isEmpty() ? nullptr : field;
  ui_->ErrorLabel->setText(shown);
  ui_->ErrorLabel->setVisible(!shown.isEmpty());
}

// Blanks count as empty: in the name that is an error, while the website and e-mail fields may be
// left empty. Fields without a rule of their own pass.
bool AddressBookContactForm::fieldValid(QLineEdit *field) const {
  const QString text = field->text().trimmed();
  if (field == ui_->NameTextBox) return !text.isEmpty();
  if (text.isEmpty()) return true;
  if (field == ui_->WebsiteTextBox) return ContactText::WebSiteUrl(text).isValid();
  if (field == ui_->EmailTextBox) return ContactText::MailUrl(text).isValid();
  return true;
}

void AddressBookContactForm::fieldEdited(QLineEdit *field) {
  // The message stays while the marked field is still wrong, and edits to other fields leave it
  // alone. With no field marked, errorField_ is null and matches none.
  if (field == errorField_ && fieldValid(field)) clearError();
}

QString AddressBookContactForm::getDisplayTel() const { return contact_ ? contact_->DisplayTel() : QString(); }

void AddressBookContactForm::SaveBtnClick() {
  // One Save at a time: the one on its way may still be done.
  if (waiting_) return;
  clearError();
  const bool creating = !contact_ || newContact_;
  // A copy is edited, so a failed or cancelled Save leaves contact_ as it was loaded.
  ContactPtr edited = contact_ ? contact_->copy() : Contact::New();
  QLineEdit *fields[] = {ui_->NameTextBox, ui_->CompanyTextBox, ui_->Phone1TextBox, ui_->Phone2TextBox,
                         ui_->Phone3TextBox, ui_->AddressTextBox, ui_->TownTextBox, ui_->PostalCodeTextBox,
                         ui_->WebsiteTextBox, ui_->EmailTextBox};
  for (int i = 0; i < 10; ++i) edited->setValue(QLatin1String(kFieldKeys[i]), fields[i]->text().trimmed());
  edited->setNotes(ui_->NotesTextBox->toPlainText());
  // The displayed name and number follow what was typed.
  edited->removeValue(QStringLiteral("DisplayName"));
  edited->removeValue(QStringLiteral("DisplayTel"));
  // An existing contact keeps the identifier the integrations know it by; a
  // new one keeps the one made at its first Save, so that saving it again
  // after an unconfirmed Save updates it instead of making a second.
  if (creating || ContactText::isNil(edited->ForeignID())) {
    if (newForeignId_.isEmpty()) newForeignId_ = GeneralHelpers::GenerateUUID();
    edited->setForeignID(newForeignId_);
  }
  // Tested on the trimmed value, so a name of blanks is refused too, before anything is sent or a
  // button is switched off.
  if (edited->ContactStr().isEmpty()) {
    showError([] { return tr_("Please enter a name."); }, ui_->NameTextBox);
    ui_->NameTextBox->setFocus();
    return;
  }
  const QString target = ui_->AddressBookSelect->currentData().toString();
  if (target == ContactSources::SharedAddressBookUUID) {
    setWaiting(true);
    // Each of the three branches below must pass this on, because sharedAnswered is the one place
    // that ends the waiting. sharedSaver_, when set, goes before the session.
    OutcomeHandler done = answerHere(false);
    if (sharedSaver_)
      sharedSaver_(edited, creating, std::move(done));
    else if (std::shared_ptr<Session> session = BackgroundHandler::SharedHandler()->GetSession())
      session->SaveAddressBookContact(edited, creating, std::move(done));
    else
      RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NotLoggedIn);
    return;
  }
  // Looked up again at Save, since an integration may have gone after the list was filled. A title
  // that stays empty is the sign that the target was not found.
  QString title;
  for (const Target &t : SaveTargets())
    if (t.id == target && !target.isEmpty()) title = t.title;
  if (title.isEmpty()) {
    showError([] { return tr_("The chosen address book is no longer available. Choose another one."); });
    return;
  }
  edited->setINTERNALIntegrationUUID(target);
  // One receiver serves every Save to an integration from this form, with the title of the latest.
  if (!saveReceiver_) saveReceiver_ = std::make_shared<SaveReceiver>();
  {
    QMutexLocker lock(&saveReceiver_->mutex);
    saveReceiver_->form = this;
    saveReceiver_->title = title;
  }
  ui_->SaveBtn->setEnabled(false);
  QVIntegrationsHandler::SharedIntegrationsHandler()->SaveContact(edited, target, saveReceiver_.get());
}

// Runs on the GUI thread, posted by SaveReceiver. On failure the form stays open with what was
// typed, and title is the name the book had when Save was pressed.
void AddressBookContactForm::integrationSaved(bool ok, const QString &title) {
  ui_->SaveBtn->setEnabled(true);
  if (ok) {
    close();
    return;
  }
  showError([title] { return tr_("The contact could not be saved to %1.").replace(QStringLiteral("%1"), title); });
}

// The handler holds a guarded pointer and tests it on the GUI thread after posting, so an answer
// that comes once the form is deleted is dropped, whichever thread delivers it.
OutcomeHandler AddressBookContactForm::answerHere(bool deleting) {
  QPointer<AddressBookContactForm> self(this);
  return [self, deleting](const RequestOutcome &outcome) {
    MainQueue::post([self, deleting, outcome] {
      if (self) self->sharedAnswered(outcome, deleting);
    });
  };
}

// Both buttons go off together: while one request to the shared book may still be done, neither
// may start another.
void AddressBookContactForm::setWaiting(bool waiting) {
  waiting_ = waiting;
  ui_->SaveBtn->setEnabled(!waiting);
  ui_->DeleteBtn->setEnabled(!waiting);
}

// Can run twice for one request: first with an unsettled outcome, which only shows a message and
// leaves the buttons off, then with the settled one, which ends the waiting.
void AddressBookContactForm::sharedAnswered(const RequestOutcome &outcome, bool deleting) {
  if (!outcome.settled()) {
    // It may have been done: Save and Delete stay off until the answer.
    showError([deleting] {
      return deleting ? tr_("The telephony server has not confirmed the delete yet: it may have been done")
                      : tr_("The telephony server has not confirmed the save yet: it may have been done");
    });
    return;
  }
  setWaiting(false);
  if (outcome.ok()) {
    close();
    return;
  }
  // Sent but unanswered: it may have been done, so the form does not say it was not.
  const bool unanswered = outcome.status == RequestOutcome::Status::NoAnswer;
  showError([deleting, unanswered, outcome] {
    QString text;
    if (deleting)
      text = unanswered ? tr_("The telephony server did not confirm the delete: %1") : tr_("The contact was not deleted: %1");
    else
      text = unanswered ? tr_("The telephony server did not confirm the save: %1") : tr_("The contact was not saved: %1");
    return text.replace(QStringLiteral("%1"), OutcomeText::reason(outcome));
  });
  // Only what could not be sent is over once the login returns; a request
  // whose answer never came may have been done, which the user must know
  // until they act on it.
  sessionError_ = outcome.status == RequestOutcome::Status::NotSent;
}

// A message that the session was down goes once it is back: Save and
// Delete can be used again.
void AddressBookContactForm::sessionStatusChanged() {
  if (sessionError_ && SessionStatus::shared()->loggedIn()) clearError();
}

void AddressBookContactForm::CancelBtnSave() { close(); }

// contact_ must be set; DeleteBtnClick makes sure of it through deleteOffered before it asks.
std::unique_ptr<QMessageBox> AddressBookContactForm::DeleteConfirmation() {
  return DeleteQuestion::Make(
      this, tr_("Delete"), tr_("Delete %1 from the shared address book?").replace(QStringLiteral("%1"), contact_->DisplayName()));
}

void AddressBookContactForm::DeleteBtnClick() {
  // One at a time: the one on its way may still be done.
  if (waiting_ || !deleteOffered()) return;
  // confirmDelete_, when set, answers in place of the box. Otherwise exec waits here until the
  // question is answered, and nothing but Yes goes on.
  bool yes = false;
  if (confirmDelete_) {
    yes = confirmDelete_();
  } else {
    const std::unique_ptr<QMessageBox> box = DeleteConfirmation();
    yes = box->exec() == QMessageBox::Yes;
  }
  if (!yes) return;
  clearError();
  setWaiting(true);
  OutcomeHandler done = answerHere(true);
  // Through the session of now: a form may outlive the session that found its contact.
  if (sharedDeleter_)
    sharedDeleter_(contact_, std::move(done));
  else if (std::shared_ptr<Session> session = BackgroundHandler::SharedHandler()->GetSession())
    session->DeleteAddressBookContact(contact_, std::move(done));
  else
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NotLoggedIn);
}

void AddressBookContactForm::DialField(int which) {
  const QList<QLineEdit *> fields = phoneFields();
  // Counts from 1, as the labels do: 2 reads Phone2TextBox, while 0 or 4 does nothing.
  if (which < 1 || which > fields.size()) return;
  const QString number = fields[which - 1]->text().trimmed();
  if (number.isEmpty()) return;
  // Dialled again: what the form said of the last dial is over.
  if (dialNotice_) clearError();
  // A call that was not made is told in the form, whose number stays. The
  // same number while its dial from here is on its way is not dialled twice.
  const auto tell = [this](const RequestOutcome &outcome) {
    if (outcome.ok()) {
      // Only a message about dialling is taken back, so a Save error shown in the meantime stays.
      if (dialNotice_) clearError();
      return;
    }
    showError([outcome] { return DialOutcome::line(outcome); });
    // Both flags come after showError, which resets them. With sessionError_ set,
    // sessionStatusChanged takes the message back once logged in; a refusal stays.
    dialNotice_ = true;
    sessionError_ = outcome.status != RequestOutcome::Status::Refused;
  };
  // The key joins this form's name and the number, so another number can be dialled while the
  // first is on its way. False means the request was not sent, which the form then says.
  const bool sent = PendingRequests::shared()->sendUnder(
      PendingRequests::Key::dial(QStringLiteral("contact form"), number),
      [number](OutcomeHandler done) { DialOutcome::send(number, std::move(done)); }, RequestFailure::OnMain(this, tell));
  if (sent) return;
  showError([number] { return DialOutcome::notSentAgain(number); });
  dialNotice_ = true;
  sessionError_ = true;
}

void AddressBookContactForm::PostalCodeBtnClick() {
  // A postal code that gives no valid address opens nothing and shows no message, unlike the
  // website and e-mail buttons.
  const QUrl url = ContactText::MapSearchUrl(ContactText::MapSearchHost(), ui_->PostalCodeTextBox->text());
  if (url.isValid()) Workspace::shared().openURL(url);
}

void AddressBookContactForm::WebsiteBtnClick() {
  if (ui_->WebsiteTextBox->text().trimmed().isEmpty()) return;
  const QUrl url = ContactText::WebSiteUrl(ui_->WebsiteTextBox->text());
  if (!url.isValid()) {
    // Naming the field lets fieldEdited clear the message as soon as the typed address is valid.
    showError([] { return tr_("Only web addresses starting with http or https can be opened."); }, ui_->WebsiteTextBox);
    return;
  }
  clearError();
  Workspace::shared().openURL(url);
}

void AddressBookContactForm::EmailBtnClick() {
  if (ui_->EmailTextBox->text().trimmed().isEmpty()) return;
  const QUrl url = ContactText::MailUrl(ui_->EmailTextBox->text());
  if (!url.isValid()) {
    showError([] { return tr_("Enter one e-mail address."); }, ui_->EmailTextBox);
    return;
  }
  clearError();
  Workspace::shared().openURL(url);
}

void AddressBookContactForm::closeEvent(QCloseEvent *event) {
  contact_.reset();
  WindowController::closeEvent(event);
  // A form can be closed more than once; closing_ is set before the signal, so formClosed is
  // emitted once even if a slot closes the form again.
  if (!closing_) {
    closing_ = true;
    emit formClosed();
  }
}
