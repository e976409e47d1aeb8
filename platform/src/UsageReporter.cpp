#include "platform/UsageReporter.h"

#include <QMutex>

namespace {
QMutex g_mutex;
bool g_started = false;
QStringList g_services;
}  // namespace

namespace UsageReporter {

bool start(const QString &secret, const QStringList &servicesToStart) {
  QMutexLocker lock(&g_mutex);
  if (secret.trimmed().isEmpty()) return false;
  // Nothing is sent anywhere: there is no reporting service for this build.
  g_started = true;
  g_services = servicesToStart;
  return true;
}

bool isStarted() {
  QMutexLocker lock(&g_mutex);
  return g_started;
}

QStringList services() {
  QMutexLocker lock(&g_mutex);
  return g_services;
}

void resetForTesting() {
  QMutexLocker lock(&g_mutex);
  g_started = false;
  g_services.clear();
}

}  // namespace UsageReporter
