/*
 * Compares the local date with the last one read and emits dateChanged when they differ. The timer
 * and the wake callback both end in check(), which re-arms the timer before it compares.
 */
#include "widgets/core/LocalDateWatch.h"

#include <QDateTime>
#include <algorithm>
#include <utility>

#include "ZEZeda/BackgroundHandler.h"
#include "platform/Clock.h"

LocalDateWatch::LocalDateWatch(QObject *parent) : QObject(parent), today_(QDate::currentDate()) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::VeryCoarseTimer);
  connect(&timer_, &QTimer::timeout, this, &LocalDateWatch::check);
  arm();
  BackgroundHandler::SharedHandler()->AddSleepDelegate(this);
}

LocalDateWatch::~LocalDateWatch() { BackgroundHandler::SharedHandler()->RemoveSleepDelegate(this); }

void LocalDateWatch::setTodaySource(std::function<QDate()> source) {
  source_ = std::move(source);
  today_ = read();
}

void LocalDateWatch::check() {
  arm();
  const QDate now = read();
  if (now == today_) return;
  // Stored before the signal, so a slot that calls today() gets the new date.
  today_ = now;
  emit dateChanged(today_);
}

void LocalDateWatch::SleepExiting() { QMetaObject::invokeMethod(this, &LocalDateWatch::check, Qt::QueuedConnection); }

void LocalDateWatch::arm() {
  const QDateTime now = Clock::shared().now().toLocalTime();
  const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
  // A second past midnight, so that the date read has moved; a coarse
  // timer may fire a little early.
  const qint64 toMidnight = now.msecsTo(midnight) + 1000;
  constexpr qint64 kHour = 3600 * 1000;
  // At 23:59:30 this waits 31 s; at 15:00 the nine hours are cut to one, and check() arms again.
  timer_.start(int(std::clamp<qint64>(toMidnight, 1000, kHour)));
}
