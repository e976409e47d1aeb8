#include "messaging/ChatThreads.h"

#include "Translations/Translations.h"
#include "ui_ChatThreads.h"

ChatThreads::ChatThreads(QWidget *parent) : WindowController(parent), ui_(new Ui::ChatThreads) {
  ui_->setupUi(this);
  LanguageUpdate();
}

ChatThreads::~ChatThreads() { delete ui_; }

void ChatThreads::awakeFromNib() { LanguageUpdate(); }

void ChatThreads::LanguageUpdate() { setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Messaging"))); }
