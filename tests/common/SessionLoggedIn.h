#pragma once
// Whether the shared session is ready for an end-to-end step: logged in,
// its devices read and its own device known.
#include "ZEZeda/Session.h"

namespace TestSession {
inline bool loggedIn() {
  const auto s = Session::SharedSession();
  return s->isLoggedIn() && s->Devices()->GetPhase() && s->localDevice();
}
}  // namespace TestSession
