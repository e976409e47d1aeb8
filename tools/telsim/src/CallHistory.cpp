/*
 * Stores call records by extension and reads them back by walking the list from its end, so
 * records must be added oldest first.
 */
#include "CallHistory.h"

#include <algorithm>

namespace TelSim {

void CallHistory::add(const QString &ext, const QVariantMap &record) {
  records_[ext].append(record);
  if (sinks_.history) sinks_.history(ext, record);
}

QList<QVariantMap> CallHistory::page(const QString &ext, int page, int rowLimit) const {
  const QList<QVariantMap> all = records_.value(ext);
  if (page < 1) page = 1;
  if (rowLimit <= 0) rowLimit = 50;
  rowLimit = std::min(rowLimit, 500);
  QList<QVariantMap> out;
  // With 120 records, page 2 and a limit of 50, first is 50 and i runs from 69 down to 20; a page
  // past the end is empty.
  const qint64 first = qint64(page - 1) * rowLimit;
  for (qint64 i = all.size() - 1 - first; i >= 0 && out.size() < rowLimit; --i) out.append(all[i]);
  return out;
}

QVariantMap CallHistory::record(const QString &ext, const QString &id) const {
  for (const QVariantMap &r : records_.value(ext))
    if (r.value(QStringLiteral("ID")).toString() == id) return r;
  return {};
}

int CallHistory::count(const QString &ext) const { return records_.value(ext).size(); }

}  // namespace TelSim
