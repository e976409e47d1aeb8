#pragma once
// The in-memory log: entries of source, time and text in order of arrival.
// It keeps the last MaxEntries entries, and a text longer than MaxTextChars
// is cut there with a mark saying how much was left out. Safe from any
// thread.
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariantList>

class LogList {
public:
  static constexpr qsizetype MaxEntries = 5000;
  static constexpr qsizetype MaxTextChars = 4096;

  // Appends {"QVSource", "QVTime" (now), "QVText"}.
  void add(const QString &source, const QString &text);
  // A copy of the entries, in order.
  QVariantList entries() const;
  // A text as the log keeps it.
  static QString bounded(const QString &text);

private:
  mutable QMutex mutex_;
  QVariantList entries_;
};
