#include "PhoneSystem.h"

namespace TelSim {

PhoneSystem::PhoneSystem(QObject *parent)
    : QObject(parent), calls_(devices_, addressBook_, history_, ids_, sinks, this) {}

// The device first, then its calls: an offline device ends them and shows 7.
QString PhoneSystem::setState(const QString &ext0, int state) {
  if (const QString why = devices_.setRestState(ext0, state); !why.isEmpty()) return why;
  calls_.refreshDevice(devices_.resolveDevice(ext0));
  return {};
}

QString PhoneSystem::setOffline(const QString &ext0, bool offline) {
  if (const QString why = devices_.setOffline(ext0, offline); !why.isEmpty()) return why;
  const QString ext = devices_.resolveDevice(ext0);
  if (offline) calls_.endCallsAt(ext, QStringLiteral("OFFLINE"));
  calls_.refreshDevice(ext);
  return {};
}

}  // namespace TelSim
