/*
 * Appends each requested scheme to a mutex-guarded list, repeats included, and reports success
 * every time.
 */
#include "tests/platform/fakes/RecordingUrlSchemeRegistrar.h"

bool RecordingUrlSchemeRegistrar::registerDefaultHandler(const QString &scheme) {
  QMutexLocker lock(&mutex_);
  schemes_ << scheme;
  return true;
}

QStringList RecordingUrlSchemeRegistrar::schemes() const {
  QMutexLocker lock(&mutex_);
  return schemes_;
}
