#include "contacts/CallHistoryWindow.h"

#include "Translations/Translations.h"
#include "ui_CallHistoryWindow.h"

CallHistoryWindow::CallHistoryWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::CallHistoryWindow) {
  ui_->setupUi(this);
  LanguageUpdate();
}

CallHistoryWindow::~CallHistoryWindow() { delete ui_; }

void CallHistoryWindow::awakeFromNib() { LanguageUpdate(); }

void CallHistoryWindow::LanguageUpdate() { setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Call History"))); }
