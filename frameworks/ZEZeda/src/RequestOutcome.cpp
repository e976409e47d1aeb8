/*
 * Turns what became of a request into one outcome value: the answer, a refusal, or the reason it
 * never went out. SessionLink::submitRequest wraps the caller's handler so that it gets such an
 * outcome instead of a bare packet. Reason kinds and their phrases are matched through one table
 * read in both directions.
 */
#include "ZEZeda/RequestOutcome.h"

#include "ZEZeda/SessionLink.h"
#include "platform/MainQueue.h"

RequestOutcome RequestOutcome::fromAnswer(const PacketPtr &answer) {
  if (!answer) return noAnswer(SessionReason::Kind::ConnectionLost);
  const PacketNode *result = answer->root().child(QStringLiteral("Result"));
  // An answer without a Result element counts as done, and so does " OK " after trimming; the
  // match is case-sensitive, so "ok" is a refusal.
  if (!result || result->text.trimmed() == QLatin1String("OK")) return done(answer);
  const QString why = answer->root().childText(QStringLiteral("Reason")).trimmed();
  return refused(SessionReason::of(SessionReason::Kind::Refused, why.isEmpty() ? RequestReasons::Refused : why, {}, why),
                 answer);
}

void RequestOutcome::notSentLater(std::function<void(const RequestOutcome &)> done, const SessionReason &why) {
  if (!done) return;
  // Both are captured by value because the lambda runs later from the queue, when the caller's own
  // objects may be gone.
  GlobalQueue::post([done = std::move(done), why] { done(notSent(why)); });
}

namespace {
const std::pair<const QString *, SessionReason::Kind> *requestPhrases(size_t *count) {
  using Kind = SessionReason::Kind;
  // The rows point at the phrases instead of copying them, so the phrases must outlive the table.
  static const std::pair<const QString *, Kind> phrases[] = {
      {&RequestReasons::NotLoggedIn, Kind::NotLoggedIn},     {&RequestReasons::SessionEnded, Kind::SessionEnded},
      {&RequestReasons::ConnectionLost, Kind::ConnectionLost}, {&RequestReasons::NoAnswerInTime, Kind::NoAnswerInTime},
      {&RequestReasons::Refused, Kind::Refused},             {&RequestReasons::TooLarge, Kind::TooLarge},
      {&RequestReasons::NotInTheBook, Kind::NotInTheBook},   {&RequestReasons::NoLocalDevice, Kind::NoLocalDevice},
      {&RequestReasons::NoTarget, Kind::NoTarget},
  };
  *count = std::size(phrases);
  return phrases;
}
}  // namespace

SessionReason SessionReason::ofKind(Kind kind) {
  size_t count = 0;
  const auto *phrases = requestPhrases(&count);
  for (size_t i = 0; i < count; ++i)
    if (phrases[i].second == kind) return of(kind, *phrases[i].first);
  // A kind without a row, Other included, comes out as Other with no text.
  return of(Kind::Other, {});
}

SessionReason SessionReason::fromText(const QString &text) {
  // Empty text gives a default reason, not one of kind Other.
  if (text.isEmpty()) return {};
  size_t count = 0;
  const auto *phrases = requestPhrases(&count);
  for (size_t i = 0; i < count; ++i) {
    const auto &[phrase, kind] = phrases[i];
    // Only the whole phrase: "Not connected …: <why>" says more than its kind.
    if (text == *phrase) return of(kind, text);
  }
  return of(Kind::Other, text);
}

void RequestOutcome::notSentLater(std::function<void(const RequestOutcome &)> done, const QString &reason) {
  if (!done) return;
  GlobalQueue::post([done = std::move(done), reason] { done(notSent(reason)); });
}

QString SessionLink::submitRequest(Packet request, OutcomeHandler onOutcome) {
  // An answer-or-nothing link has no Overdue: its caller hears the final
  // outcome only.
  if (!onOutcome) return sendRequest(std::move(request));
  return sendRequest(std::move(request), [onOutcome = std::move(onOutcome)](const PacketPtr &answer) {
    onOutcome(RequestOutcome::fromAnswer(answer));
  });
}
