#include "contacts/AddressBookWindow.h"

#include "Translations/Translations.h"
#include "ui_AddressBookWindow.h"

AddressBookWindow::AddressBookWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::AddressBookWindow) {
  ui_->setupUi(this);
  LanguageUpdate();
}

AddressBookWindow::~AddressBookWindow() { delete ui_; }

void AddressBookWindow::awakeFromNib() { LanguageUpdate(); }

void AddressBookWindow::LanguageUpdate() {
  setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Address Book")));
  ui_->SearchField->setPlaceholderText(Translations::TranslatePhrase(QStringLiteral("Search")));
}

void AddressBookWindow::SearchAddressBook(const QString &text) { ui_->SearchField->setText(text); }

QLineEdit *AddressBookWindow::SearchField() const { return ui_->SearchField; }
