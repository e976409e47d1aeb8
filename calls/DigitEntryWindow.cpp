/*
 * Asks for a number or digits for one call and sends them as one of four actions: deflect,
 * transfer, consult or send digits. ButtonClick passes the text to a WindowRequest, whose signals
 * drive the rest: a changed line redraws the notice, a changed busy state switches the button, and
 * a settled outcome closes the window or leaves it open. key() ties the request to the action and
 * the call, so the same action started elsewhere is noticed here. Once CallGone has set gone_,
 * that flag decides the notice, the tooltip and what a click does.
 */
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
  // close() only schedules the deletion, so a handler that calls it can still return through this
  // object; pointers to the window kept elsewhere go stale afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  ui_->NoticeLabel->hide();
  request_ = new WindowRequest(this);
  // key() reads mConnection and Action_, which the initialiser list has already set.
  request_->watch(key());
  connect(request_, &WindowRequest::lineChanged, this, &DigitEntryWindow::showNotice);
  connect(request_, &WindowRequest::busyChanged, this, &DigitEntryWindow::UpdateButton);
  // An empty field keeps the window open here, as nothing typed has been overtaken.
  connect(request_, &WindowRequest::doneAnywhere, this, [this](const PendingRequests::Key &done) {
    // The same action for the call was done from another window: this
    // entry has nothing left to do.
    if (done == key() && request_->inFlight() == 0 && !ui_->EntryBox->text().isEmpty()) {
      emit answered();
      close();
    }
  });
  connect(request_, &WindowRequest::settled, this,
          [this](const PendingRequests::Key &, const RequestOutcome &outcome) { requestSettled(outcome); });
  connect(ui_->Button, &QPushButton::clicked, this, &DigitEntryWindow::ButtonClick);
  connect(ui_->EntryBox, &QLineEdit::returnPressed, this, &DigitEntryWindow::ButtonClick);
  connect(SessionStatus::shared(), &SessionStatus::changed, this, &DigitEntryWindow::UpdateButton);
  // Has to come after request_ is created: SetUpWindow ends in UpdateButton, which asks
  // request_->busy().
  awakeFromNib();
}

DigitEntryWindow::~DigitEntryWindow() {
  if (registered_) BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

// Can run again after the constructor's call: registered_ keeps the delegate from being added
// twice, while the texts are set anew each time.
void DigitEntryWindow::awakeFromNib() {
  if (!registered_) {
    BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
    registered_ = true;
  }
  SetUpWindow();
}

// The notice holds finished text, so it is built again along with the title and button.
void DigitEntryWindow::LanguageUpdate() {
  SetUpWindow();
  showNotice();
}

void DigitEntryWindow::SetUpWindow() {
  auto phrase = [](const char *s) { return Translations::TranslatePhrase(QString::fromLatin1(s)); };
  QString title, button;
  switch (Action_) {
  // With untranslated phrases this gives the title "Call: Deflect" and the button "Deflect".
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

// Gives the English phrase, unlike SetUpWindow, which translates its texts.
QString DigitEntryWindow::actionPhrase() const {
  switch (Action_) {
  case EntryDeflect: return QStringLiteral("Deflect");
  case EntryTransfer: return QStringLiteral("Transfer");
  case EntryConsult: return QStringLiteral("Consult");
  default: return QStringLiteral("Send digits");
  }
}

// Computed on each call, so it follows mConnection when ButtonClick replaces it.
PendingRequests::Key DigitEntryWindow::key() const {
  CallControl control = CallControl::SendDigits;
  switch (Action_) {
  case EntryDeflect: control = CallControl::Deflect; break;
  case EntryTransfer: control = CallControl::Transfer; break;
  case EntryConsult: control = CallControl::Consult; break;
  default: break;
  }
  return CallActions::RequestKey(control, mConnection);
}

// A lost call outranks the session's reason, and either outranks a request on its way; with none
// of them the tooltip is cleared.
void DigitEntryWindow::UpdateButton() {
  const QString sessionWhy = CallActions::WhyUnavailable();
  const QString why = gone_ ? OutcomeText::translated(RequestReasons::NoTarget) : sessionWhy;
  // Its request, or the same action for the call from another window, may
  // have been done: not twice.
  const bool onItsWay = request_->busy();
  ui_->Button->setEnabled(why.isEmpty() && !onItsWay);
  ui_->Button->setToolTip(!why.isEmpty() ? why : onItsWay ? WindowRequest::onItsWay(actionPhrase()) : QString());
}

QString DigitEntryWindow::ButtonTitle() const { return ui_->Button->text(); }
void DigitEntryWindow::setEntryText(const QString &text) { ui_->EntryBox->setText(text); }
QString DigitEntryWindow::EntryText() const { return ui_->EntryBox->text(); }
bool DigitEntryWindow::ButtonEnabled() const { return ui_->Button->isEnabled(); }
QString DigitEntryWindow::ButtonToolTip() const { return ui_->Button->toolTip(); }
// isHidden() rather than isVisible(), so a notice set before the window is shown still counts.
QString DigitEntryWindow::Notice() const { return ui_->NoticeLabel->isHidden() ? QString() : ui_->NoticeLabel->text(); }

void DigitEntryWindow::showNotice() {
  // Once the call is gone, that is what is true of what was typed.
  const QString text = gone_ ? OutcomeText::notDone(actionPhrase(), RequestOutcome::notSent(SessionReason::Kind::NoTarget))
                             : request_->line(actionPhrase());
  ui_->NoticeLabel->setText(text);
  ui_->NoticeLabel->setVisible(!text.isEmpty());
  adjustSize();
}

// gone_ must be set before the two updates, as both read it; nothing here sets it back.
void DigitEntryWindow::CallGone() {
  if (ui_->EntryBox->text().isEmpty()) {
    close();
    return;
  }
  // What was typed stays, with why it cannot go.
  gone_ = true;
  showNotice();
  UpdateButton();
}

// Return in the field gets here even while the button is off, so the conditions are checked again
// rather than left to the button's state.
void DigitEntryWindow::ButtonClick() {
  const QString text = ui_->EntryBox->text();
  if (text.isEmpty()) return;
  // Without a call, or for an action of no call, nothing goes and the
  // window closes.
  if (!mConnection) {
    close();
    return;
  }
  if (gone_) {
    showNotice();
    emit answered();
    return;
  }
  ConnectionPtr live;
  if (const RequestOutcome now = CallActions::NotNowOutcome(mConnection, &live); !now.ok()) {
    request_->notSent(key(), now);
    emit answered();
    return;
  }
  // Replaced before key() is taken below, so the key and the request refer to the same object.
  mConnection = live;
  // The sending lambda holds copies and not the window, so it does not depend on the window still
  // existing.
  const int action = Action_;
  // Refused while the same action for the call is on its way: the line says so.
  if (!request_->send(key(), [action, live, text](OutcomeHandler done) {
        CallActions::SendEntry(action, live, text, std::move(done));
      })) {
    emit answered();
    return;
  }
  UpdateButton();
}

// Closing comes last, after listeners have heard answered(); any outcome but ok leaves the text in
// place for another try.
void DigitEntryWindow::requestSettled(const RequestOutcome &outcome) {
  UpdateButton();
  emit answered();
  if (outcome.ok()) close();
}
