#include "contacts/AddressBookContactForm.h"

#include <QCloseEvent>

#include "Translations/Translations.h"
#include "ui_AddressBookContactForm.h"

AddressBookContactForm::AddressBookContactForm(const ContactPtr &contact, bool newContact, QWidget *parent)
    : WindowController(parent), ui_(new Ui::AddressBookContactForm), contact_(contact), newContact_(newContact) {
  ui_->setupUi(this);
  LanguageUpdate();
}

AddressBookContactForm::~AddressBookContactForm() { delete ui_; }

void AddressBookContactForm::awakeFromNib() {
  ++awakeCount_;
  LanguageUpdate();
}

void AddressBookContactForm::LanguageUpdate() {
  const QString name = contact_ ? contact_->DisplayName() : QString();
  setWindowTitle(name.isEmpty() ? Translations::TranslatePhrase(QStringLiteral("Contact")) : name);
  ui_->NameLabel->setText(name);
  ui_->TelephoneLabel->setText(getDisplayTel());
}

QString AddressBookContactForm::getDisplayTel() const { return contact_ ? contact_->DisplayTel() : QString(); }

void AddressBookContactForm::closeEvent(QCloseEvent *event) {
  contact_.reset();
  WindowController::closeEvent(event);
}
