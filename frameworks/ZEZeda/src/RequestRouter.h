#pragma once
// Requests on their way to the telephony server and back, on the session's
// thread: held while a login is under way, written once logged in, matched
// with their answers by RequestId, timed out, and failed with a reason when
// they cannot go or the connection goes. Every request leaves here with
// exactly one outcome.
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
  // The connection went: written requests get "no answer" (the server may
  // have carried them out), held ones "not sent" with why.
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

  // ORVALLE_REQUEST_TIMEOUT_MS: answer time-out (15 s).
  static int timeoutMs();

private:
  struct Written {
    AnswerSlotPtr slot;
    QDeadlineTimer deadline;
    QString type;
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

  Writer write_;
  Logger log_;
  QTimer *tick_ = nullptr;
  QHash<QString, Written> written_;
  QList<Held> held_;
};
