#pragma once
// Says when the local date changes, for lists that title their day headers
// "Today" and "Yesterday" and stay open across midnight. A single-shot
// timer to the next local midnight by the application's Clock, re-armed
// each time (at most an hour ahead, so a changed time zone or clock is
// noticed too); after the machine wakes the date is read again at once,
// since a timer does not run while the machine sleeps.
//
// GUI thread; the hub's wake callback may come from any thread and only
// queues a check.
#include <QDate>
#include <QObject>
#include <QTimer>
#include <functional>

#include "ZEZeda/Delegates.h"

class LocalDateWatch : public QObject, public SleepDelegate {
  Q_OBJECT
public:
  explicit LocalDateWatch(QObject *parent = nullptr);
  ~LocalDateWatch() override;

  // The date as last read: every header a list titles between two checks
  // agrees on it.
  QDate today() const { return today_; }
  // Tests: where the date comes from (the local date unless set). Read at
  // once, without telling anyone.
  void setTodaySource(std::function<QDate()> source);
  // Reads the date again; dateChanged when it moved.
  void check();

  void SleepExiting() override;

signals:
  void dateChanged(const QDate &today);

private:
  QDate read() const { return source_ ? source_() : QDate::currentDate(); }
  void arm();

  std::function<QDate()> source_;
  QDate today_;
  QTimer timer_{this};
};
