#include "calls/DigitEntryWindow.h"

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "calls/CallActions.h"
#include "ui_DigitEntryWindow.h"

DigitEntryWindow::DigitEntryWindow(const ConnectionPtr &connection, int action, QWidget *parent)
    : WindowController(parent), ui_(new Ui::DigitEntryWindow), mConnection(connection), Action_(action) {
  ui_->setupUi(this);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  connect(ui_->Button, &QPushButton::clicked, this, &DigitEntryWindow::ButtonClick);
  connect(ui_->EntryBox, &QLineEdit::returnPressed, this, &DigitEntryWindow::ButtonClick);
  awakeFromNib();
}

DigitEntryWindow::~DigitEntryWindow() {
  if (registered_) BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

void DigitEntryWindow::awakeFromNib() {
  if (!registered_) {
    BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
    registered_ = true;
  }
  SetUpWindow();
}

void DigitEntryWindow::LanguageUpdate() { SetUpWindow(); }

void DigitEntryWindow::SetUpWindow() {
  auto phrase = [](const char *s) { return Translations::TranslatePhrase(QString::fromLatin1(s)); };
  QString title, button;
  switch (Action_) {
  case EntryDeflect: title = QStringLiteral("%1: %2").arg(phrase("Call"), phrase("Deflect")); button = phrase("Deflect"); break;
  case EntryTransfer: title = QStringLiteral("%1: %2").arg(phrase("Call"), phrase("Transfer")); button = phrase("Transfer"); break;
  case EntryConsult: title = QStringLiteral("%1: %2").arg(phrase("Call"), phrase("Consult")); button = phrase("Consult"); break;
  case EntrySendDigits: title = phrase("Send digits"); button = phrase("Send digits"); break;
  default: break;
  }
  setWindowTitle(title);
  ui_->Button->setText(button);
}

QString DigitEntryWindow::ButtonTitle() const { return ui_->Button->text(); }

void DigitEntryWindow::setEntryText(const QString &text) { ui_->EntryBox->setText(text); }

void DigitEntryWindow::ButtonClick() {
  const QString text = ui_->EntryBox->text();
  if (text.isEmpty()) return;
  if (mConnection) {
    switch (Action_) {
    case EntryDeflect: mConnection->Deflect(text); break;
    case EntryTransfer: mConnection->Transfer(text); break;
    case EntryConsult: mConnection->Consult(text); break;
    case EntrySendDigits: mConnection->SendDigits(text); break;
    default: break;
    }
  }
  close();
}
