// A device's state from its calls, and the settings that reach both the
// device and its calls (resting state, offline).
#include "PhoneSystem.h"

namespace TelSim {

// Works out what a device shows from its own settings and the legs in legs_. setState() and
// setOffline() change the setting first and then call refreshDevice(), which takes the result of
// derivedState() to devices_.
bool PhoneSystem::extBusy(const QString &ext) const {
  const Devices::Record &d = devices_.record(ext);
  if (d.restState >= 1 && d.restState <= 4) return true;
  for (const Leg &l : legs_)
    if (l.ext == ext) return true;
  return false;
}

int PhoneSystem::derivedState(const QString &ext, QString *direction) const {
  const Devices::Record &d = devices_.record(ext);
  direction->clear();
  if (d.offline) return 7;
  const Leg *best = nullptr;
  int bestRank = 0, bestState = 0;
  // The leg with the highest rank decides: legs in states 12 and 11 rank 1 and 3, so the device
  // shows 2. On a tie the first leg stays and gives the direction. Legs in states not listed do
  // not count.
  for (const Leg &l : legs_) {
    if (l.ext != ext) continue;
    int rank = 0, st = 0;
    switch (l.state) {
    case 2: case 3: case 14: rank = 4; st = 3; break;
    case 11: rank = 3; st = 2; break;
    case 7: case 8: rank = 2; st = 4; break;
    case 12: rank = 1; st = 1; break;
    default: break;
    }
    if (rank > bestRank) {
      best = &l;
      bestRank = rank;
      bestState = st;
    }
  }
  if (!best) return d.restState;
  *direction = best->direction;
  return bestState;
}

void PhoneSystem::refreshDevice(const QString &ext) {
  if (!devices_.contains(ext)) return;
  QString dir;
  const int st = derivedState(ext, &dir);
  devices_.showCallState(ext, st, dir);
}

QString PhoneSystem::setState(const QString &ext0, int state) {
  if (const QString why = devices_.setRestState(ext0, state); !why.isEmpty()) return why;
  refreshDevice(devices_.resolveDevice(ext0));
  return {};
}

QString PhoneSystem::setOffline(const QString &ext0, bool offline) {
  if (const QString why = devices_.setOffline(ext0, offline); !why.isEmpty()) return why;
  const QString ext = devices_.resolveDevice(ext0);
  if (offline) {
    // The ids are gathered first because endCall() may change legs_, which must not happen while
    // it is being looped over.
    QStringList mine;
    for (const Leg &l : legs_)
      if (l.ext == ext) mine << l.id;
    for (const QString &lid : mine)
      if (legs_.contains(lid)) endCall(legs_[lid].callId, lid, QStringLiteral("OFFLINE"));
  }
  refreshDevice(ext);
  return {};
}

}  // namespace TelSim
