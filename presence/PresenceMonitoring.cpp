/*
 * Filters repeated requests: a flag joins the walks asked for in one turn, and a set of entity
 * addresses keeps monitor() from asking twice. The walk the model hands in calls back into
 * monitor().
 */
#include "presence/PresenceMonitoring.h"

#include <QTimer>
#include <utility>

PresenceMonitoring::PresenceMonitoring(QObject *context, std::function<void()> walk)
    : context_(context), walk_(std::move(walk)) {}

void PresenceMonitoring::schedule() {
  if (queued_) return;
  queued_ = true;
  QTimer::singleShot(0, context_, [this] {
    // Cleared before the walk, so that a schedule() made during it queues another.
    queued_ = false;
    walk_();
  });
}

void PresenceMonitoring::monitor(PresenceRows::RowNode &row) {
  const void *entity = PresenceRows::entityOf(row);
  if (monitored_.contains(entity)) return;
  monitored_.insert(entity);
  if (row.device) row.device->setMonitored(true);
  else if (row.user) row.user->setMonitored(true);
}

void PresenceMonitoring::stop(const DevicePtr &device) {
  device->setMonitored(false);
  monitored_.remove(device.get());
}

void PresenceMonitoring::stop(const UserPtr &user) {
  user->setMonitored(false);
  monitored_.remove(user.get());
}
