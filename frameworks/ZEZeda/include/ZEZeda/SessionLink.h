#pragma once
// What model objects and collections need of the session that owns them:
// sending requests. Implemented by the session; tests may provide their own.
#include <QString>
#include <functional>

#include "ZEZeda/Packet.h"

class SessionLink {
public:
  virtual ~SessionLink() = default;
  // Queues the request to the server (adding a RequestId when it has none)
  // and returns its RequestId. onAnswer, when given, runs on the session's
  // thread with the answer, or with nullptr when the connection was lost or
  // no answer came in time.
  virtual QString sendRequest(Packet request, std::function<void(const PacketPtr &)> onAnswer = {}) = 0;
  // Short name of the local device ("" until known).
  virtual QString localShortName() const = 0;
};
