#pragma once
// Which devices and users the presence list asked the session to monitor:
// each is asked once, however often its row comes into view, until the list
// starts over. The walk over the rows in view is queued, at most one per
// turn of the event loop, however many scrolls and resizes ask for it.
// GUI thread.
#include <QObject>
#include <QSet>
#include <functional>

#include "presence/PresenceRows.h"

class PresenceMonitoring {
public:
  // The walk runs in the context's thread, never after the context is gone.
  PresenceMonitoring(QObject *context, std::function<void()> walk);

  // Queues the walk (none when one is queued).
  void schedule();
  // Asks for the row's device or user to be monitored, once.
  void monitor(PresenceRows::RowNode &row);
  // Stops monitoring the entity; it is asked again when next in view.
  void stop(const DevicePtr &device);
  void stop(const UserPtr &user);
  // Forgets what was asked (a new session asks again).
  void clear() { monitored_.clear(); }

private:
  QObject *context_;
  std::function<void()> walk_;
  QSet<const void *> monitored_;
  bool queued_ = false;
};
