#pragma once
// The in-memory log: entries of source, time and text in order of arrival,
// kept for the life of the process. Safe from any thread.
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariantList>

class LogList {
public:
  // Appends {"QVSource", "QVTime" (now), "QVText"}.
  void add(const QString &source, const QString &text);
  // A copy of the entries, in order.
  QVariantList entries() const;

private:
  mutable QMutex mutex_;
  QVariantList entries_;
};
