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

struct RequestOutcome {
  enum class Status {
    Done,      // the server answered OK (or with its answer packet)
    Refused,   // the server answered with an error
    NotSent,   // nothing reached the server
    NoAnswer,  // sent; the connection was lost before the answer came
    Overdue,   // sent; the answer is late and still awaited (not final)
  };

  Status status = Status::NotSent;
  // Why it was not done, in the user's words (untranslated); "" when done.
  QString reason;
  // The server's answer, when one came.
  PacketPtr answer;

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
  // An answer as the protocol writes it: a Result other than OK is a
  // refusal, with the server's Reason; an answer packet of its own type
  // (a search result, a thread) is done.
  static RequestOutcome fromAnswer(const PacketPtr &answer);
  // Tells done that nothing was sent, from a pool thread: never from inside
  // the caller's own call, which may hold locks.
  static void notSentLater(std::function<void(const RequestOutcome &)> done, const QString &reason);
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
