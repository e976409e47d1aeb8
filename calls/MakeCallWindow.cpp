#include "calls/MakeCallWindow.h"

#include "Translations/Translations.h"
#include "ui_MakeCallWindow.h"

MakeCallWindow::MakeCallWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::MakeCallWindow) {
  ui_->setupUi(this);
  LanguageUpdate();
}

MakeCallWindow::~MakeCallWindow() { delete ui_; }

void MakeCallWindow::awakeFromNib() { LanguageUpdate(); }

void MakeCallWindow::LanguageUpdate() { setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Make Call"))); }
