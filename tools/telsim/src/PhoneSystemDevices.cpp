// Devices: their fields, their state from their calls, and the settings
// users change (state, offline, do-not-disturb, forwarding, availability,
// absence text).
#include <QRegularExpression>

#include "PhoneSystem.h"
#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

void PhoneSystem::setDeviceField(const QString &ext, const QVariantMap &changed) {
  auto it = devices_.find(ext);
  if (it == devices_.end()) return;
  QVariantMap really;
  for (auto c = changed.begin(); c != changed.end(); ++c) {
    const QString v = c.value().toString();
    if (it->fields.value(c.key()).toString() != v || !it->fields.contains(c.key())) {
      it->fields[c.key()] = v;
      really[c.key()] = v;
    }
  }
  if (!really.isEmpty() && sinks.device) sinks.device(ext, really);
  if (!really.contains(QStringLiteral("State")) && !really.contains(QStringLiteral("DirectionState"))) return;
  for (const QString &uid : usersAtTel_.value(ext)) {
    QVariantMap &u = users_[uid];
    QVariantMap userChanged;
    for (const char *key : {"State", "DirectionState"}) {
      const QString k = QLatin1String(key);
      if (really.contains(k) && u.value(k).toString() != really.value(k).toString()) {
        u[k] = really.value(k);
        userChanged[k] = really.value(k);
      }
    }
    if (!userChanged.isEmpty() && sinks.user) sinks.user(uid, userChanged);
  }
}

bool PhoneSystem::extBusy(const QString &ext) const {
  const DeviceRec &d = dev(ext);
  if (d.restState >= 1 && d.restState <= 4) return true;
  for (const Leg &l : legs_)
    if (l.ext == ext) return true;
  return false;
}

int PhoneSystem::derivedState(const QString &ext, QString *direction) const {
  const DeviceRec &d = dev(ext);
  direction->clear();
  if (d.offline) return 7;
  const Leg *best = nullptr;
  int bestRank = 0, bestState = 0;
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
  setDeviceField(ext, {{QStringLiteral("State"), QString::number(st)}, {QStringLiteral("DirectionState"), dir}});
}

QString PhoneSystem::setState(const QString &ext0, int state) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  if (state < 0 || state > 10) return QStringLiteral("State must be 0 to 10");
  devices_[ext].restState = state;
  refreshDevice(ext);
  return {};
}

QString PhoneSystem::setOffline(const QString &ext0, bool offline) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  DeviceRec &d = devices_[ext];
  d.offline = offline;
  if (offline && d.restState == 7) d.restState = 5;
  if (!offline && d.restState == 7) d.restState = 5;
  if (offline) {
    QStringList mine;
    for (const Leg &l : legs_)
      if (l.ext == ext) mine << l.id;
    for (const QString &lid : mine)
      if (legs_.contains(lid)) endCall(legs_[lid].callId, lid, QStringLiteral("OFFLINE"));
  }
  refreshDevice(ext);
  return {};
}

QString PhoneSystem::setDND(const QString &ext0, bool on) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  setDeviceField(ext, {{QStringLiteral("DNDState"), on ? QStringLiteral("1") : QStringLiteral("0")}});
  return {};
}

QString PhoneSystem::setForward(const QString &ext0, const QString &destination) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  QString dest = destination.trimmed();
  if (dest.isEmpty() || dest.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
    dest = QStringLiteral("OFF");
  } else {
    if (!looksLikeNumber(dest)) return QStringLiteral("Not a number: %1").arg(dest);
    if (dest == ext) return QStringLiteral("A device can't forward to itself");
  }
  setDeviceField(ext, {{QStringLiteral("ForwardState"), dest}});
  return {};
}

QString PhoneSystem::setAvailability(const QString &ext0, const QString &name0) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  const QString name = name0.trimmed();
  int number = 0;
  QString canonical = name;
  if (!name.isEmpty() && !availabilities_.isEmpty()) {
    const int idx = availabilities_.indexOf(QRegularExpression(
        QStringLiteral("^%1$").arg(QRegularExpression::escape(name)), QRegularExpression::CaseInsensitiveOption));
    if (idx < 0) return QStringLiteral("Unknown availability %1").arg(name);
    number = idx + 1;
    canonical = availabilities_[idx];
  } else if (!name.isEmpty()) {
    number = 1;
  }
  setDeviceField(ext, {{QStringLiteral("Availability"), QString::number(number)},
                       {QStringLiteral("AvailabilityStr"), canonical}});
  const QString uid = devices_[ext].fields.value(QStringLiteral("UserId")).toString();
  auto u = users_.find(uid);
  if (u != users_.end() && u->value(QStringLiteral("AvailabilityStr")).toString() != canonical) {
    (*u)[QStringLiteral("AvailabilityStr")] = canonical;
    if (sinks.user) sinks.user(uid, {{QStringLiteral("AvailabilityStr"), canonical}});
  }
  return {};
}

QString PhoneSystem::setAbsenceText(const QString &who, const QString &text) {
  QString uid = resolveUser(who);
  QString ext;
  if (uid.isEmpty()) {
    ext = resolveDevice(who);
    if (ext.isEmpty()) return QStringLiteral("Unknown user %1").arg(who);
    uid = devices_[ext].fields.value(QStringLiteral("UserId")).toString();
    if (!users_.contains(uid)) uid.clear();
  }
  if (text.size() > 4096) return QStringLiteral("Text too long");
  if (!uid.isEmpty()) {
    QVariantMap &u = users_[uid];
    if (u.value(QStringLiteral("AbsenceText")).toString() != text) {
      u[QStringLiteral("AbsenceText")] = text;
      if (sinks.user) sinks.user(uid, {{QStringLiteral("AbsenceText"), text}});
    }
    for (auto it = devices_.begin(); it != devices_.end(); ++it)
      if (it->fields.value(QStringLiteral("UserId")).toString() == uid)
        setDeviceField(it.key(), {{QStringLiteral("AbsenceText"), text}});
  } else {
    setDeviceField(ext, {{QStringLiteral("AbsenceText"), text}});
  }
  return {};
}

}  // namespace TelSim
