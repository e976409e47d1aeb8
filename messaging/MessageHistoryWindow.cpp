#include "messaging/MessageHistoryWindow.h"

#include "Translations/Translations.h"
#include "ui_MessageHistoryWindow.h"

MessageHistoryWindow::MessageHistoryWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::MessageHistoryWindow) {
  ui_->setupUi(this);
  LanguageUpdate();
}

MessageHistoryWindow::~MessageHistoryWindow() { delete ui_; }

void MessageHistoryWindow::awakeFromNib() { LanguageUpdate(); }

void MessageHistoryWindow::LanguageUpdate() { setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Message History"))); }
