/*
 * Drives one label from two sources: the outcome of a send and the session's state. Each text is
 * shown together with a kind, and the kind decides what may later remove or replace it: a session
 * that is back, a late confirmation, or only the next notice or clear.
 */
#include "messaging/SendNotice.h"

#include <QLabel>
#include <QTextCursor>
#include <QTextEdit>

#include "Translations/Translations.h"
#include "ZEZeda/Session.h"
#include "messaging/MessageMarkup.h"
#include "telephony/OutcomeText.h"
#include "telephony/SessionStatus.h"

// canSend must be callable, as it is already asked during construction.
SendNotice::SendNotice(QLabel *label, std::function<bool()> canSend, QObject *parent)
    : QObject(parent), label_(label), canSend_(std::move(canSend)) {
  label_->hide();
  label_->setStyleSheet(QStringLiteral("color: #b00020;"));
  connect(SessionStatus::shared(), &SessionStatus::changed, this, [this] {
    // The line is brought up to date before sessionBack goes out, so listeners find the old notice
    // already gone.
    sessionStatusChanged();
    if (SessionStatus::shared()->loggedIn()) emit sessionBack();
  });
  sessionStatusChanged();
}

// isHidden tells only whether the label itself was hidden, so the text is reported even while the
// window around it is not shown.
QString SendNotice::text() const { return label_->isHidden() ? QString() : label_->text(); }

void SendNotice::clear() { show({}, Kind::None); }

void SendNotice::show(const QString &text, Kind kind) {
  // Keeps the rule that an empty line has the kind None, which clear relies on.
  kind_ = text.isEmpty() ? Kind::None : kind;
  label_->setText(text);
  label_->setVisible(!text.isEmpty());
}

void SendNotice::notSentNow() {
  const SessionReason why = Session::SharedSession()->WhyNotLoggedInReason();
  show(Translations::TranslatePhrase(QStringLiteral("Not sent: %1"))
           .replace(QStringLiteral("%1"), why.isEmpty() ? OutcomeText::translated(RequestReasons::NotLoggedIn)
                                                        : OutcomeText::sentence(why)),
       Kind::NotSent);
}

void SendNotice::failed(const RequestOutcome &outcome, const QStringList &names) {
  const QString why = OutcomeText::reason(outcome);
  // Refused outlasts both confirmed() and the session's return, Unconfirmed goes with confirmed(),
  // and NotSent goes once sending works again.
  const Kind kind = outcome.status == RequestOutcome::Status::Refused  ? Kind::Refused
                    : outcome.status == RequestOutcome::Status::NoAnswer ? Kind::Unconfirmed
                                                                         : Kind::NotSent;
  if (!names.isEmpty()) {
    show(Translations::TranslatePhrase(QStringLiteral("Not sent to %1: %2"))
             .replace(QStringLiteral("%1"), names.join(QStringLiteral(", ")))
             .replace(QStringLiteral("%2"), why),
         kind);
    return;
  }
  // Sent but unanswered: it may have arrived, so the window does not say it did not.
  QString text = outcome.status == RequestOutcome::Status::NoAnswer
                     ? Translations::TranslatePhrase(
                           QStringLiteral("Not confirmed by the telephony server, it may not have been sent: %1"))
                     : Translations::TranslatePhrase(QStringLiteral("Not sent: %1"));
  show(text.replace(QStringLiteral("%1"), why), kind);
}

void SendNotice::overdue() {
  show(Translations::TranslatePhrase(QStringLiteral("Not confirmed by the telephony server yet: it may have been sent")),
       Kind::Overdue);
}

void SendNotice::confirmed() {
  if (kind_ == Kind::Overdue || kind_ == Kind::Unconfirmed) clear();
}

void SendNotice::sessionStatusChanged() {
  if (canSend_()) {
    if (kind_ == Kind::SessionDown || kind_ == Kind::NotSent) clear();
    return;
  }
  // SessionDown passes through, so that a changed reason replaces the one on show.
  if (kind_ != Kind::None && kind_ != Kind::SessionDown) return;  // a line's own notice stays
  show(Translations::TranslatePhrase(QStringLiteral("Nothing can be sent now: %1"))
           .replace(QStringLiteral("%1"), SessionStatus::shared()->reason()),
       Kind::SessionDown);
}

void SendNotice::PutBack(QTextEdit *entry, const QString &markup) {
  QTextDocument *doc = entry->document();
  // Asked before the insertion, after which the document would no longer tell. The cursor then
  // stands behind the inserted text, so the new block parts it from what was typed: "hi" put back
  // before "there" gives two paragraphs.
  const bool typedSince = !doc->isEmpty();
  QTextCursor c(doc);
  c.movePosition(QTextCursor::Start);
  c.insertHtml(MessageMarkup::HtmlFromMarkup(markup));
  if (typedSince) c.insertBlock();
}
