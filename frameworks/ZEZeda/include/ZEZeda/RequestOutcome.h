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

struct RequestOutcome {
  enum class Status {
    Done,      // the server answered OK (or with its answer packet)
    Refused,   // the server answered with an error
    NotSent,   // nothing reached the server
    NoAnswer,  // sent; the connection was lost before the answer came
    Overdue,   // sent; the answer is late and still awaited (not final)
  };

  RequestOutcome() = default;
  RequestOutcome(Status status, SessionReason why, PacketPtr answer)
      : status(status), answer(std::move(answer)), why(std::move(why)) {}
  // A reason given as text: see refused(const QString &, ...).
  RequestOutcome(Status status, const QString &reason, PacketPtr answer)
      : RequestOutcome(status, SessionReason::fromText(reason), std::move(answer)) {}

  Status status = Status::NotSent;
  // The server's answer, when one came.
  PacketPtr answer;
  // Why it was not done: its kind (with the server's address and its own
  // words), which windows say in the user's language, and the English text
  // the log keeps. Empty when done.
  SessionReason why;

  // The English text of why, as logged; "" when done.
  const QString &reason() const { return why.text; }
  SessionReason::Kind kind() const { return why.kind; }

  bool ok() const { return status == Status::Done; }
  // False only for Overdue: another outcome, the final one, follows.
  bool settled() const { return status != Status::Overdue; }

  static RequestOutcome done(PacketPtr answer) { return {Status::Done, SessionReason{}, std::move(answer)}; }
  static RequestOutcome refused(const SessionReason &why, PacketPtr answer) { return {Status::Refused, why, std::move(answer)}; }
  static RequestOutcome notSent(const SessionReason &why) { return {Status::NotSent, why, nullptr}; }
  static RequestOutcome noAnswer(const SessionReason &why) { return {Status::NoAnswer, why, nullptr}; }
  static RequestOutcome overdue(const SessionReason &why) { return {Status::Overdue, why, nullptr}; }
  // The same for a reason of one of the session's own kinds, in its words.
  static RequestOutcome notSent(SessionReason::Kind kind) { return notSent(SessionReason::ofKind(kind)); }
  static RequestOutcome noAnswer(SessionReason::Kind kind) { return noAnswer(SessionReason::ofKind(kind)); }
  // A reason given as text: one of the RequestReasons phrases keeps its
  // kind, any other text is a reason of its own (Kind::Other).
  static RequestOutcome refused(const QString &reason, PacketPtr answer) {
    return refused(SessionReason::fromText(reason), std::move(answer));
  }
  static RequestOutcome notSent(const QString &reason) { return notSent(SessionReason::fromText(reason)); }
  static RequestOutcome noAnswer(const QString &reason) { return noAnswer(SessionReason::fromText(reason)); }
  static RequestOutcome overdue(const QString &reason = RequestReasons::NotConfirmed) {
    return overdue(SessionReason::fromText(reason));
  }
  // An answer as the protocol writes it: a Result other than OK is a
  // refusal, with the server's Reason; an answer packet of its own type
  // (a search result, a thread) is done.
  static RequestOutcome fromAnswer(const PacketPtr &answer);
  // Tells done that nothing was sent, from a pool thread: never from inside
  // the caller's own call, which may hold locks.
  static void notSentLater(std::function<void(const RequestOutcome &)> done, const QString &reason);
  static void notSentLater(std::function<void(const RequestOutcome &)> done, const SessionReason &why);
  static void notSentLater(std::function<void(const RequestOutcome &)> done, SessionReason::Kind kind) {
    notSentLater(std::move(done), SessionReason::ofKind(kind));
  }
};

// Runs once with a settled outcome, or twice when the first is Overdue (the
// second is then settled); on the session's thread (or a pool thread when
// nothing could be sent): a window moves to the main thread before it shows
// anything.
using OutcomeHandler = std::function<void(const RequestOutcome &)>;


