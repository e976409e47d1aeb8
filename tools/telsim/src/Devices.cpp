// Devices and users: their fields, their resting state, and the settings
// users change (state, offline, do-not-disturb, forwarding, availability,
// absence text).
#include "Devices.h"

#include <QRegularExpression>

#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

// The devices must be in place before the users are walked, since each CurrentTel is looked up
// among them. A user at an unknown telephone keeps the state they came with. No sink is told.
void Devices::replace(QMap<QString, Record> devices, QHash<QString, QString> extByDeviceId,
                      QMap<QString, QVariantMap> users, QList<Login> logins, QStringList availabilities) {
  devices_ = std::move(devices);
  extByDeviceId_ = std::move(extByDeviceId);
  users_ = std::move(users);
  // This index is built only here; setFields relies on it to find the users who follow a device.
  usersAtTel_.clear();
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    const QString tel = it->value(QStringLiteral("CurrentTel")).toString();
    if (devices_.contains(tel)) {
      usersAtTel_[tel].append(it.key());
      // A user's state is the state of the telephone they are at.
      (*it)[QStringLiteral("State")] = devices_[tel].fields.value(QStringLiteral("State"));
    }
  }
  logins_ = std::move(logins);
  availabilities_ = std::move(availabilities);
}

const Devices::Record &Devices::record(const QString &ext) const {
  // One shared empty record lets callers read an unknown extension without a test: no fields,
  // resting state 5, not offline.
  static const Record none;
  auto it = devices_.constFind(ext);
  return it == devices_.constEnd() ? none : *it;
}

// Finds the login first, then settles the extension, then the user id. Only mode 2 compares
// passwords; a login entry with mode 0 serves both modes.
Devices::LoginAnswer Devices::login(int mode, const QString &user, const QString &password,
                                    const QString &extension) const {
  LoginAnswer a;
  if (mode != 1 && mode != 2) {
    a.reason = QStringLiteral("Unsupported login mode");
    return a;
  }
  // The first entry that fits decides. If its extension is refused below, later entries of the
  // same user aren't tried, so the order of logins_ matters.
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
  // An empty extension or "?" asks for the login's own. A login with "*" may take any known
  // extension but has to name one: otherwise ext becomes "*" itself and is looked up as a device.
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
  // The login's user id goes before the device's. It can be empty on success when neither has one.
  a.userId = found->userId.isEmpty() ? devices_[ext].fields.value(QStringLiteral("UserId")).toString() : found->userId;
  return a;
}

QList<QVariantMap> Devices::all() const {
  QList<QVariantMap> out;
  out.reserve(devices_.size());
  for (const Record &d : devices_) out.append(d.fields);
  return out;
}

QList<QVariantMap> Devices::users() const { return users_.values(); }

QString Devices::deviceId(const QString &ext) const {
  return devices_.value(ext).fields.value(QStringLiteral("ID")).toString();
}

// A short name wins over a device ID that reads the same; an unknown name gives an empty string.
QString Devices::resolveDevice(const QString &nameOrId) const {
  const QString n = nameOrId.trimmed();
  if (devices_.contains(n)) return n;
  return extByDeviceId_.value(n);
}

QString Devices::resolveUser(const QString &nameOrId) const {
  const QString n = nameOrId.trimmed();
  // Without this test an empty name would match the first user who has no ShortName, as a missing
  // field reads as empty.
  if (n.isEmpty()) return {};
  if (users_.contains(n)) return n;
  // Ids match exactly, short names in any case. If two users share a short name, the one with the
  // lower id is found.
  for (auto it = users_.begin(); it != users_.end(); ++it)
    if (it->value(QStringLiteral("ShortName")).toString().compare(n, Qt::CaseInsensitive) == 0) return it.key();
  return {};
}

QVariantMap Devices::contactOf(const QString &ext) const {
  const QVariantMap &d = record(ext).fields;
  const QString name = d.value(QStringLiteral("Name")).toString();
  return {{QStringLiteral("ID"), d.value(QStringLiteral("ID"))},
          {QStringLiteral("ContactStr"), name},
          {QStringLiteral("DisplayName"), name},
          {QStringLiteral("DisplayTel"), ext},
          {QStringLiteral("TelephoneNumberOne"), ext},
          {QStringLiteral("Company"), d.value(QStringLiteral("Department"))},
          {QStringLiteral("ClassType"), QStringLiteral("CU")},
          {QStringLiteral("isKnown"), QStringLiteral("1")}};
}

// The one way device fields change after a load. Values are compared and stored as text, and only
// real changes are kept and sent: setting State to "5" when it is 5 sends nothing.
void Devices::setFields(const QString &ext, const QVariantMap &changed) {
  auto it = devices_.find(ext);
  if (it == devices_.end()) return;
  QVariantMap really;
  for (auto c = changed.begin(); c != changed.end(); ++c) {
    const QString v = c.value().toString();
    // A missing field reads as empty, so the contains test is what gets a first empty value stored
    // and sent.
    if (it->fields.value(c.key()).toString() != v || !it->fields.contains(c.key())) {
      it->fields[c.key()] = v;
      really[c.key()] = v;
    }
  }
  if (!really.isEmpty() && sinks_.device) sinks_.device(ext, really);
  // Of all device fields only these two are passed on to users; other changes end here.
  if (!really.contains(QStringLiteral("State")) && !really.contains(QStringLiteral("DirectionState"))) return;
  for (const QString &uid : usersAtTel_.value(ext)) {
    QVariantMap &u = users_[uid];
    QVariantMap userChanged;
    for (const char *key : {"State", "DirectionState"}) {
      const QString k = QLatin1String(key);
      // A user who already has the value isn't told again, so the user sink can stay silent where
      // the device sink spoke.
      if (really.contains(k) && u.value(k).toString() != really.value(k).toString()) {
        u[k] = really.value(k);
        userChanged[k] = really.value(k);
      }
    }
    if (!userChanged.isEmpty() && sinks_.user) sinks_.user(uid, userChanged);
  }
}

