/*
 * Keeps two running counts for each call, connected and total, in a table shared under one mutex.
 * Reports and reads both go through callFor, which notes the connection's current values first, so
 * a window may ask before any report has come in.
 */
#include "calls/CallDurationClock.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <algorithm>

namespace {

// Beyond this number the calls first seen longest ago are dropped, so calls whose end is never
// reported cannot pile up.
constexpr int kCallsKept = 512;

struct Measure {
  int reported = -1;
  bool counting = false;
  QElapsedTimer since;  // since the reported value arrived
  int shown = 0;        // the most ever answered

  // Reads call this too, so an unchanged value must not restart the timer, or the count would
  // stand still.
  void note(int value, bool counts) {
    if (value == reported && counts == counting && since.isValid()) return;
    reported = value;
    counting = counts;
    since.start();
  }
  // With 10 reported and 4.2 seconds gone this gives 14. If 12 is then reported, 14 stays until
  // the new count passes it.
  int read() {
    const int now = reported + (counting ? int(since.elapsed() / 1000) : 0);
    shown = std::max(shown, now);
    return shown;
  }
};

struct Call {
  Measure connected;
  Measure total;
};

QMutex g_mutex;
QHash<QString, Call> g_calls;
QList<QString> g_order;

// The caller must hold g_mutex, also while it uses the returned pointer, which leads into the
// shared table.
Call *callFor(const ConnectionPtr &c, const ConnectionCallPtr &call) {
  const QString key = c->UniqueID().isEmpty() ? c->ID() : c->UniqueID();
  auto it = g_calls.find(key);
  if (it == g_calls.end()) {
    it = g_calls.insert(key, Call{});
    g_order.append(key);
    while (g_order.size() > kCallsKept) g_calls.remove(g_order.takeFirst());
  }
  Call &entry = *it;
  entry.connected.note(call->CallDuration(), c->State() == ConnectionConnected);
  entry.total.note(call->DurationTotal(), true);
  return &entry;
}

}  // namespace

namespace CallDurationClock {

void Reported(const ConnectionPtr &connection) {
  const ConnectionCallPtr call = connection ? connection->mCall() : nullptr;
  if (!call) return;
  QMutexLocker lock(&g_mutex);
  if (connection->Event() == ConnectionEventEnded) {
    const QString key = connection->UniqueID().isEmpty() ? connection->ID() : connection->UniqueID();
    if (g_calls.remove(key)) g_order.removeOne(key);
    return;
  }
  callFor(connection, call);
}

int ConnectedSeconds(const ConnectionPtr &connection) {
  const ConnectionCallPtr call = connection ? connection->mCall() : nullptr;
  if (!call) return 0;
  QMutexLocker lock(&g_mutex);
  return callFor(connection, call)->connected.read();
}

int TotalSeconds(const ConnectionPtr &connection) {
  const ConnectionCallPtr call = connection ? connection->mCall() : nullptr;
  if (!call) return 0;
  QMutexLocker lock(&g_mutex);
  return callFor(connection, call)->total.read();
}

}  // namespace CallDurationClock
