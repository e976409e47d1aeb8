// Call history of an extension.
#include <algorithm>

#include "PhoneSystem.h"

namespace TelSim {

// Reads an extension's history, stored oldest first, as pages that start with the newest record.
QList<QVariantMap> PhoneSystem::historyPage(const QString &ext, int page, int rowLimit) const {
  const QList<QVariantMap> all = history_.value(ext);
  if (page < 1) page = 1;
  if (rowLimit <= 0) rowLimit = 50;
  rowLimit = std::min(rowLimit, 500);
  QList<QVariantMap> out;
  const qint64 first = qint64(page - 1) * rowLimit;
  // With 120 records, page 2 of 50 skips 50 and runs from index 69 down to 20. A page past the end
  // is empty.
  for (qint64 i = all.size() - 1 - first; i >= 0 && out.size() < rowLimit; --i) out.append(all[i]);
  return out;
}

QVariantMap PhoneSystem::historyRecord(const QString &ext, const QString &id) const {
  for (const QVariantMap &r : history_.value(ext))
    if (r.value(QStringLiteral("ID")).toString() == id) return r;
  return {};
}

int PhoneSystem::historyCount(const QString &ext) const { return history_.value(ext).size(); }

}  // namespace TelSim
