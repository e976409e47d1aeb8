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
  // and returns its RequestId. onAnswer, when given, runs on the session's
  // thread with the answer, or with nullptr when it could not be sent, the
  // connection was lost or no answer came in time.
  virtual QString sendRequest(Packet request, std::function<void(const PacketPtr &)> onAnswer = {}) = 0;
  // As sendRequest, and onOutcome hears what became of it, exactly once:
  // done, refused by the server (with its reason), not sent (why), or sent
  // without an answer. A request nobody waits for that fails is logged.
  virtual QString submitRequest(Packet request, OutcomeHandler onOutcome);
  // Short name of the local device ("" until known).
  virtual QString localShortName() const = 0;
};
