#pragma once
// The time source of the application. Code that measures intervals (double
// clicks, time-outs) asks this clock, so tests can move time by hand.
#include <QDateTime>
#include <QMutex>
#include <QtGlobal>

class Clock {
public:
  virtual ~Clock() = default;
  virtual QDateTime now() const = 0;
  // Milliseconds on a clock that never goes back (intervals only).
  virtual qint64 monotonicMs() const = 0;

  // The clock in use; the system clock unless a test installed another.
  static Clock &shared();
  static void setShared(Clock *clock);  // nullptr restores the system clock
};

class SystemClock : public Clock {
public:
  QDateTime now() const override;
  qint64 monotonicMs() const override;
};

// A clock that moves only when told to.
class ManualClock : public Clock {
public:
  explicit ManualClock(QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC));
  QDateTime now() const override;
  qint64 monotonicMs() const override;
  void advance(qint64 ms);

private:
  mutable QMutex mutex_;
  QDateTime start_;
  qint64 elapsed_ = 0;
};
