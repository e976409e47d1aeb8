#include "preferences/PreferencesWindow.h"

#include "Translations/Translations.h"
#include "ui_PreferencesWindow.h"

PreferencesWindow::PreferencesWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::PreferencesWindow) {
  ui_->setupUi(this);
  LanguageUpdate();
}

PreferencesWindow::~PreferencesWindow() { delete ui_; }

void PreferencesWindow::awakeFromNib() { LanguageUpdate(); }

void PreferencesWindow::LanguageUpdate() { setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Preferences"))); }
