#include "PhoneSystem.h"

namespace TelSim {

PhoneSystem::PhoneSystem(QObject *parent) : QObject(parent) {}

const PhoneSystem::DeviceRec &PhoneSystem::dev(const QString &ext) const {
  static const DeviceRec none;
  auto it = devices_.constFind(ext);
  return it == devices_.constEnd() ? none : *it;
}

QString PhoneSystem::newId(const char *prefix) { return ids_.next(prefix); }

PhoneSystem::LoginAnswer PhoneSystem::login(int mode, const QString &user, const QString &password,
                                            const QString &extension) const {
  LoginAnswer a;
  if (mode != 1 && mode != 2) {
    a.reason = QStringLiteral("Unsupported login mode");
    return a;
  }
  const Login *found = nullptr;
  for (const Login &l : logins_) {
    if (l.user.compare(user, Qt::CaseInsensitive) != 0) continue;
    if (l.mode != 0 && l.mode != mode) continue;
    if (mode == 2 && l.password != password) continue;
    found = &l;
    break;
  }
  if (!found) {
    a.reason = QStringLiteral("Unknown user or wrong password");
    return a;
  }
  QString ext = extension.trimmed();
  if (ext.isEmpty() || ext == QLatin1String("?")) ext = found->extension;
  if (found->extension != QLatin1String("*") && ext != found->extension) {
    a.reason = QStringLiteral("Extension %1 not allowed for this user").arg(ext);
    return a;
  }
  if (!devices_.contains(ext)) {
    a.reason = QStringLiteral("Unknown extension %1").arg(ext);
    return a;
  }
  a.ok = true;
  a.extension = ext;
  a.userId = found->userId.isEmpty() ? devices_[ext].fields.value(QStringLiteral("UserId")).toString() : found->userId;
  return a;
}

QList<QVariantMap> PhoneSystem::devices() const {
  QList<QVariantMap> out;
  out.reserve(devices_.size());
  for (const DeviceRec &d : devices_) out.append(d.fields);
  return out;
}

QList<QVariantMap> PhoneSystem::users() const { return users_.values(); }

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

QVariantMap PhoneSystem::deviceFields(const QString &ext) const { return devices_.value(ext).fields; }

QString PhoneSystem::deviceId(const QString &ext) const {
  return devices_.value(ext).fields.value(QStringLiteral("ID")).toString();
}

QString PhoneSystem::resolveDevice(const QString &nameOrId) const {
  const QString n = nameOrId.trimmed();
  if (devices_.contains(n)) return n;
  return extByDeviceId_.value(n);
}

QString PhoneSystem::resolveUser(const QString &nameOrId) const {
  const QString n = nameOrId.trimmed();
  if (n.isEmpty()) return {};
  if (users_.contains(n)) return n;
  for (auto it = users_.begin(); it != users_.end(); ++it)
    if (it->value(QStringLiteral("ShortName")).toString().compare(n, Qt::CaseInsensitive) == 0) return it.key();
  return {};
}

QVariantMap PhoneSystem::userFields(const QString &userId) const { return users_.value(userId); }

}  // namespace TelSim
