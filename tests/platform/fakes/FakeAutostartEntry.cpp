/*
 * Guards an in-memory flag and its change counter with one mutex.
 */
#include "tests/platform/fakes/FakeAutostartEntry.h"

bool FakeAutostartEntry::isEnabled() {
  QMutexLocker lock(&mutex_);
  return enabled_;
}

bool FakeAutostartEntry::setEnabled(bool enabled) {
  QMutexLocker lock(&mutex_);
  // Compared before the assignment: from false, setting true twice counts once.
  if (enabled_ != enabled) ++writes_;
  enabled_ = enabled;
  return true;
}

int FakeAutostartEntry::writes() const {
  QMutexLocker lock(&mutex_);
  return writes_;
}
