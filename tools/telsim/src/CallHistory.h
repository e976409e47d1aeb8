#pragma once
// The call history of each extension: the records a scenario brings and
// one per ended leg, read back in pages, newest first.
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <utility>

#include "PhoneSinks.h"

namespace TelSim {

class CallHistory {
public:
  explicit CallHistory(const Sinks &sinks) : sinks_(sinks) {}

  // ext → records, oldest first (a scenario's load).
  void replace(QHash<QString, QList<QVariantMap>> records) { records_ = std::move(records); }
  // A finished leg's record, told to the extension's clients.
  void add(const QString &ext, const QVariantMap &record);

  QList<QVariantMap> page(const QString &ext, int page, int rowLimit) const;
  QVariantMap record(const QString &ext, const QString &id) const;
  int count(const QString &ext) const;

private:
  const Sinks &sinks_;
  QHash<QString, QList<QVariantMap>> records_;  // ext → oldest first
};

}  // namespace TelSim