// Shows just what it is given: restState and offline are not read here, so the caller has to
// choose the state from them.
void Devices::showCallState(const QString &ext, int state, const QString &direction) {
  if (!devices_.contains(ext)) return;
  setFields(ext, {{QStringLiteral("State"), QString::number(state)}, {QStringLiteral("DirectionState"), direction}});
}

QString Devices::setRestState(const QString &ext0, int state) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  if (state < 0 || state > 10) return QStringLiteral("State must be 0 to 10");
  // Only the resting state is stored; the State field that clients see stays until showCallState
  // is called.
  devices_[ext].restState = state;
  return {};
}

QString Devices::setOffline(const QString &ext0, bool offline) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  Record &d = devices_[ext];
  d.offline = offline;
  // Done whichever way the flag goes, so a resting state of 7 becomes 5 at the next call; other
  // resting states are kept.
  if (d.restState == 7) d.restState = 5;
  return {};
}

QString Devices::setDND(const QString &ext0, bool on) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  setFields(ext, {{QStringLiteral("DNDState"), on ? QStringLiteral("1") : QStringLiteral("0")}});
  return {};
}

QString Devices::setForward(const QString &ext0, const QString &destination) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  QString dest = destination.trimmed();
  // Stored in one spelling: "", "off" and " Off " all become "OFF". Any other destination has to
  // look like a number but needn't be a known device.
  if (dest.isEmpty() || dest.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
    dest = QStringLiteral("OFF");
  } else {
    if (!looksLikeNumber(dest)) return QStringLiteral("Not a number: %1").arg(dest);
    if (dest == ext) return QStringLiteral("A device can't forward to itself");
  }
  setFields(ext, {{QStringLiteral("ForwardState"), dest}});
  return {};
}

// The number stored is the place in availabilities_ counted from 1, with 0 for none. With "In" and
// "Out" in the list, "out" is stored as 2 and "Out". If the list is empty, any name is taken as it
// is, with number 1.
QString Devices::setAvailability(const QString &ext0, const QString &name0) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  const QString name = name0.trimmed();
  int number = 0;
  QString canonical = name;
  if (!name.isEmpty() && !availabilities_.isEmpty()) {
    // The name is escaped so that brackets or dots in it match as plain characters, and anchored
    // so that "Out" doesn't find "Out of office".
    const int idx = availabilities_.indexOf(QRegularExpression(
        QStringLiteral("^%1$").arg(QRegularExpression::escape(name)), QRegularExpression::CaseInsensitiveOption));
    if (idx < 0) return QStringLiteral("Unknown availability %1").arg(name);
    number = idx + 1;
    canonical = availabilities_[idx];
  } else if (!name.isEmpty()) {
    number = 1;
  }
  setFields(ext, {{QStringLiteral("Availability"), QString::number(number)},
                  {QStringLiteral("AvailabilityStr"), canonical}});
  // This is the user the device belongs to by its UserId, not those sitting at it (usersAtTel_).
  // They get the text but not the number.
  const QString uid = devices_[ext].fields.value(QStringLiteral("UserId")).toString();
  auto u = users_.find(uid);
  if (u != users_.end() && u->value(QStringLiteral("AvailabilityStr")).toString() != canonical) {
    (*u)[QStringLiteral("AvailabilityStr")] = canonical;
    if (sinks_.user) sinks_.user(uid, {{QStringLiteral("AvailabilityStr"), canonical}});
  }
  return {};
}

// The name is tried as a user first, then as a device. A device with a known user stands for that
// user, so the text reaches all devices of theirs; without one, only the device itself changes.
QString Devices::setAbsenceText(const QString &who, const QString &text) {
  QString uid = resolveUser(who);
  QString ext;
  if (uid.isEmpty()) {
    ext = resolveDevice(who);
    if (ext.isEmpty()) return QStringLiteral("Unknown user %1").arg(who);
    uid = devices_[ext].fields.value(QStringLiteral("UserId")).toString();
    // An id missing from users_ is dropped, as users_[uid] below would otherwise create an empty
    // user.
    if (!users_.contains(uid)) uid.clear();
  }
  // Checked before the first change, so a refusal leaves user and devices untouched.
  if (text.size() > 4096) return QStringLiteral("Text too long");
  if (!uid.isEmpty()) {
    QVariantMap &u = users_[uid];
    if (u.value(QStringLiteral("AbsenceText")).toString() != text) {
      u[QStringLiteral("AbsenceText")] = text;
      if (sinks_.user) sinks_.user(uid, {{QStringLiteral("AbsenceText"), text}});
    }
    // setFields neither adds nor removes devices, so it can be called during this walk. Each
    // device is compared by itself, even when the user's text was already the same.
    for (auto it = devices_.begin(); it != devices_.end(); ++it)
      if (it->fields.value(QStringLiteral("UserId")).toString() == uid)
        setFields(it.key(), {{QStringLiteral("AbsenceText"), text}});
  } else {
    setFields(ext, {{QStringLiteral("AbsenceText"), text}});
  }
  return {};
}

}  // namespace TelSim
