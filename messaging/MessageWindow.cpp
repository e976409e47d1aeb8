#include "messaging/MessageWindow.h"

#include "Translations/Translations.h"
#include "ui_MessageWindow.h"

MessageWindow::MessageWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::MessageWindow) {
  ui_->setupUi(this);
  LanguageUpdate();
}

MessageWindow::~MessageWindow() { delete ui_; }

void MessageWindow::awakeFromNib() { LanguageUpdate(); }

void MessageWindow::LanguageUpdate() {
  setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Message")));
}

void MessageWindow::setDestination(const QString &destination) {
  destination_ = destination;
  ui_->DestinationLabel->setText(destination);
}
