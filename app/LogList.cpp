#include "app/LogList.h"

#include "platform/Clock.h"

void LogList::add(const QString &source, const QString &text) {
  QVariantMap entry;
  entry.insert(QStringLiteral("QVSource"), source);
  entry.insert(QStringLiteral("QVText"), text);
  QMutexLocker lock(&mutex_);
  // Taken under the lock, so times never go back along the list.
  entry.insert(QStringLiteral("QVTime"), Clock::shared().now());
  entries_.append(entry);
}

QVariantList LogList::entries() const {
  QMutexLocker lock(&mutex_);
  return entries_;
}
