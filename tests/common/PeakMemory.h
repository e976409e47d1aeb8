#pragma once
// The process's peak resident memory, for tests that assert a hostile input
// stays within a bound: reset() starts a new peak (Linux's clear_refs "5"),
// growthMiB() is how far the peak rose above what was resident then.
#include <QByteArray>
#include <QFile>

namespace PeakMemory {

// The address sanitizer's quarantine keeps freed memory resident: there the
// peak measures the sanitizer, not the code.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeaningful = false;
#else
constexpr bool kMeaningful = true;
#endif

inline qint64 statusKiB(const char *field) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

struct Window {
  qint64 startKiB = statusKiB("VmRSS:");
  // False where the peak cannot be reset (then growth is measured against
  // the old peak, which only makes the bound easier to keep).
  bool reset = [] {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
  }();
  qint64 growthMiB() const { return (statusKiB("VmHWM:") - startKiB) / 1024; }
};

}  // namespace PeakMemory
