#include "calls/DigitEntryWindow.h"

#include <QPointer>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "calls/CallActions.h"
#include "platform/MainQueue.h"
#include "telephony/OutcomeText.h"
#include "telephony/SessionStatus.h"
#include "ui_DigitEntryWindow.h"

DigitEntryWindow::DigitEntryWindow(const ConnectionPtr &connection, int action, QWidget *parent)
    : WindowController(parent), ui_(new Ui::DigitEntryWindow), mConnection(connection), Action_(action) {
  ui_->setupUi(this);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  ui_->NoticeLabel->hide();
  connect(ui_->Button, &QPushButton::clicked, this, &DigitEntryWindow::ButtonClick);
  connect(ui_->EntryBox, &QLineEdit::returnPressed, this, &DigitEntryWindow::ButtonClick);
  connect(SessionStatus::shared(), &SessionStatus::changed, this, &DigitEntryWindow::UpdateButton);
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
  UpdateButton();
}

QString DigitEntryWindow::actionPhrase() const {
  switch (Action_) {
  case EntryDeflect: return QStringLiteral("Deflect");
  case EntryTransfer: return QStringLiteral("Transfer");
  case EntryConsult: return QStringLiteral("Consult");
  default: return QStringLiteral("Send digits");
  }
}

void DigitEntryWindow::UpdateButton() {
  const QString sessionWhy = CallActions::WhyUnavailable();
  const QString why = gone_ ? OutcomeText::translated(RequestReasons::NoTarget) : sessionWhy;
  // A "not done" of the time the session was down is history once it is
  // logged in again and the button can act.
  if (sessionWhy.isEmpty() && sawSessionDown_) {
    sawSessionDown_ = false;
    if (!gone_ && !sending_) showNotice({});
  } else if (!sessionWhy.isEmpty()) {
    sawSessionDown_ = true;
  }
  ui_->Button->setEnabled(why.isEmpty() && !sending_);
  ui_->Button->setToolTip(why);
}

QString DigitEntryWindow::ButtonTitle() const { return ui_->Button->text(); }
void DigitEntryWindow::setEntryText(const QString &text) { ui_->EntryBox->setText(text); }
QString DigitEntryWindow::EntryText() const { return ui_->EntryBox->text(); }
bool DigitEntryWindow::ButtonEnabled() const { return ui_->Button->isEnabled(); }
QString DigitEntryWindow::ButtonToolTip() const { return ui_->Button->toolTip(); }
QString DigitEntryWindow::Notice() const { return ui_->NoticeLabel->isHidden() ? QString() : ui_->NoticeLabel->text(); }

void DigitEntryWindow::showNotice(const QString &text) {
  ui_->NoticeLabel->setText(text);
  ui_->NoticeLabel->setVisible(!text.isEmpty());
  adjustSize();
}

void DigitEntryWindow::CallGone() {
  if (ui_->EntryBox->text().isEmpty()) {
    close();
    return;
  }
  // What was typed stays, with why it cannot go.
  gone_ = true;
  showNotice(OutcomeText::notDone(actionPhrase(), RequestOutcome::notSent(RequestReasons::NoTarget)));
  UpdateButton();
}

void DigitEntryWindow::ButtonClick() {
  const QString text = ui_->EntryBox->text();
  if (text.isEmpty() || sending_) return;
  // Without a call, or for an action of no call, nothing goes and the
  // window closes.
  if (!mConnection) {
    close();
    return;
  }
  ConnectionPtr live;
  const QString notice = gone_ ? OutcomeText::notDone(actionPhrase(), RequestOutcome::notSent(RequestReasons::NoTarget))
                               : CallActions::NotNow(actionPhrase(), mConnection, &live);
  if (!notice.isEmpty()) {
    showNotice(notice);
    emit answered();
    return;
  }
  mConnection = live;
  QPointer<DigitEntryWindow> self(this);
  sending_ = true;
  const bool sent = CallActions::SendEntry(Action_, live, text, [self](const RequestOutcome &outcome) {
    MainQueue::post([self, outcome] {
      if (self) self->requestAnswered(outcome);
    });
  });
  if (!sent) {
    sending_ = false;
    close();
    return;
  }
  showNotice({});
  UpdateButton();
}

void DigitEntryWindow::requestAnswered(const RequestOutcome &outcome) {
  if (!outcome.settled()) {
    // It may have been done: the button stays off, so that it is not done
    // twice, until the answer (or the connection's end) says.
    showNotice(OutcomeText::notDone(actionPhrase(), outcome));
    return;
  }
  sending_ = false;
  if (outcome.ok()) {
    emit answered();
    close();
    return;
  }
  showNotice(OutcomeText::notDone(actionPhrase(), outcome));
  UpdateButton();
  emit answered();
}
