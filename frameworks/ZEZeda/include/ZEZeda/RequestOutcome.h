#pragma once
// What became of one request to the telephony server. Every request a user
// starts ends in exactly one final outcome: it was done, the server refused
// it, it could not be sent (no session logged in), or it was sent and the
// connection was lost before it answered. A request whose answer is late is
// not given up: its handler hears Overdue first (it may have been done) and
// then, once, the final outcome when the answer comes or the session goes.
#include <QString>
#include <functional>

#include "ZEZeda/Packet.h"
#include "ZEZeda/SessionReason.h"

struct RequestOutcome {
  enum class Status {
    Done,      // the server answered OK (or with its answer packet)
    Refused,   // the server answered with an error
    NotSent,   // nothing reached the server
    NoAnswer,  // sent; the connection was lost before the answer came
    Overdue,   // sent; the answer is late and still awaited (not final)
  };

  RequestOutcome() = default;
  RequestOutcome(Status status, QString reason, PacketPtr answer, SessionReason why = {})
      : status(status), reason(std::move(reason)), answer(std::move(answer)),
        why(why.isEmpty() ? SessionReason::fromText(this->reason) : std::move(why)) {}

  Status status = Status::NotSent;
  // Why it was not done, in the user's words (untranslated); "" when done.
  QString reason;
  // The server's answer, when one came.
  PacketPtr answer;
  // The same reason as a kind (with the server's address and its own
  // words): what windows say, in the user's language. why.text == reason.
  SessionReason why;

  SessionReason::Kind kind() const { return why.kind; }

  bool ok() const { return status == Status::Done; }
  // False only for Overdue: another outcome, the final one, follows.
  bool settled() const { return status != Status::Overdue; }

  static RequestOutcome done(PacketPtr answer) { return {Status::Done, {}, std::move(answer)}; }
  static RequestOutcome refused(QString reason, PacketPtr answer) {
    return {Status::Refused, std::move(reason), std::move(answer)};
  }
  static RequestOutcome notSent(QString reason) { return {Status::NotSent, std::move(reason), nullptr}; }
  static RequestOutcome noAnswer(QString reason) { return {Status::NoAnswer, std::move(reason), nullptr}; }
  static RequestOutcome overdue(QString reason) { return {Status::Overdue, std::move(reason), nullptr}; }
  // The same with a reason of a known kind; reason is why.text.
  static RequestOutcome refused(const SessionReason &why, PacketPtr answer) {
    return {Status::Refused, why.text, std::move(answer), why};
  }
  static RequestOutcome notSent(const SessionReason &why) { return {Status::NotSent, why.text, nullptr, why}; }
  static RequestOutcome noAnswer(const SessionReason &why) { return {Status::NoAnswer, why.text, nullptr, why}; }
  // An answer as the protocol writes it: a Result other than OK is a
  // refusal, with the server's Reason; an answer packet of its own type
  // (a search result, a thread) is done.
  static RequestOutcome fromAnswer(const PacketPtr &answer);
  // Tells done that nothing was sent, from a pool thread: never from inside
  // the caller's own call, which may hold locks.
  static void notSentLater(std::function<void(const RequestOutcome &)> done, const QString &reason);
  static void notSentLater(std::function<void(const RequestOutcome &)> done, const SessionReason &why);
};

// Runs once with a settled outcome, or twice when the first is Overdue (the
// second is then settled); on the session's thread (or a pool thread when
// nothing could be sent): a window moves to the main thread before it shows
// anything.
using OutcomeHandler = std::function<void(const RequestOutcome &)>;

namespace RequestReasons {
// The texts are phrase-table keys: windows translate them.
inline const QString NotLoggedIn = QStringLiteral("Not connected to the telephony server");
inline const QString SessionEnded = QStringLiteral("The telephony session this belongs to has ended");
inline const QString ConnectionLost = QStringLiteral("The connection to the telephony server was lost before it answered");
inline const QString NoAnswerInTime = QStringLiteral("The telephony server did not answer in time");
// Overdue: the answer is late, and the request may still be carried out.
inline const QString NotConfirmed = QStringLiteral("The telephony server has not confirmed it yet: it may have been done");
inline const QString Refused = QStringLiteral("The telephony server refused the request");
inline const QString TooLarge = QStringLiteral("The request is larger than the telephony server accepts");
inline const QString NotInTheBook = QStringLiteral("The contact is not in the shared address book");
inline const QString NoLocalDevice = QStringLiteral("The telephony server has not reported this extension");
inline const QString NoTarget = QStringLiteral("The call this needs is no longer there");
}  // namespace RequestReasons
