#include "calls/MakeCallWindow.h"

#include <cmath>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "platform/Pasteboard.h"
#include "telephony/DialNumber.h"
#include "telephony/DialOutcome.h"
#include "telephony/PendingRequests.h"
#include "telephony/RequestFailure.h"
#include "telephony/SessionStatus.h"
#include "ui_MakeCallWindow.h"
#include "widgets/core/QVAppServices.h"

namespace {
// The leading decimal number of text, read in the C locale by hand (the
// standard parsers accept hexadecimal, "inf" and "nan", or the locale's
// decimal comma); 0 when the text does not begin with one.
double leadingNumber(const QString &text) {
  int i = 0;
  const int n = int(text.size());
  while (i < n && text.at(i).isSpace()) ++i;
  QByteArray number;
  if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) number += char(text.at(i++).unicode());
  bool digits = false;
  while (i < n && text.at(i) >= u'0' && text.at(i) <= u'9') number += char(text.at(i++).unicode()), digits = true;
  if (i < n && text.at(i) == u'.') {
    number += '.';
    ++i;
    while (i < n && text.at(i) >= u'0' && text.at(i) <= u'9') number += char(text.at(i++).unicode()), digits = true;
  }
  if (!digits) return 0;
  if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
    int j = i + 1;
    QByteArray exponent("e");
    if (j < n && (text.at(j) == u'+' || text.at(j) == u'-')) exponent += char(text.at(j++).unicode());
    bool expDigits = false;
    while (j < n && text.at(j) >= u'0' && text.at(j) <= u'9') exponent += char(text.at(j++).unicode()), expDigits = true;
    if (expDigits) number += exponent;
  }
  bool ok = false;
  const double v = QString::fromLatin1(number).toDouble(&ok);  // QString::toDouble is locale-independent
  return ok ? v : HUGE_VAL;
}
}  // namespace

MakeCallWindow::MakeCallWindow(QWidget *parent) : WindowController(parent), ui_(new Ui::MakeCallWindow) {
  ui_->setupUi(this);
  ui_->NoticeLabel->hide();
  // A call not made while the session was down is history once it is back.
  connect(SessionStatus::shared(), &SessionStatus::changed, this, [this] {
    if (noticeOfDown_ && onTheirWay_.isEmpty() && SessionStatus::shared()->loggedIn()) showNotice({});
  });
  connect(ui_->CallButton, &QPushButton::clicked, this, &MakeCallWindow::CallButtonClick);
  connect(ui_->NumberTextField, &QLineEdit::returnPressed, this, &MakeCallWindow::CallButtonClick);
  connect(ui_->NumberTextField, &QLineEdit::textChanged, this, &MakeCallWindow::updateCallButton);
  connect(PendingRequests::shared(), &PendingRequests::changed, this, &MakeCallWindow::updateCallButton);
  connect(ui_->HelpButton, &QToolButton::clicked, this, [] { QVAppServices::OpenHelp(QStringLiteral("1049")); });
  ui_->HelpButton->setVisible(QVAppServices::HasHelp());
  BackgroundHandler::SharedHandler()->AddLanguageDelegate(this);
  LanguageUpdate();
}

MakeCallWindow::~MakeCallWindow() {
  BackgroundHandler::SharedHandler()->RemoveLanguageDelegate(this);
  delete ui_;
}

void MakeCallWindow::awakeFromNib() { LanguageUpdate(); }

void MakeCallWindow::LanguageUpdate() {
  setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Make Call")));
  ui_->CallButton->setText(Translations::TranslatePhrase(QStringLiteral("Call")));
  if (notice_) drawNotice();
}

void MakeCallWindow::showWindow() {
  WindowController::showWindow();
  setWindowTitle(Translations::TranslatePhrase(QStringLiteral("Make Call")));
  for (const QString &text : Pasteboard::shared().texts()) {
    if (StringIsPhoneNumber(text)) {
      ui_->NumberTextField->setText(text);
      break;
    }
  }
}

QString MakeCallWindow::NumberText() const { return ui_->NumberTextField->text(); }
void MakeCallWindow::setNumberText(const QString &text) { ui_->NumberTextField->setText(text); }

QString MakeCallWindow::Notice() const { return ui_->NoticeLabel->isHidden() ? QString() : ui_->NoticeLabel->text(); }

void MakeCallWindow::showNotice(std::function<QString()> build) {
  noticeOfDown_ = false;
  notice_ = std::move(build);
  drawNotice();
}

void MakeCallWindow::drawNotice() {
  const QString text = notice_ ? notice_() : QString();
  ui_->NoticeLabel->setText(text);
  ui_->NoticeLabel->setVisible(!text.isEmpty());
  // The window grows to show the whole reason.
  adjustSize();
}

void MakeCallWindow::updateCallButton() {
  // Off while the number in the field is on its way: it may still be made.
  ui_->CallButton->setEnabled(!PendingRequests::shared()->isPending(keyOf(ui_->NumberTextField->text())));
}

void MakeCallWindow::CallButtonClick() {
  const QString text = ui_->NumberTextField->text();
  if (text.isEmpty()) return;
  // A second click while the answer is awaited would dial the number twice
  // (Return in the field still gets here while the button is off).
  const bool sent = PendingRequests::shared()->sendUnder(
      keyOf(text), [text](OutcomeHandler done) { DialOutcome::send(text, std::move(done)); },
      RequestFailure::OnMain(this, [this, text](const RequestOutcome &outcome) { callAnswered(text, outcome); }));
  if (!sent) {
    showNotice([text] { return DialOutcome::notSentAgain(text); });
    return;
  }
  onTheirWay_.insert(text);
  showNotice({});
}

PendingRequests::Key MakeCallWindow::keyOf(const QString &number) {
  return PendingRequests::Key::dial(QStringLiteral("make-call window"), number);
}

void MakeCallWindow::callAnswered(const QString &number, const RequestOutcome &outcome) {
  if (outcome.settled()) onTheirWay_.remove(number);
  updateCallButton();
  if (outcome.ok()) {
    // What was typed after the click is the user's next number, not this one.
    if (ui_->NumberTextField->text() == number) ui_->NumberTextField->clear();
    // Another number dialled meanwhile keeps the window, and its line, for
    // its own answer.
    if (onTheirWay_.isEmpty()) {
      showNotice({});
      close();
    }
    emit answered();
    return;
  }
  showNotice([outcome] { return DialOutcome::line(outcome); });
  noticeOfDown_ = outcome.status == RequestOutcome::Status::NotSent || outcome.status == RequestOutcome::Status::NoAnswer;
  emit answered();
}

bool MakeCallWindow::StringIsPhoneNumber(const QString &text) {
  return DialNumber::IsPhoneNumber(text, &VerifyTelephoneNumber);
}

bool MakeCallWindow::VerifyTelephoneNumber(const QString &text) {
  const double v = leadingNumber(text);
  return v > 0 && std::isfinite(v) && text.size() >= 6 && text.size() <= 24;
}
