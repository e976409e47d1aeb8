#include "PhoneSystem.h"

namespace TelSim {

PhoneSystem::PhoneSystem(QObject *parent) : QObject(parent) {}

QString PhoneSystem::newId(const char *prefix) { return ids_.next(prefix); }

QList<QVariantMap> PhoneSystem::connectionsOf(const QString &ext) const {
  QList<QVariantMap> out;
  for (const Leg &l : legs_)
    if (l.ext == ext) {
      QVariantMap m = legMap(l);
      m[QStringLiteral("Event")] = QStringLiteral("1");
      out.append(m);
    }
  return out;
}

QList<QVariantMap> PhoneSystem::legsOf(const QString &ext) const {
  QList<QVariantMap> out;
  for (const Leg &l : legs_)
    if (l.ext == ext) out.append(legMap(l));
  return out;
}

}  // namespace TelSim
