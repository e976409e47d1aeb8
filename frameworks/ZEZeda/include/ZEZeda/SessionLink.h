#pragma once
// What model objects and collections need of the session that owns them:
// sending requests. Implemented by the session; tests may provide their own.
#include <QString>
#include <functional>

#include "ZEZeda/Packet.h"
#include "ZEZeda/RequestOutcome.h"

class SessionLink {
public:
  virtual ~SessionLink() = default;
  // Queues the request to the server (adding a RequestId when it has none)
  // and returns its RequestId. onAnswer, when given, runs once on the
  // session's thread with the answer (a late one too), or with nullptr when
  // it could not be sent or the connection was lost first.
  virtual QString sendRequest(Packet request, std::function<void(const PacketPtr &)> onAnswer = {}) = 0;
  // As sendRequest, and onOutcome hears what became of it, finally exactly
  // once: done, refused by the server (with its reason), not sent (why), or
  // sent without an answer; an answer past its bound is first told Overdue.
  // A request nobody waits for that fails is logged.
  virtual QString submitRequest(Packet request, OutcomeHandler onOutcome);
  // Short name of the local device ("" until known).
  virtual QString localShortName() const = 0;
};
