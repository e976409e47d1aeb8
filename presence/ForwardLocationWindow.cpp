/*
 * Sends the forward-all destination the user typed and follows the request to its end. The widgets
 * exist only after awakeFromNib(), and loaded_ guards the methods that can run earlier.
 * SetForwardBtnClick() sets sending_ and passes on a handler that treats a late answer and a
 * settled one differently. sending_, the session's status and the typed text decide in
 * updateSetButton() whether Set is enabled, while showNotice() keeps the message shown in the
 * window.
 */
#include "presence/ForwardLocationWindow.h"

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "telephony/OutcomeText.h"
#include "telephony/RequestFailure.h"
#include "telephony/SessionStatus.h"
#include "ui_ForwardLocationWindow.h"

ForwardLocationWindow::ForwardLocationWindow(QWidget *parent)
    : WindowController(parent), ui_(new Ui::ForwardLocationWindow) {
  setObjectName(QStringLiteral("ForwardLocationWindow"));
  // Closing only hides the window, so the same object can be shown again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
}

ForwardLocationWindow::~ForwardLocationWindow() {
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

void ForwardLocationWindow::awakeFromNib() {
  // A second run would build the widgets and connect the signals twice.
  if (loaded_) return;
  loaded_ = true;
  ui_->setupUi(this);
  // Floats above every other window, like a palette.
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  connect(ui_->SetButton, &QPushButton::clicked, this, &ForwardLocationWindow::SetForwardBtnClick);
  connect(ui_->ForwardLocationBox, &QLineEdit::returnPressed, this, &ForwardLocationWindow::SetForwardBtnClick);
  connect(ui_->ForwardLocationBox, &QLineEdit::textChanged, this, &ForwardLocationWindow::updateSetButton);
  connect(SessionStatus::shared(), &SessionStatus::changed, this, &ForwardLocationWindow::updateSetButton);
  updateSetButton();
  LanguageUpdate();
}

void ForwardLocationWindow::LanguageUpdate() {
  // The window is registered from its constructor on, so a language change can arrive before the
  // widgets exist.
  if (!loaded_) return;
  setWindowTitle(Translations::TranslatePhrasePreservedCase(QStringLiteral("Set Forward All")));
  ui_->SetButton->setText(Translations::TranslatePhrasePreservedCase(QStringLiteral("Set")));
  if (notice_) showNotice(notice_);
}

void ForwardLocationWindow::updateSetButton() {
  const SessionStatus *status = SessionStatus::shared();
  ui_->SetButton->setEnabled(status->loggedIn() && !sending_ && !ui_->ForwardLocationBox->text().trimmed().isEmpty());
  ui_->SetButton->setToolTip(status->loggedIn() ? QString() : status->reason());
}

void ForwardLocationWindow::SetForwardBtnClick() {
  // Return in the text box arrives here even while the button is disabled, so a pending request is
  // checked for again.
  if (!loaded_ || sending_) return;
  const QString destination = ui_->ForwardLocationBox->text().trimmed();
  // An empty destination would cancel forwarding while looking like "set".
  if (destination.isEmpty()) return;
  sending_ = true;
  updateSetButton();
  showNotice({});
  const OutcomeHandler done = RequestFailure::OnMain(this, [this, destination](const RequestOutcome &outcome) {
    if (!outcome.settled()) {
      // It may have been set: Set stays off until the answer says.
      showNotice([outcome] { return OutcomeText::notDone(QStringLiteral("Set Forward All"), outcome); });
      return;
    }
    // Settled, whatever the result: another Set is allowed, and the notice of a late answer is
    // withdrawn.
    sending_ = false;
    showNotice({});
    updateSetButton();
    if (outcome.status == RequestOutcome::Status::NoAnswer) {
      // Sent, and the connection went before the answer: it may have been
      // set. The window stays with what was typed; the forward button
      // shows what the server says once logged in again.
      showNotice([] { return OutcomeText::notDone(QStringLiteral("Set Forward All"), RequestOutcome::overdue()); });
      return;
    }
    if (!outcome.ok()) {
      RequestFailure::Tell(Translations::TranslatePhrase(QStringLiteral("Forwarding was not set")), outcome);
      return;
    }
    close();
  });
  // Without a local device the reason goes to the same handler, so sending_ is cleared there
  // rather than here.
  if (const DevicePtr local = Session::SharedSession()->localDevice())
    local->SetForward(destination, done);
  else
    RequestOutcome::notSentLater(done, RequestFailure::WhyNoLocalDevice());
}

// Null until awakeFromNib() has run, because setupUi() is what fills these pointers.
QLineEdit *ForwardLocationWindow::ForwardLocationBox() const { return loaded_ ? ui_->ForwardLocationBox : nullptr; }
QPushButton *ForwardLocationWindow::SetButton() const { return loaded_ ? ui_->SetButton : nullptr; }
QLabel *ForwardLocationWindow::Title() const { return loaded_ ? ui_->Title : nullptr; }
// isHidden() asks about the label's own state, so the text is reported even while the window
// itself is not shown.
QString ForwardLocationWindow::Notice() const {
  return loaded_ && !ui_->Notice->isHidden() ? ui_->Notice->text() : QString();
}

// An empty builder gives an empty text, which clears and hides the line; showNotice({}) is
// therefore how a notice is withdrawn.
void ForwardLocationWindow::showNotice(std::function<QString()> build) {
  notice_ = std::move(build);
  const QString text = notice_ ? notice_() : QString();
  ui_->Notice->setText(text);
  ui_->Notice->setVisible(!text.isEmpty());
}
