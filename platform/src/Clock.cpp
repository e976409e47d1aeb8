/*
 * Supplies wall time in UTC and a millisecond count for measuring spans, from the system or from a
 * clock moved by hand. A clock given to setShared takes the place of the system one until nullptr
 * is set.
 */
#include "platform/Clock.h"

#include <QElapsedTimer>
#include <atomic>

namespace {
std::atomic<Clock *> g_clock{nullptr};
}

Clock &Clock::shared() {
  if (Clock *c = g_clock.load()) return *c;
  static SystemClock system;
  return system;
}

void Clock::setShared(Clock *clock) { g_clock.store(clock); }

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

qint64 SystemClock::monotonicMs() const {
  // Started by the first call, so only differences between readings have meaning.
  static const QElapsedTimer started = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return started.elapsed();
}

ManualClock::ManualClock(QDateTime start) : start_(std::move(start)) {}

QDateTime ManualClock::now() const {
  QMutexLocker lock(&mutex_);
  return start_.addMSecs(elapsed_);
}

qint64 ManualClock::monotonicMs() const {
  QMutexLocker lock(&mutex_);
  return elapsed_;
}

// Moves both readings together, since now() is the start time plus the same elapsed count.
void ManualClock::advance(qint64 ms) {
  QMutexLocker lock(&mutex_);
  elapsed_ += ms;
}
