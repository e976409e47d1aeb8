#include "presence/ForwardLocationWindow.h"

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ui_ForwardLocationWindow.h"

ForwardLocationWindow::ForwardLocationWindow(QWidget *parent)
    : WindowController(parent), ui_(new Ui::ForwardLocationWindow) {
  setObjectName(QStringLiteral("ForwardLocationWindow"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
}

ForwardLocationWindow::~ForwardLocationWindow() {
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

void ForwardLocationWindow::awakeFromNib() {
  if (loaded_) return;
  loaded_ = true;
  ui_->setupUi(this);
  // Floats above every other window, like a palette.
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  connect(ui_->SetButton, &QPushButton::clicked, this, &ForwardLocationWindow::SetForwardBtnClick);
  connect(ui_->ForwardLocationBox, &QLineEdit::returnPressed, this, &ForwardLocationWindow::SetForwardBtnClick);
  connect(ui_->ForwardLocationBox, &QLineEdit::textChanged, this, &ForwardLocationWindow::updateSetButton);
  updateSetButton();
  LanguageUpdate();
}

void ForwardLocationWindow::LanguageUpdate() {
  if (!loaded_) return;
  setWindowTitle(Translations::TranslatePhrasePreservedCase(QStringLiteral("Set Forward All")));
  ui_->SetButton->setText(Translations::TranslatePhrasePreservedCase(QStringLiteral("Set")));
}

void ForwardLocationWindow::updateSetButton() {
  ui_->SetButton->setEnabled(!ui_->ForwardLocationBox->text().trimmed().isEmpty());
}

void ForwardLocationWindow::SetForwardBtnClick() {
  if (!loaded_) return;
  const QString destination = ui_->ForwardLocationBox->text().trimmed();
  // An empty destination would cancel forwarding while looking like "set".
  if (destination.isEmpty()) return;
  const DevicePtr local = Session::SharedSession()->localDevice();
  if (!local) return;
  local->SetForward(destination);
  emit forwardSet(destination);
  close();
}

QLineEdit *ForwardLocationWindow::ForwardLocationBox() const { return loaded_ ? ui_->ForwardLocationBox : nullptr; }
QPushButton *ForwardLocationWindow::SetButton() const { return loaded_ ? ui_->SetButton : nullptr; }
QLabel *ForwardLocationWindow::Title() const { return loaded_ ? ui_->Title : nullptr; }
