#include "app/LogList.h"

#include "platform/Clock.h"

QString LogList::bounded(const QString &text) {
  if (text.size() <= MaxTextChars) return text;
  qsizetype keep = MaxTextChars;
  // Never half a surrogate pair.
  if (text.at(keep - 1).isHighSurrogate()) --keep;
  return text.left(keep) + QStringLiteral(" … [%1 more characters cut]").arg(text.size() - keep);
}

void LogList::add(const QString &source, const QString &text) {
  QVariantMap entry;
  entry.insert(QStringLiteral("QVSource"), bounded(source));
  entry.insert(QStringLiteral("QVText"), bounded(text));
  QMutexLocker lock(&mutex_);
  // Taken under the lock, so times never go back along the list.
  entry.insert(QStringLiteral("QVTime"), Clock::shared().now());
  entries_.append(entry);
  while (entries_.size() > MaxEntries) entries_.removeFirst();
}

QVariantList LogList::entries() const {
  QMutexLocker lock(&mutex_);
  // An array of the caller's own: an entry added meanwhile on another
  // thread would otherwise move the ones the caller still reads (the list
  // reads its share count without ordering).
  return QVariantList(entries_.cbegin(), entries_.cend());
}
