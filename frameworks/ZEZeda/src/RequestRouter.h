#pragma once
// Requests on their way to the telephony server and back, on the session's
// thread: held while a login is under way, written once logged in, matched
// with their answers by RequestId, and failed with a reason when they cannot
// go or the connection goes. A written request whose answer is late is told
// Overdue once and kept: the server may still carry it out, and its answer
// settles it. Every request leaves here with exactly one final outcome.
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <functional>

#include "SessionPrivate.h"

class QTimer;

class RequestRouter : public QObject {
  Q_OBJECT
public:
  // Writes a packet to the server; false, with why not, when it could not
  // be written.
  using Writer = std::function<bool(const Packet &, SessionReason *whyNot)>;
  using Logger = std::function<void(const QString &)>;

  RequestRouter(Writer write, Logger log, QObject *parent);
  // What is still here ends too: a session's thread can end without a
  // shutdown (its application's exit).
  ~RequestRouter() override;

  // Logged in: written now. Logging in: held until the login is answered
  // (or the request's time is up). Otherwise not sent, with whyNot.
  enum class Accepting { Now, AfterLogin, No };
  void submit(Packet request, const AnswerSlotPtr &slot, Accepting accepting, const SessionReason &whyNot);
  // The login succeeded: what was held goes out.
  void releaseHeld();
  // The connection went: written requests, overdue ones too, get "no
  // answer" (the server may have carried them out), held ones "not sent"
  // with why.
  void failAll(const SessionReason &whyNotSent);

  struct Answered {
    bool ours = false;        // the answer of a request written here
    bool delivered = false;   // its caller waited and heard it
    QString type;             // of the request
  };
  // Hands the answer to the request it answers.
  Answered route(const PacketPtr &answer);
  // A keep-alive answer: nothing waits for it.
  void forget(const QString &requestId);

  // ORVALLE_REQUEST_TIMEOUT_MS: the bound after which an answer is overdue
  // (15 s).
  static int timeoutMs();
  // At most this many overdue look-ups, and as many overdue requests that
  // act (a dial, a hold, a save), are kept; beyond it the oldest of its kind
  // is given up (no answer). A live connection answers every request, and a
  // dead one is found by the keep-alive, which settles all: the cap only
  // bounds a server that stays connected and never answers. Kept apart, so
  // that look-ups (a dial's own contact look-up among them) never push out
  // a request that may still be carried out.
  static constexpr int kMaxOverdue = 256;
  int overdueCount() const { return overdue_; }
  // A request that only asks (a search, a page, a thread): giving it up
  // changes nothing on the server.
  static bool isLookUp(const QString &type);

private:
  struct Written {
    AnswerSlotPtr slot;
    QDeadlineTimer deadline;
    QString type;
    bool overdue = false;  // told Overdue; kept for its answer
    quint64 order = 0;     // of writing: the oldest is given up first
    bool lookUp = false;
  };
  struct Held {
    Packet request;
    AnswerSlotPtr slot;
    QDeadlineTimer deadline;
  };

  void writeNow(Packet request, const AnswerSlotPtr &slot, QDeadlineTimer deadline);
  // A held request whose time is up was never sent.
  static void expireHeld(const AnswerSlotPtr &slot);
  void onTick();
  void stopTickWhenIdle();
  // Gives up the oldest overdue requests of each kind beyond kMaxOverdue.
  QList<AnswerSlotPtr> dropOverdueBeyondCap();
  void settleOverdue(const Written &w);

  Writer write_;
  Logger log_;
  QTimer *tick_ = nullptr;
  QHash<QString, Written> written_;
  QList<Held> held_;
  int overdue_ = 0;         // of written_
  int overdueLookUps_ = 0;  // of overdue_
  quint64 writtenCount_ = 0;
};
