#include "calls/PhoneWindow.h"

#include "Translations/Translations.h"
#include "ui_PhoneWindow.h"

PhoneWindow::PhoneWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::PhoneWindow) {
  ui_->setupUi(this);
  LanguageUpdate();
}

PhoneWindow::~PhoneWindow() { delete ui_; }

void PhoneWindow::awakeFromNib() { LanguageUpdate(); }

void PhoneWindow::LanguageUpdate() { setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Phone"))); }
