#pragma once
// The running durations of live calls, as the call windows show them: the
// value the server last reported, counted on from the moment that report
// arrived, and never less than what was shown before for the same call. A
// window opened or paged to during a call therefore goes on from where the
// count stands instead of starting again from the last report.
//
// Thread-safe: reports are noted on the session's thread, windows read on
// the GUI thread.
#include "ZEZeda/Model.h"

namespace CallDurationClock {

// A report of the connection arrived now (its ending forgets the call).
void Reported(const ConnectionPtr &connection);
// Seconds connected: counts on only while the connection is connected.
int ConnectedSeconds(const ConnectionPtr &connection);
// Seconds since the call started: counts on while the call lasts.
int TotalSeconds(const ConnectionPtr &connection);

}  // namespace CallDurationClock
