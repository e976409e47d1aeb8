#include "platform/SystemLog.h"

#include <atomic>
#include <mutex>
#include <syslog.h>

namespace {
std::atomic<SystemLog *> g_log{nullptr};
}

SystemLog &SystemLog::shared() {
  if (SystemLog *l = g_log.load()) return *l;
  static SyslogSystemLog syslogLog;
  return syslogLog;
}

void SystemLog::setShared(SystemLog *log) { g_log.store(log); }

void SyslogSystemLog::write(const QString &text) {
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("Orvalle", LOG_PID, LOG_USER); });
  const QByteArray bytes = text.toUtf8();
  syslog(LOG_NOTICE, "%s", bytes.constData());
}

void MemorySystemLog::write(const QString &text) {
  QMutexLocker lock(&mutex_);
  lines_.append(text);
}

QStringList MemorySystemLog::lines() const {
  QMutexLocker lock(&mutex_);
  // An array of the caller's own: a line written meanwhile on another thread
  // would otherwise move the entries the caller still reads (the list reads
  // its share count without ordering).
  return QStringList(lines_.cbegin(), lines_.cend());
}
