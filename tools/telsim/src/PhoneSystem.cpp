#include "PhoneSystem.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cmath>

namespace TelSim {

namespace {

constexpr int kMaxBody = 64 * 1024;
// The largest entity a scenario may hold: well under the 1 MiB packet limit,
// so that any entity travels in a packet of its own with room to spare.
constexpr qsizetype kMaxEntryBytes = 512 * 1024;
constexpr int kMaxDeviceState = 14;  // the highest state a device reports

bool isLive(int state) { return state != 0 && state != 6; }

QVariant jsonToVariant(const QJsonValue &v) {
  switch (v.type()) {
  case QJsonValue::Bool: return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  case QJsonValue::Double: {
    const double d = v.toDouble();
    if (d == static_cast<qint64>(d)) return QString::number(static_cast<qint64>(d));
    return QString::number(d);
  }
  case QJsonValue::String: return v.toString();
  case QJsonValue::Object: {
    QVariantMap m;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) m.insert(it.key(), jsonToVariant(it.value()));
    return m;
  }
  case QJsonValue::Array: {
    QVariantList l;
    for (const QJsonValue &e : v.toArray()) l.append(jsonToVariant(e));
    return l;
  }
  default: return QString();
  }
}

QVariantMap objectToMap(const QJsonObject &o, const QStringList &skip = {}) {
  QVariantMap m;
  for (auto it = o.begin(); it != o.end(); ++it)
    if (!skip.contains(it.key())) m.insert(it.key(), jsonToVariant(it.value()));
  return m;
}

bool truthy(const QVariant &v) {
  const QString s = v.toString().trimmed().toLower();
  return s == QLatin1String("1") || s == QLatin1String("true") || s == QLatin1String("on") ||
         s == QLatin1String("yes");
}

QDateTime startFrom(const QJsonObject &o, const QString &dateKey) {
  if (o.contains(QStringLiteral("MinutesAgo")))
    return QDateTime::currentDateTimeUtc().addSecs(-60 * o.value(QStringLiteral("MinutesAgo")).toInt());
  const QDateTime d = QDateTime::fromString(o.value(dateKey).toString(), Qt::ISODate);
  return d.isValid() ? d.toUTC() : QDateTime::currentDateTimeUtc();
}

bool containsCI(const QVariantMap &m, const QStringList &keys, const QString &needle) {
  for (const QString &k : keys)
    if (m.value(k).toString().contains(needle, Qt::CaseInsensitive)) return true;
  return false;
}

const QStringList kNameKeys = {QStringLiteral("ContactStr"), QStringLiteral("DisplayName")};
const QStringList kNumberKeys = {QStringLiteral("TelephoneNumberOne"), QStringLiteral("TelephoneNumberTwo"),
                                 QStringLiteral("TelephoneNumberThree"), QStringLiteral("DisplayTel"),
                                 QStringLiteral("Mobile")};
const QStringList kWhereKeys = {QStringLiteral("Street"), QStringLiteral("Town"), QStringLiteral("PostalCode"),
                                QStringLiteral("CountryCode"), QStringLiteral("Location")};

bool numberMatches(const QVariantMap &m, const QString &digits, bool exact) {
  if (digits.isEmpty()) return false;
  for (const QString &k : kNumberKeys) {
    const QString d = PhoneSystem::digitsOf(m.value(k).toString());
    if (d.isEmpty()) continue;
    if (exact) {
      if (d == digits) return true;
      // National and international forms of one number share their tail.
      const QString &shorter = d.size() < digits.size() ? d : digits;
      const QString &longer = d.size() < digits.size() ? digits : d;
      if (shorter.size() >= 7 && longer.endsWith(shorter.mid(1)) && shorter.startsWith(QLatin1Char('0')))
        return true;
    } else if (d.contains(digits)) {
      return true;
    }
  }
  return false;
}

// A number searched for, as a telephone system matches it: one of
// extension length names only an extension, never the tail of an outside
// number; a longer one matches a contact's number written any way (also in
// its international form) or a part of it, as the address book's search
// of a few digits does.
constexpr int kLongestExtension = 5;

bool searchedNumberMatches(const QVariantMap &m, const QString &digits) {
  if (digits.isEmpty()) return false;
  if (digits.size() <= kLongestExtension)
    return PhoneSystem::digitsOf(m.value(QStringLiteral("Extension")).toString()) == digits;
  return numberMatches(m, digits, true) || numberMatches(m, digits, false);
}

bool looksLikeNumber(const QString &s) {
  static const QRegularExpression re(QStringLiteral("^[0-9+()\\-\\s./]+$"));
  return re.match(s).hasMatch() && !PhoneSystem::digitsOf(s).isEmpty();
}

// Scenario keys are matched without regard to case (a script may add
// "logins" to a file that has "Logins"); lists under the same key are joined.
QJsonObject canonicalKeys(const QJsonObject &in, const QStringList &known) {
  QJsonObject out;
  for (auto it = in.begin(); it != in.end(); ++it) {
    QString key = it.key();
    for (const QString &k : known)
      if (k.compare(key, Qt::CaseInsensitive) == 0) key = k;
    if (out.contains(key) && out.value(key).isArray() && it.value().isArray()) {
      QJsonArray joined = out.value(key).toArray();
      for (const QJsonValue &v : it.value().toArray()) joined.append(v);
      out[key] = joined;
    } else {
      out[key] = it.value();
    }
  }
  return out;
}

const QStringList kTopKeys = {
    QStringLiteral("Devices"), QStringLiteral("Users"), QStringLiteral("Logins"), QStringLiteral("AddressBook"),
    QStringLiteral("CallHistory"), QStringLiteral("Calls"), QStringLiteral("ChatThreads"), QStringLiteral("MessageThreads"),
    QStringLiteral("ServerVersion"), QStringLiteral("ServerBaseVersion"), QStringLiteral("Features"),
    QStringLiteral("Services"), QStringLiteral("Capabilities"), QStringLiteral("Policy"), QStringLiteral("Availabilities"),
    QStringLiteral("BusyNumbers"), QStringLiteral("OutsideAnswerMs")};
const QStringList kLoginKeys = {QStringLiteral("Mode"), QStringLiteral("User"), QStringLiteral("Password"),
                                QStringLiteral("Extension"), QStringLiteral("UserID")};

}  // namespace

PhoneSystem::PhoneSystem(QObject *parent) : QObject(parent) {}

const PhoneSystem::DeviceRec &PhoneSystem::dev(const QString &ext) const {
  static const DeviceRec none;
  auto it = devices_.constFind(ext);
  return it == devices_.constEnd() ? none : *it;
}

QString PhoneSystem::digitsOf(const QString &number) {
  QString out;
  out.reserve(number.size());
  for (QChar c : number)
    if (c.isDigit() && c.unicode() < 128) out.append(c);
  return out;
}

QString PhoneSystem::newId(const char *prefix) {
  return QString::fromLatin1(prefix) + QString::number(nextId_++);
}

// Field names become element names on the wire.
QString badFieldName(const QJsonObject &o) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]*$"));
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (!re.match(it.key()).hasMatch()) return it.key();
    if (it.value().isObject()) {
      const QString inner = badFieldName(it.value().toObject());
      if (!inner.isEmpty()) return inner;
    }
  }
  return {};
}

bool PhoneSystem::load(const QJsonObject &scenario, QString *error) {
  const QJsonObject s = canonicalKeys(scenario, kTopKeys);
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    return false;
  };
  for (const char *list : {"Devices", "Users", "AddressBook", "CallHistory"}) {
    const QJsonValue listValue = s.value(QLatin1String(list));
    if (!listValue.isUndefined() && !listValue.isArray())
      return fail(QStringLiteral("%1: a list was expected").arg(QLatin1String(list)));
    for (const QJsonValue &v : listValue.toArray()) {
      if (!v.isObject()) return fail(QStringLiteral("%1: an entry that is not an object").arg(QLatin1String(list)));
      const QJsonObject entry = v.toObject();
      const QString bad = badFieldName(entry);
      if (!bad.isEmpty()) return fail(QStringLiteral("%1: \"%2\" is not a field name").arg(QLatin1String(list), bad));
      // Every field travels as the text of one element: a text, a number or
      // a truth value; anything else would be sent as an empty field.
      qsizetype size = 0, largest = -1;
      QString largestField;
      for (auto it = entry.begin(); it != entry.end(); ++it) {
        const QJsonValue::Type t = it.value().type();
        if (t != QJsonValue::String && t != QJsonValue::Double && t != QJsonValue::Bool)
          return fail(QStringLiteral("%1: field \"%2\" must be a text, a number or true/false")
                          .arg(QLatin1String(list), it.key()));
        const qsizetype field =
            it.key().size() * 2 + 5 + (t == QJsonValue::String ? it.value().toString().toUtf8().size() * 6 : 24);
        if (field > largest) {
          largest = field;
          largestField = it.key();
        }
        size += field;
      }
      // One entry alone must fit a packet (worst case: every character escaped).
      if (size > kMaxEntryBytes)
        return fail(QStringLiteral("%1: an entry too large for one packet (%2 bytes at most; field \"%3\")")
                        .arg(QLatin1String(list))
                        .arg(kMaxEntryBytes)
                        .arg(largestField));
    }
  }
  const QJsonValue answerMs = s.value(QStringLiteral("OutsideAnswerMs"));
  if (!answerMs.isUndefined()) {
    const double ms = answerMs.toDouble(-1);
    if (!answerMs.isDouble() || ms < -1 || ms > 3600000 || ms != std::floor(ms))
      return fail(QStringLiteral("field \"OutsideAnswerMs\" must be a number of milliseconds from 0 to 3600000, or -1 for never"));
  }
  QMap<QString, DeviceRec> devices;
  QHash<QString, QString> extById;
  for (const QJsonValue &v : s.value(QStringLiteral("Devices")).toArray()) {
    const QJsonObject o = v.toObject();
    const QString shortName = o.value(QStringLiteral("ShortName")).toVariant().toString().trimmed();
    if (shortName.isEmpty()) return fail(QStringLiteral("a device without ShortName"));
    if (devices.contains(shortName)) return fail(QStringLiteral("device %1 twice").arg(shortName));
    DeviceRec d;
    d.fields = objectToMap(o, {QStringLiteral("Offline")});
    d.fields[QStringLiteral("ShortName")] = shortName;
    if (d.fields.value(QStringLiteral("ID")).toString().isEmpty())
      d.fields[QStringLiteral("ID")] = QStringLiteral("DEV") + shortName;
    if (!d.fields.contains(QStringLiteral("Name"))) d.fields[QStringLiteral("Name")] = shortName;
    for (const char *key : {"Department", "AbsenceText", "AvailabilityStr", "UserStateStr", "UserId"})
      if (!d.fields.contains(QLatin1String(key))) d.fields[QLatin1String(key)] = QString();
    if (!d.fields.contains(QStringLiteral("UserState"))) d.fields[QStringLiteral("UserState")] = QStringLiteral("0");
    if (!d.fields.contains(QStringLiteral("Availability")))
      d.fields[QStringLiteral("Availability")] = QStringLiteral("0");
    QString fwd = d.fields.value(QStringLiteral("ForwardState")).toString().trimmed();
    if (fwd.isEmpty() || fwd.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) fwd = QStringLiteral("OFF");
    d.fields[QStringLiteral("ForwardState")] = fwd;
    d.fields[QStringLiteral("DNDState")] = truthy(d.fields.value(QStringLiteral("DNDState"))) ? QStringLiteral("1")
                                                                                              : QStringLiteral("0");
    d.offline = o.value(QStringLiteral("Offline")).toBool();
    bool ok = false;
    const int st = d.fields.value(QStringLiteral("State")).toString().toInt(&ok);
    if (d.fields.contains(QStringLiteral("State")) && (!ok || st < 0 || st > kMaxDeviceState))
      return fail(QStringLiteral("Devices: device %1: field \"State\" must be a device state from 0 to %2")
                      .arg(shortName)
                      .arg(kMaxDeviceState));
    d.restState = ok && st > 0 ? st : 5;
    if (d.restState == 7) d.offline = true;
    if (d.offline) d.restState = d.restState == 7 ? 5 : d.restState;
    d.fields[QStringLiteral("State")] = QString::number(d.offline ? 7 : d.restState);
    d.fields[QStringLiteral("DirectionState")] = QString();
    const QString id = d.fields.value(QStringLiteral("ID")).toString();
    if (extById.contains(id)) return fail(QStringLiteral("device ID %1 twice").arg(id));
    extById.insert(id, shortName);
    devices.insert(shortName, d);
  }

  QMap<QString, QVariantMap> users;
  for (const QJsonValue &v : s.value(QStringLiteral("Users")).toArray()) {
    QVariantMap u = objectToMap(v.toObject());
    const QString id = u.value(QStringLiteral("ID")).toString();
    if (id.isEmpty()) return fail(QStringLiteral("a user without ID"));
    if (users.contains(id)) return fail(QStringLiteral("user %1 twice").arg(id));
    for (const char *key : {"ShortName", "Name", "Department", "CurrentTel", "AbsenceText", "AvailabilityStr",
                            "UserStateStr", "Photo"})
      if (!u.contains(QLatin1String(key))) u[QLatin1String(key)] = QString();
    if (!u.contains(QStringLiteral("State"))) u[QStringLiteral("State")] = QStringLiteral("5");
    if (!u.contains(QStringLiteral("UserState"))) u[QStringLiteral("UserState")] = QStringLiteral("0");
    users.insert(id, u);
  }

  QList<Login> logins;
  for (const QJsonValue &v : s.value(QStringLiteral("Logins")).toArray()) {
    const QJsonObject o = canonicalKeys(v.toObject(), kLoginKeys);
    Login l;
    l.mode = o.value(QStringLiteral("Mode")).toInt(2);
    l.user = o.value(QStringLiteral("User")).toString();
    l.password = o.value(QStringLiteral("Password")).toString();
    l.extension = o.value(QStringLiteral("Extension")).toVariant().toString();
    l.userId = o.value(QStringLiteral("UserID")).toVariant().toString();
    if (l.user.isEmpty()) return fail(QStringLiteral("a login without User"));
    if (l.extension != QLatin1String("*") && !devices.contains(l.extension))
      return fail(QStringLiteral("login %1: unknown extension %2").arg(l.user, l.extension));
    logins.append(l);
  }

  // Everything parsed: take it.
  calls_.clear();
  legs_.clear();
  legByUniqueId_.clear();
  devices_ = devices;
  extByDeviceId_ = extById;
  users_ = users;
  usersAtTel_.clear();
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    const QString tel = it->value(QStringLiteral("CurrentTel")).toString();
    if (devices_.contains(tel)) {
      usersAtTel_[tel].append(it.key());
      // A user's state is the state of the telephone they are at.
      (*it)[QStringLiteral("State")] = devices_[tel].fields.value(QStringLiteral("State"));
    }
  }
  logins_ = logins;

  serverVersion = s.value(QStringLiteral("ServerVersion")).toString(QStringLiteral("3.2.0"));
  serverBaseVersion = s.value(QStringLiteral("ServerBaseVersion")).toString(QStringLiteral("3.2"));
  auto strings = [&](const char *key, const QStringList &fallback) {
    if (!s.contains(QLatin1String(key))) return fallback;
    QStringList out;
    for (const QJsonValue &v : s.value(QLatin1String(key)).toArray()) out << v.toVariant().toString();
    return out;
  };
  features = strings("Features", {QStringLiteral("Presence"), QStringLiteral("Phone"), QStringLiteral("Address Book"),
                                  QStringLiteral("Call History"), QStringLiteral("Messaging"), QStringLiteral("Recent"),
                                  QStringLiteral("Features")});
  services = strings("Services", {QStringLiteral("Directed Call Pickup")});
  capabilities = strings("Capabilities", {QStringLiteral("UTC")});
  availabilities_ = strings("Availabilities", {});
  busyNumbers_.clear();
  for (const QString &n : strings("BusyNumbers", {})) busyNumbers_ << digitsOf(n);
  policyAvailability = s.value(QStringLiteral("Policy")).toObject().value(QStringLiteral("Availability")).toBool(true);
  outsideAnswerMs_ = answerMs.toInt(2000);

  addressBook_.clear();
  for (const QJsonValue &v : s.value(QStringLiteral("AddressBook")).toArray()) {
    QVariantMap c = objectToMap(v.toObject());
    if (c.value(QStringLiteral("ID")).toString().isEmpty()) c[QStringLiteral("ID")] = newId("AB");
    addressBook_.append(c);
  }

  history_.clear();
  for (const QJsonValue &v : s.value(QStringLiteral("CallHistory")).toArray()) {
    const QJsonObject o = v.toObject();
    const QString ext = o.value(QStringLiteral("Extension")).toVariant().toString();
    if (!devices_.contains(ext)) return fail(QStringLiteral("call history for unknown extension %1").arg(ext));
    QVariantMap r = objectToMap(o, {QStringLiteral("Extension"), QStringLiteral("MinutesAgo")});
    if (r.value(QStringLiteral("ID")).toString().isEmpty()) r[QStringLiteral("ID")] = newId("H");
    r[QStringLiteral("StartDate")] = startFrom(o, QStringLiteral("StartDate"));
    const QString caller = r.value(QStringLiteral("CallerTelephoneNumber")).toString();
    const QString called = r.value(QStringLiteral("CalledTelephoneNumber")).toString();
    if (!r.contains(QStringLiteral("CallerContact"))) r[QStringLiteral("CallerContact")] = contactForNumber(caller);
    if (!r.contains(QStringLiteral("CalledContact"))) r[QStringLiteral("CalledContact")] = contactForNumber(called);
    if (!r.contains(QStringLiteral("Missed"))) r[QStringLiteral("Missed")] = QStringLiteral("False");
    for (const char *key : {"DurationRinging", "DurationConnected", "DurationHeld", "DurationOther"})
      if (!r.contains(QLatin1String(key))) r[QLatin1String(key)] = QStringLiteral("0");
    if (!r.contains(QStringLiteral("DurationTotal")))
      r[QStringLiteral("DurationTotal")] = QString::number(r.value(QStringLiteral("DurationRinging")).toInt() +
                                                           r.value(QStringLiteral("DurationConnected")).toInt() +
                                                           r.value(QStringLiteral("DurationHeld")).toInt());
    if (!r.contains(QStringLiteral("CallConnections"))) {
      const bool out = r.value(QStringLiteral("Direction")).toString() == QLatin1String("O");
      const QString other = out ? called : caller;
      r[QStringLiteral("CallConnections")] =
          QVariantList{QVariantMap{{QStringLiteral("Direction"), r.value(QStringLiteral("Direction"))},
                                   {QStringLiteral("ContactTel"), other},
                                   {QStringLiteral("DurationTotal"), r.value(QStringLiteral("DurationTotal"))},
                                   {QStringLiteral("Contact"), contactForNumber(other)}}};
    }
    history_[ext].append(r);
  }
  for (auto &list : history_)
    std::stable_sort(list.begin(), list.end(), [](const QVariantMap &a, const QVariantMap &b) {
      return a.value(QStringLiteral("StartDate")).toDateTime() < b.value(QStringLiteral("StartDate")).toDateTime();
    });

  chats_.clear();
  for (const QJsonValue &v : s.value(QStringLiteral("ChatThreads")).toArray()) {
    const QJsonObject o = v.toObject();
    ChatThread t;
    t.id = o.value(QStringLiteral("ThreadID")).toVariant().toString();
    if (t.id.isEmpty()) t.id = newId("T");
    t.title = o.value(QStringLiteral("Title")).toString();
    t.photo = o.value(QStringLiteral("ThreadPhoto")).toString();
    for (const QJsonValue &p : o.value(QStringLiteral("Participants")).toArray()) {
      const QString uid = p.toVariant().toString();
      if (!users_.contains(uid)) return fail(QStringLiteral("chat %1: unknown user %2").arg(t.id, uid));
      t.participants << uid;
    }
    t.group = o.contains(QStringLiteral("GroupChat")) ? o.value(QStringLiteral("GroupChat")).toBool()
                                                      : t.participants.size() > 2;
    for (const QJsonValue &iv : o.value(QStringLiteral("Items")).toArray()) {
      const QJsonObject io = iv.toObject();
      const QString uid = io.value(QStringLiteral("UserID")).toVariant().toString();
      if (!t.participants.contains(uid)) return fail(QStringLiteral("chat %1: %2 is no participant").arg(t.id, uid));
      QVariantMap item = chatItem(t, uid, io.value(QStringLiteral("ClassType")).toString(QStringLiteral("MM")),
                                  io.value(QStringLiteral("Body")).toString());
      item[QStringLiteral("SyncTime")] = startFrom(io, QStringLiteral("SyncTime"));
      t.items.append(item);
    }
    std::stable_sort(t.items.begin(), t.items.end(), [](const QVariantMap &a, const QVariantMap &b) {
      return a.value(QStringLiteral("SyncTime")).toDateTime() < b.value(QStringLiteral("SyncTime")).toDateTime();
    });
    chats_.insert(t.id, t);
  }

  messages_.clear();
  for (const QJsonValue &v : s.value(QStringLiteral("MessageThreads")).toArray()) {
    const QJsonObject o = v.toObject();
    MessageThread t;
    t.id = o.value(QStringLiteral("ThreadID")).toVariant().toString();
    if (t.id.isEmpty()) t.id = newId("MT");
    for (const QJsonValue &p : o.value(QStringLiteral("Participants")).toArray()) t.participants << p.toVariant().toString();
    for (const QJsonValue &mv : o.value(QStringLiteral("Messages")).toArray()) {
      const QJsonObject mo = mv.toObject();
      const QString uid = mo.value(QStringLiteral("UserID")).toVariant().toString();
      const QVariantMap u = users_.value(uid);
      const QDateTime when = startFrom(mo, QStringLiteral("CreatedDate"));
      t.messages.append({{QStringLiteral("ID"), newId("M")},
                         {QStringLiteral("ThreadMessageID"), t.id},
                         {QStringLiteral("Body"), mo.value(QStringLiteral("Body")).toString()},
                         {QStringLiteral("CreatedDate"), when},
                         {QStringLiteral("SentDate"), when},
                         {QStringLiteral("UserCreatedName"), u.value(QStringLiteral("Name"))},
                         {QStringLiteral("UserCreatedShortname"), u.value(QStringLiteral("ShortName"))},
                         {QStringLiteral("Destination"), mo.value(QStringLiteral("Destination")).toString()}});
    }
    messages_.insert(t.id, t);
  }

  // Calls that are up when the scenario starts (sinks are quiet: nobody is
  // connected yet, or clients resync after a load).
  const Sinks saved = sinks;
  sinks = Sinks{};
  QString callError;
  for (const QJsonValue &v : s.value(QStringLiteral("Calls")).toArray()) {
    const QJsonObject o = v.toObject();
    const QString from = o.value(QStringLiteral("From")).toVariant().toString();
    const QString to = o.value(QStringLiteral("To")).toVariant().toString();
    const QString state = o.value(QStringLiteral("State")).toString(QStringLiteral("connected"));
    QString callId, why;
    if (devices_.contains(from)) {
      why = makeCall(from, to, &callId);
    } else {
      bool busy = false;
      why = outsideCall(from, to, &callId, &busy);
    }
    if (!why.isEmpty() || callId.isEmpty() || !calls_.contains(callId)) {
      callError = QStringLiteral("call %1 → %2: %3").arg(from, to, why.isEmpty() ? QStringLiteral("busy") : why);
      break;
    }
    Call &c = calls_[callId];
    c.pendingToken.clear();
    if (state != QLatin1String("ringing")) {
      const QString ringing = c.leg[c.alertSide];
      if (!ringing.isEmpty()) {
        answer(ringing);
      } else {
        c.answered = true;
        for (const QString &lid : c.leg)
          if (!lid.isEmpty()) {
            legs_[lid].state = 2;
            legs_[lid].connectedAt = QDateTime::currentDateTimeUtc();
            refreshDevice(legs_[lid].ext);
          }
      }
      const Call &now = calls_[callId];
      const QString holder = !now.leg[0].isEmpty() ? now.leg[0] : now.leg[1];
      if (state == QLatin1String("held") && !holder.isEmpty()) hold(holder);
    }
  }
  sinks = saved;
  if (!callError.isEmpty()) return fail(callError);
  if (error) error->clear();
  return true;
}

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

// --- devices -------------------------------------------------------------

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

// --- calls -----------------------------------------------------------------

PhoneSystem::Target PhoneSystem::resolve(const QString &number, const QString &fromExt) const {
  auto extFor = [this](const QString &n) -> QString {
    const QString t = n.trimmed();
    if (devices_.contains(t)) return t;
    const QString digits = digitsOf(t);
    if (!t.startsWith(QLatin1Char('+')) && devices_.contains(digits)) return digits;
    return {};
  };
  Target t;
  QString ext = extFor(number);
  if (ext.isEmpty()) {
    t.number = number.trimmed();
    if (busyNumbers_.contains(digitsOf(t.number))) {
      t.busy = true;
      t.busyReason = QStringLiteral("busy");
    }
    return t;
  }
  QSet<QString> visited;
  for (;;) {
    visited.insert(ext);
    const QString fwd = devices_[ext].fields.value(QStringLiteral("ForwardState")).toString();
    if (fwd.isEmpty() || fwd == QLatin1String("OFF")) break;
    const QString next = extFor(fwd);
    if (next.isEmpty()) {
      t.forwarded = true;
      t.number = fwd;
      if (busyNumbers_.contains(digitsOf(fwd))) {
        t.busy = true;
        t.busyReason = QStringLiteral("busy");
      }
      return t;
    }
    if (visited.contains(next)) break;  // a forwarding loop rings where it closes
    t.forwarded = true;
    ext = next;
  }
  t.ext = ext;
  t.number = ext;
  const DeviceRec &d = dev(ext);
  if (ext == fromExt) {
    t.busy = true;
    t.busyReason = QStringLiteral("self");
  } else if (d.offline || d.restState >= 7) {
    t.busy = true;
    t.busyReason = QStringLiteral("offline");
  } else if (truthy(d.fields.value(QStringLiteral("DNDState")))) {
    t.busy = true;
    t.busyReason = QStringLiteral("dnd");
  } else if (extBusy(ext)) {
    t.busy = true;
    t.busyReason = QStringLiteral("busy");
  }
  return t;
}

QString PhoneSystem::addLeg(Call &call, int side, int state, const QString &direction, const QString &reason) {
  Leg l;
  l.id = newId("C");
  l.uniqueId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  l.ext = call.party[side].ext;
  l.callId = call.id;
  l.side = side;
  l.direction = direction;
  l.state = state;
  l.event = 3;
  l.start = QDateTime::currentDateTimeUtc();
  if (state == 2) l.connectedAt = l.start;
  l.reason = reason;
  l.firstOther = call.party[1 - side].number;
  call.leg[side] = l.id;
  legByUniqueId_.insert(l.uniqueId, l.id);
  const QString id = l.id;
  legs_.insert(id, l);
  emitLeg(id);
  refreshDevice(l.ext);
  return id;
}

void PhoneSystem::emitLeg(const QString &legId) {
  auto it = legs_.constFind(legId);
  if (it == legs_.constEnd()) return;
  if (sinks.connection) sinks.connection(it->ext, legMap(*it));
}

void PhoneSystem::endLeg(QString legId, int state, QString reason) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return;
  Leg &l = *it;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  l.stopHeldClock(now);
  l.state = state;
  l.event = 2;
  l.endReason = reason;
  l.missed = l.direction == QLatin1String("I") && !l.connectedAt.isValid() && reason != QLatin1String("PICKUP") &&
             reason != QLatin1String("DEFLECT");
  // A consult that goes away leaves its partner plainly held.
  QString revert;
  if (!l.consultOf.isEmpty() && legs_.contains(l.consultOf)) {
    Leg &held = legs_[l.consultOf];
    held.consultLeg.clear();
    if (held.state == 8) revert = held.id;
  }
  if (!l.consultLeg.isEmpty() && legs_.contains(l.consultLeg)) legs_[l.consultLeg].consultOf.clear();
  emitLeg(legId);
  QVariantMap record = historyFromLeg(l);
  record[QStringLiteral("ID")] = newId("H");
  const QString ext = l.ext;
  auto c = calls_.find(l.callId);
  if (c != calls_.end() && c->leg[l.side] == legId) c->leg[l.side].clear();
  legByUniqueId_.remove(l.uniqueId);
  legs_.erase(it);
  history_[ext].append(record);
  if (sinks.history) sinks.history(ext, record);
  if (!revert.isEmpty()) {
    Leg &held = legs_[revert];
    held.state = 7;
    held.event = 1;
    emitLeg(revert);
  }
  refreshDevice(ext);
}

void PhoneSystem::endCall(QString callId, QString byLeg, QString reason) {
  auto c = calls_.find(callId);
  if (c == calls_.end()) return;
  const QString legsOfCall[2] = {c->leg[0], c->leg[1]};
  // The leg that hangs up ends first.
  for (const QString &lid : legsOfCall)
    if (!lid.isEmpty() && lid == byLeg) endLeg(lid, 0, reason);
  for (const QString &lid : legsOfCall)
    if (!lid.isEmpty() && lid != byLeg) endLeg(lid, 6, reason);
  calls_.remove(callId);
}

void PhoneSystem::dropCallIfEmpty(const QString &callId) {
  auto c = calls_.find(callId);
  if (c != calls_.end() && c->leg[0].isEmpty() && c->leg[1].isEmpty()) calls_.erase(c);
}

void PhoneSystem::scheduleOutsideAnswer(Call &call) {
  call.pendingToken.clear();
  if (outsideAnswerMs_ < 0) return;
  call.pendingToken = QUuid::createUuid().toString();
  const QString token = call.pendingToken;
  QTimer::singleShot(outsideAnswerMs_, this, [this, token] { outsideAnswered(token); });
}

void PhoneSystem::outsideAnswered(const QString &token) {
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (it->pendingToken != token) continue;
    it->pendingToken.clear();
    if (it->answered || it->party[it->alertSide].isExt()) return;
    const QString callId = it.key();
    if (sinks.log)
      sinks.log(QStringLiteral("evt OutsideAnswer %1 call=%2").arg(it->party[it->alertSide].number, callId));
    it->answered = true;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString &lid : it->leg) {
      if (lid.isEmpty()) continue;
      Leg &l = legs_[lid];
      l.state = 2;
      l.event = 1;
      if (!l.connectedAt.isValid()) l.connectedAt = now;
      emitLeg(lid);
      refreshDevice(l.ext);
    }
    return;
  }
}

QString PhoneSystem::makeCall(const QString &ext0, const QString &number, QString *callId, QString *legId) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  if (devices_[ext].offline) return QStringLiteral("Device %1 is offline").arg(ext);
  const QString num = number.trimmed();
  if (num.isEmpty()) return QStringLiteral("No number");
  if (!looksLikeNumber(num) && !devices_.contains(num)) return QStringLiteral("Not a number: %1").arg(num);
  // One active call per device: a new call holds the connected one.
  QStringList connected;
  for (const Leg &l : legs_)
    if (l.ext == ext && l.state == 2) connected << l.id;
  for (const QString &lid : connected) hold(lid);

  const Target t = resolve(num, ext);
  Call c;
  c.id = newId("K");
  c.party[0] = {ext, ext};
  c.party[1] = {t.ext, t.ext.isEmpty() ? t.number : t.ext};
  c.alertSide = 1;
  calls_.insert(c.id, c);
  Call &call = calls_[c.id];
  if (callId) *callId = c.id;
  const QString mine = addLeg(call, 0, 3, QStringLiteral("O"));
  if (legId) *legId = mine;
  if (t.busy) {
    call.busy = true;
    Leg &l = legs_[mine];
    l.state = 14;
    l.event = 1;
    if (sinks.log) sinks.log(QStringLiteral("evt Busy %1 from=%2 reason=%3").arg(t.number, ext, t.busyReason));
    emitLeg(mine);
    refreshDevice(ext);
    return {};
  }
  if (!t.ext.isEmpty()) addLeg(calls_[c.id], 1, 12, QStringLiteral("I"), t.forwarded ? QStringLiteral("FORWARD") : QString());
  Leg &l = legs_[mine];
  l.state = 11;
  l.event = 1;
  emitLeg(mine);
  if (t.ext.isEmpty()) scheduleOutsideAnswer(calls_[c.id]);
  refreshDevice(ext);
  return {};
}

QString PhoneSystem::outsideCall(const QString &number, const QString &ext0, QString *callId, bool *busy) {
  const QString num = number.trimmed();
  if (!looksLikeNumber(num)) return QStringLiteral("Not a number: %1").arg(num);
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown extension %1").arg(ext0);
  const Target t = resolve(ext, QString());
  if (busy) *busy = t.busy;
  if (t.busy) {
    if (sinks.log) sinks.log(QStringLiteral("evt Busy %1 from=%2 reason=%3").arg(t.number, num, t.busyReason));
    return {};
  }
  if (t.ext.isEmpty()) {
    if (sinks.log) sinks.log(QStringLiteral("evt Forwarded %1 from=%2 to=%3").arg(ext, num, t.number));
    return {};
  }
  Call c;
  c.id = newId("K");
  c.party[0] = {QString(), num};
  c.party[1] = {t.ext, t.ext};
  c.alertSide = 1;
  calls_.insert(c.id, c);
  if (callId) *callId = c.id;
  addLeg(calls_[c.id], 1, 12, QStringLiteral("I"), t.forwarded ? QStringLiteral("FORWARD") : QString());
  return {};
}

QString PhoneSystem::legIdFor(const QString &idOrUnique) const {
  if (legs_.contains(idOrUnique)) return idOrUnique;
  return legByUniqueId_.value(idOrUnique);
}

QString PhoneSystem::legExt(const QString &legId) const { return legs_.value(legId).ext; }

QString PhoneSystem::answer(const QString &legId) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 12) return QStringLiteral("The connection is not ringing");
  Call &c = calls_[it->callId];
  c.answered = true;
  c.pendingToken.clear();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The answering device's other connected call goes on hold.
  QStringList connected;
  for (const Leg &l : legs_)
    if (l.ext == it->ext && l.state == 2 && l.id != legId) connected << l.id;
  for (const QString &lid : connected) hold(lid);
  for (const QString &lid : c.leg) {
    if (lid.isEmpty()) continue;
    Leg &l = legs_[lid];
    l.state = 2;
    l.event = 1;
    if (!l.connectedAt.isValid()) l.connectedAt = now;
    emitLeg(lid);
    refreshDevice(l.ext);
  }
  return {};
}

QString PhoneSystem::hangUp(const QString &legId) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  endCall(it->callId, legId, QStringLiteral("HANGUP"));
  return {};
}

QString PhoneSystem::hold(const QString &legId) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 2) return QStringLiteral("The connection is not connected");
  it->state = 7;
  it->event = 1;
  it->heldSince = QDateTime::currentDateTimeUtc();
  const QString ext = it->ext;
  emitLeg(legId);
  refreshDevice(ext);
  return {};
}

QString PhoneSystem::unhold(const QString &legId) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 7) return QStringLiteral("The connection is not held");
  const QString ext = it->ext;
  QStringList connected;
  for (const Leg &l : legs_)
    if (l.ext == ext && l.state == 2) connected << l.id;
  for (const QString &lid : connected) hold(lid);
  Leg &l = legs_[legId];
  l.state = 2;
  l.event = 1;
  l.stopHeldClock();
  emitLeg(legId);
  refreshDevice(ext);
  return {};
}

QString PhoneSystem::connectTo(const QString &callId, int side, const Target &t, const QString &reason) {
  Call &c = calls_[callId];
  c.party[side] = {t.ext, t.ext.isEmpty() ? t.number : t.ext};
  c.answered = false;
  c.alertSide = side;
  c.pendingToken.clear();
  const int other = 1 - side;
  if (t.ext.isEmpty() && !c.party[other].isExt()) {
    // Both ends outside: the call leaves the telephone system.
    if (sinks.log) sinks.log(QStringLiteral("evt Connected %1 to=%2 call=%3").arg(c.party[other].number, t.number, callId));
    calls_.remove(callId);
    return {};
  }
  if (!t.ext.isEmpty())
    addLeg(c, side, 12, QStringLiteral("I"), reason);
  else
    scheduleOutsideAnswer(c);
  const QString otherLeg = calls_[callId].leg[other];
  if (!otherLeg.isEmpty()) {
    Leg &l = legs_[otherLeg];
    l.state = 11;
    l.event = 4;
    l.reason = reason;
    l.stopHeldClock();
    emitLeg(otherLeg);
    refreshDevice(l.ext);
  }
  return {};
}

QString PhoneSystem::deflect(const QString &legId, const QString &number) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 12) return QStringLiteral("Only a ringing connection can be deflected");
  if (number.trimmed().isEmpty()) return QStringLiteral("No number");
  if (!looksLikeNumber(number)) return QStringLiteral("Not a number: %1").arg(number);
  const Target t = resolve(number, it->ext);
  if (t.busy) return QStringLiteral("Busy (%1)").arg(t.busyReason);
  const QString callId = it->callId;
  const int side = it->side;
  endLeg(legId, 0, QStringLiteral("DEFLECT"));
  return connectTo(callId, side, t, QStringLiteral("DEFLECT"));
}

QString PhoneSystem::transfer(const QString &legId, const QString &number) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 2 && it->state != 7) return QStringLiteral("Only a connected or held call can be transferred");
  if (number.trimmed().isEmpty()) return QStringLiteral("No number");
  if (!looksLikeNumber(number)) return QStringLiteral("Not a number: %1").arg(number);
  const Target t = resolve(number, it->ext);
  if (t.busy) return QStringLiteral("Busy (%1)").arg(t.busyReason);
  const QString callId = it->callId;
  const int side = it->side;
  endLeg(legId, 0, QStringLiteral("TRANSFER"));
  return connectTo(callId, side, t, QStringLiteral("TRANSFER"));
}

QString PhoneSystem::consult(const QString &legId, const QString &number, QString *consultId) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 2 && it->state != 7) return QStringLiteral("Only a connected or held call allows a consult");
  if (!it->consultLeg.isEmpty()) return QStringLiteral("A consult is already running");
  if (number.trimmed().isEmpty()) return QStringLiteral("No number");
  if (!looksLikeNumber(number)) return QStringLiteral("Not a number: %1").arg(number);
  const QString ext = it->ext;
  const Target t = resolve(number, ext);
  if (t.busy) return QStringLiteral("Busy (%1)").arg(t.busyReason);
  {
    Leg &held = *it;
    if (held.state == 2) held.heldSince = QDateTime::currentDateTimeUtc();
    held.state = 8;
    held.event = 1;
    emitLeg(legId);
  }
  Call c;
  c.id = newId("K");
  c.party[0] = {ext, ext};
  c.party[1] = {t.ext, t.ext.isEmpty() ? t.number : t.ext};
  c.alertSide = 1;
  calls_.insert(c.id, c);
  const QString mine = addLeg(calls_[c.id], 0, 3, QStringLiteral("O"), QStringLiteral("CONSULT"));
  legs_[mine].consultOf = legId;
  legs_[legId].consultLeg = mine;
  if (!t.ext.isEmpty()) addLeg(calls_[c.id], 1, 12, QStringLiteral("I"), QStringLiteral("CONSULT"));
  Leg &l = legs_[mine];
  l.state = 11;
  l.event = 1;
  emitLeg(mine);
  if (t.ext.isEmpty()) scheduleOutsideAnswer(calls_[c.id]);
  refreshDevice(ext);
  if (consultId) *consultId = mine;
  return {};
}

QString PhoneSystem::completeConsult(const QString &heldLegId, const QString &consultLegId) {
  if (!legs_.contains(heldLegId)) return QStringLiteral("Unknown connection");
  if (!legs_.contains(consultLegId)) return QStringLiteral("Unknown consult call");
  Leg &held = legs_[heldLegId];
  Leg &cons = legs_[consultLegId];
  if (held.consultLeg != consultLegId || cons.consultOf != heldLegId)
    return QStringLiteral("The calls are not a consult pair");
  Call &k2 = calls_[cons.callId];
  if (k2.busy) return QStringLiteral("The consulted party is busy");
  const QString k1Id = held.callId, k2Id = cons.callId, ext = held.ext;
  const int s1 = held.side, tSide = 1 - cons.side;
  const Party target = k2.party[tSide];
  const QString targetLeg = k2.leg[tSide];
  const bool answered = k2.answered;
  const QString token = k2.pendingToken;
  held.consultLeg.clear();
  cons.consultOf.clear();
  k2.leg[tSide].clear();
  k2.pendingToken.clear();
  endLeg(consultLegId, 0, QStringLiteral("TRANSFER"));
  endLeg(heldLegId, 0, QStringLiteral("TRANSFER"));
  calls_.remove(k2Id);

  Call &k1 = calls_[k1Id];
  k1.party[s1] = target;
  k1.leg[s1] = targetLeg;
  k1.answered = answered;
  k1.alertSide = s1;
  k1.pendingToken = token;
  const int other = 1 - s1;
  if (!target.isExt() && !k1.party[other].isExt()) {
    if (sinks.log) sinks.log(QStringLiteral("evt Connected %1 to=%2 call=%3").arg(k1.party[other].number, target.number, k1Id));
    calls_.remove(k1Id);
    return {};
  }
  const QString otherLeg = k1.leg[other];
  const QDateTime now = QDateTime::currentDateTimeUtc();
  if (!targetLeg.isEmpty()) {
    Leg &tl = legs_[targetLeg];
    tl.callId = k1Id;
    tl.side = s1;
    tl.event = 4;
    tl.reason = QStringLiteral("TRANSFER");
    emitLeg(targetLeg);
    refreshDevice(tl.ext);
  }
  if (!otherLeg.isEmpty()) {
    Leg &ol = legs_[otherLeg];
    ol.state = answered ? 2 : 11;
    ol.event = 4;
    ol.reason = QStringLiteral("TRANSFER");
    if (answered && !ol.connectedAt.isValid()) ol.connectedAt = now;
    ol.stopHeldClock(now);
    emitLeg(otherLeg);
    refreshDevice(ol.ext);
  }
  refreshDevice(ext);
  return {};
}

QString PhoneSystem::cancelConsult(const QString &heldLegId, const QString &consultLegId) {
  if (!legs_.contains(heldLegId)) return QStringLiteral("Unknown connection");
  if (!legs_.contains(consultLegId)) return QStringLiteral("Unknown consult call");
  Leg &held = legs_[heldLegId];
  Leg &cons = legs_[consultLegId];
  if (held.consultLeg != consultLegId || cons.consultOf != heldLegId)
    return QStringLiteral("The calls are not a consult pair");
  held.consultLeg.clear();
  cons.consultOf.clear();
  endCall(cons.callId, consultLegId, QStringLiteral("CANCEL"));
  Leg &h = legs_[heldLegId];
  h.state = 2;
  h.event = 1;
  h.stopHeldClock();
  emitLeg(heldLegId);
  refreshDevice(h.ext);
  return {};
}

QString PhoneSystem::sendDigits(const QString &legId, const QString &digits) {
  auto it = legs_.find(legId);
  if (it == legs_.end()) return QStringLiteral("Unknown connection");
  if (it->state != 2) return QStringLiteral("The connection is not connected");
  static const QRegularExpression re(QStringLiteral("^[0-9*#A-Da-d,]{1,64}$"));
  if (!re.match(digits).hasMatch()) return QStringLiteral("Digits must be 0-9, *, #, A-D");
  if (sinks.log) sinks.log(QStringLiteral("evt Digits %1 id=%2 digits=%3").arg(it->ext, legId, digits));
  return {};
}

QString PhoneSystem::pickup(const QString &ext0, const QString &target0) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  const QString target = resolveDevice(target0);
  if (target.isEmpty()) return QStringLiteral("Unknown device %1").arg(target0);
  if (devices_[ext].offline) return QStringLiteral("Device %1 is offline").arg(ext);
  if (ext == target) return QStringLiteral("Answer your own call instead");
  QString ringing;
  for (const Leg &l : legs_)
    if (l.ext == target && l.state == 12) {
      ringing = l.id;
      break;
    }
  if (ringing.isEmpty()) return QStringLiteral("%1 is not ringing").arg(target);
  QStringList connected;
  for (const Leg &l : legs_)
    if (l.ext == ext && l.state == 2) connected << l.id;
  for (const QString &lid : connected) hold(lid);
  const QString callId = legs_[ringing].callId;
  const int side = legs_[ringing].side;
  endLeg(ringing, 0, QStringLiteral("PICKUP"));
  Call &c = calls_[callId];
  c.party[side] = {ext, ext};
  c.answered = true;
  c.pendingToken.clear();
  addLeg(c, side, 2, QStringLiteral("I"), QStringLiteral("PICKUP"));
  const QString otherLeg = calls_[callId].leg[1 - side];
  if (!otherLeg.isEmpty()) {
    Leg &ol = legs_[otherLeg];
    ol.state = 2;
    ol.event = 4;
    ol.reason = QStringLiteral("PICKUP");
    if (!ol.connectedAt.isValid()) ol.connectedAt = QDateTime::currentDateTimeUtc();
    emitLeg(otherLeg);
    refreshDevice(ol.ext);
  }
  return {};
}

QString PhoneSystem::liveLegOf(const QString &ext, const QList<int> &preferred) const {
  for (int st : preferred)
    for (const Leg &l : legs_)
      if (l.ext == ext && l.state == st) return l.id;
  return {};
}

QString PhoneSystem::answerParty(const QString &party) {
  const QString ext = resolveDevice(party);
  if (!ext.isEmpty()) {
    const QString lid = liveLegOf(ext, {12});
    if (lid.isEmpty()) return QStringLiteral("%1 has no ringing call").arg(ext);
    return answer(lid);
  }
  const QString digits = digitsOf(party);
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (it->answered || it->busy) continue;
    const Party &p = it->party[it->alertSide];
    if (!p.isExt() && digitsOf(p.number) == digits) {
      it->pendingToken = QStringLiteral("control");
      outsideAnswered(it->pendingToken);
      return {};
    }
  }
  return QStringLiteral("No call rings at %1").arg(party);
}

QString PhoneSystem::hangupParty(const QString &party) {
  const QString ext = resolveDevice(party);
  if (!ext.isEmpty()) {
    const QString lid = liveLegOf(ext, {2, 11, 3, 14, 12, 8, 7});
    if (lid.isEmpty()) return QStringLiteral("%1 has no call").arg(ext);
    return hangUp(lid);
  }
  const QString digits = digitsOf(party);
  if (digits.isEmpty()) return QStringLiteral("Unknown party %1").arg(party);
  for (auto it = calls_.begin(); it != calls_.end(); ++it)
    for (const Party &p : it->party)
      if (!p.isExt() && digitsOf(p.number) == digits) {
        endCall(it.key(), QString(), QStringLiteral("HANGUP"));
        return {};
      }
  return QStringLiteral("%1 is in no call").arg(party);
}

QString PhoneSystem::holdExt(const QString &ext0, bool doHold) {
  const QString ext = resolveDevice(ext0);
  if (ext.isEmpty()) return QStringLiteral("Unknown device %1").arg(ext0);
  const QString lid = liveLegOf(ext, {doHold ? 2 : 7});
  if (lid.isEmpty()) return QStringLiteral("%1 has no %2 call").arg(ext, doHold ? QStringLiteral("connected") : QStringLiteral("held"));
  return doHold ? hold(lid) : unhold(lid);
}

QStringList PhoneSystem::describeCalls() const {
  QStringList out;
  for (const Call &c : calls_) {
    QStringList parts;
    for (int s = 0; s < 2; ++s) {
      auto li = legs_.constFind(c.leg[s]);
      const Leg *l = c.leg[s].isEmpty() || li == legs_.constEnd() ? nullptr : &*li;
      parts << (l ? QStringLiteral("%1(%2 state=%3)").arg(c.party[s].number, l->id).arg(l->state)
                  : QStringLiteral("%1(outside)").arg(c.party[s].number));
    }
    out << QStringLiteral("%1 %2 -> %3%4").arg(c.id, parts[0], parts[1], c.answered ? QStringLiteral(" answered") : QString());
  }
  return out;
}

// --- maps for the wire ---------------------------------------------------

QVariantMap PhoneSystem::contactForNumber(const QString &number) const {
  const QString ext = devices_.contains(number.trimmed()) ? number.trimmed() : QString();
  if (!ext.isEmpty()) return contactOf({ext, ext});
  const QString digits = digitsOf(number);
  for (const QVariantMap &c : addressBook_)
    if (numberMatches(c, digits, true)) {
      QVariantMap m = c;
      m[QStringLiteral("TYPE")] = QStringLiteral("Shared Address Book");
      if (!m.contains(QStringLiteral("ClassType"))) m[QStringLiteral("ClassType")] = QStringLiteral("CE");
      if (!m.contains(QStringLiteral("DisplayName")))
        m[QStringLiteral("DisplayName")] = m.value(QStringLiteral("ContactStr")).toString().isEmpty()
                                               ? m.value(QStringLiteral("Company"))
                                               : m.value(QStringLiteral("ContactStr"));
      m[QStringLiteral("DisplayTel")] = number;
      m[QStringLiteral("isKnown")] = QStringLiteral("1");
      return m;
    }
  return {{QStringLiteral("DisplayTel"), number},
          {QStringLiteral("TelephoneNumberOne"), number},
          {QStringLiteral("ClassType"), QStringLiteral("CE")},
          {QStringLiteral("isKnown"), QStringLiteral("0")}};
}

QVariantMap PhoneSystem::contactOf(const Party &p) const {
  if (!p.isExt()) return contactForNumber(p.number);
  const QVariantMap &d = dev(p.ext).fields;
  const QString name = d.value(QStringLiteral("Name")).toString();
  return {{QStringLiteral("ID"), d.value(QStringLiteral("ID"))},
          {QStringLiteral("ContactStr"), name},
          {QStringLiteral("DisplayName"), name},
          {QStringLiteral("DisplayTel"), p.ext},
          {QStringLiteral("TelephoneNumberOne"), p.ext},
          {QStringLiteral("Company"), d.value(QStringLiteral("Department"))},
          {QStringLiteral("ClassType"), QStringLiteral("CU")},
          {QStringLiteral("isKnown"), QStringLiteral("1")}};
}

QVariantMap PhoneSystem::legMap(const Leg &l) const {
  const Call c = calls_.value(l.callId);
  const Party own = c.party[l.side];
  const Party other = c.party[1 - l.side];
  const QString otherNumber = other.number.isEmpty() ? l.firstOther : other.number;
  const bool out = l.direction == QLatin1String("O");
  const QVariantMap ownContact = contactOf(own.isExt() ? own : Party{l.ext, l.ext});
  const QVariantMap otherContact = other.number.isEmpty() ? contactForNumber(otherNumber) : contactOf(other);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  qint64 held = l.heldMs + (l.heldSince.isValid() ? l.heldSince.msecsTo(now) : 0);
  const qint64 connected = l.connectedAt.isValid() ? std::max<qint64>(0, l.connectedAt.msecsTo(now) - held) : 0;
  const int s = l.state;
  auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
  QVariantMap call{{QStringLiteral("ID"), l.callId},
                   {QStringLiteral("Direction"), l.direction},
                   {QStringLiteral("Missed"), b(l.missed)},
                   {QStringLiteral("External"), b(!other.isExt() && !otherNumber.isEmpty() && !devices_.contains(otherNumber))},
                   {QStringLiteral("Reason"), l.reason},
                   {QStringLiteral("Start"), l.start},
                   {QStringLiteral("CallDuration"), QString::number(connected / 1000)},
                   {QStringLiteral("DurationTotal"), QString::number(l.start.msecsTo(now) / 1000)},
                   {QStringLiteral("CallerContact"), out ? ownContact : otherContact},
                   {QStringLiteral("CalledContact"), out ? otherContact : ownContact}};
  return {{QStringLiteral("ID"), l.id},
          {QStringLiteral("UniqueID"), l.uniqueId},
          {QStringLiteral("Device"), l.ext},
          {QStringLiteral("State"), QString::number(s)},
          {QStringLiteral("Event"), QString::number(l.event)},
          {QStringLiteral("ContactTel"), otherNumber},
          {QStringLiteral("Start"), l.start},
          {QStringLiteral("CanAnswer"), b(s == 12)},
          {QStringLiteral("CanDeflect"), b(s == 12)},
          {QStringLiteral("CanHold"), b(s == 2)},
          {QStringLiteral("CanUnhold"), b(s == 7)},
          {QStringLiteral("CanHangup"), b(isLive(s))},
          {QStringLiteral("CanTransfer"), b(s == 2 || s == 7)},
          {QStringLiteral("CanSendDTMF"), b(s == 2)},
          {QStringLiteral("CanMakeSecondCall"), b(s == 2 || s == 7)},
          {QStringLiteral("CanConsult"), b((s == 2 || s == 7) && l.consultLeg.isEmpty())},
          {QStringLiteral("Call"), call},
          {QStringLiteral("Contact"), otherContact}};
}

QVariantMap PhoneSystem::historyFromLeg(const Leg &l) const {
  const QVariantMap m = legMap(l);
  const QVariantMap call = m.value(QStringLiteral("Call")).toMap();
  const QVariantMap callerC = call.value(QStringLiteral("CallerContact")).toMap();
  const QVariantMap calledC = call.value(QStringLiteral("CalledContact")).toMap();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const qint64 total = l.start.msecsTo(now) / 1000;
  const qint64 ringing = (l.connectedAt.isValid() ? l.start.msecsTo(l.connectedAt) : l.start.msecsTo(now)) / 1000;
  const qint64 held = l.heldMs / 1000;
  const qint64 connected = l.connectedAt.isValid() ? std::max<qint64>(0, l.connectedAt.msecsTo(now) / 1000 - held) : 0;
  const bool external = call.value(QStringLiteral("External")).toString() == QLatin1String("1");
  return {{QStringLiteral("Direction"), l.direction},
          {QStringLiteral("CallerTelephoneNumber"), callerC.value(QStringLiteral("DisplayTel"))},
          {QStringLiteral("CalledTelephoneNumber"), calledC.value(QStringLiteral("DisplayTel"))},
          {QStringLiteral("Missed"), l.missed ? QStringLiteral("True") : QStringLiteral("False")},
          {QStringLiteral("Trunk"), external ? QStringLiteral("T1") : QString()},
          {QStringLiteral("DurationTotal"), QString::number(total)},
          {QStringLiteral("DurationRinging"), QString::number(ringing)},
          {QStringLiteral("DurationConnected"), QString::number(connected)},
          {QStringLiteral("DurationHeld"), QString::number(held)},
          {QStringLiteral("DurationOther"), QString::number(std::max<qint64>(0, total - ringing - connected - held))},
          {QStringLiteral("StartDate"), l.start},
          {QStringLiteral("CallerContact"), callerC},
          {QStringLiteral("CalledContact"), calledC},
          {QStringLiteral("CallConnections"),
           QVariantList{QVariantMap{{QStringLiteral("Direction"), l.direction},
                                    {QStringLiteral("ContactTel"), m.value(QStringLiteral("ContactTel"))},
                                    {QStringLiteral("DurationTotal"), QString::number(total)},
                                    {QStringLiteral("Contact"), m.value(QStringLiteral("Contact"))}}}}};
}

// --- address book --------------------------------------------------------

QList<QVariantMap> PhoneSystem::searchContacts(const QString &term0, const QString &who, const QString &what,
                                               const QString &where) const {
  const QString term = term0.trimmed();
  QList<QVariantMap> out;
  for (const QVariantMap &c : addressBook_) {
    bool hit = true;
    if (!term.isEmpty()) {
      hit = containsCI(c, kNameKeys, term) || containsCI(c, {QStringLiteral("Company"), QStringLiteral("Email")}, term) ||
            (looksLikeNumber(term) && searchedNumberMatches(c, digitsOf(term)));
    }
    if (hit && !who.trimmed().isEmpty())
      hit = containsCI(c, kNameKeys, who.trimmed()) ||
            (looksLikeNumber(who) && searchedNumberMatches(c, digitsOf(who)));
    if (hit && !what.trimmed().isEmpty())
      hit = containsCI(c, {QStringLiteral("Company"), QStringLiteral("Notes")}, what.trimmed());
    if (hit && !where.trimmed().isEmpty()) hit = containsCI(c, kWhereKeys, where.trimmed());
    if (!hit) continue;
    QVariantMap m = c;
    m[QStringLiteral("TYPE")] = QStringLiteral("Shared Address Book");
    if (!m.contains(QStringLiteral("ClassType"))) m[QStringLiteral("ClassType")] = QStringLiteral("CE");
    if (!m.contains(QStringLiteral("DisplayName")))
      m[QStringLiteral("DisplayName")] = m.value(QStringLiteral("ContactStr")).toString().isEmpty()
                                             ? m.value(QStringLiteral("Company"))
                                             : m.value(QStringLiteral("ContactStr"));
    if (!m.contains(QStringLiteral("DisplayTel"))) m[QStringLiteral("DisplayTel")] = m.value(QStringLiteral("TelephoneNumberOne"));
    m[QStringLiteral("isKnown")] = QStringLiteral("1");
    out.append(m);
    if (out.size() >= 500) break;
  }
  std::stable_sort(out.begin(), out.end(), [](const QVariantMap &a, const QVariantMap &b) {
    return a.value(QStringLiteral("DisplayName")).toString().compare(b.value(QStringLiteral("DisplayName")).toString(),
                                                                     Qt::CaseInsensitive) < 0;
  });
  return out;
}

QString PhoneSystem::saveContact(bool isNew, const QVariantMap &contact0, QString *id) {
  QVariantMap contact;
  // Only plain fields are kept; what the server adds on answers is not stored.
  for (auto it = contact0.begin(); it != contact0.end(); ++it)
    if (it.value().typeId() != QMetaType::QVariantMap && it.key() != QLatin1String("TYPE") &&
        it.key() != QLatin1String("isKnown"))
      contact.insert(it.key(), it.value().toString().left(4096));
  const QString name = contact.value(QStringLiteral("ContactStr")).toString() + contact.value(QStringLiteral("Company")).toString() +
                       contact.value(QStringLiteral("DisplayName")).toString();
  if (name.trimmed().isEmpty() && contact.value(QStringLiteral("TelephoneNumberOne")).toString().trimmed().isEmpty())
    return QStringLiteral("A contact needs a name or a number");
  QString cid = contact.value(QStringLiteral("ID")).toString();
  auto indexOf = [this](const QString &key) {
    for (int i = 0; i < addressBook_.size(); ++i)
      if (addressBook_[i].value(QStringLiteral("ID")).toString() == key) return i;
    return -1;
  };
  if (isNew) {
    if (cid.isEmpty() || indexOf(cid) >= 0) cid = newId("AB");
    contact[QStringLiteral("ID")] = cid;
    addressBook_.append(contact);
  } else {
    const int i = indexOf(cid);
    if (cid.isEmpty() || i < 0) return QStringLiteral("Unknown contact %1").arg(cid);
    for (auto it = contact.begin(); it != contact.end(); ++it) addressBook_[i][it.key()] = it.value();
  }
  if (id) *id = cid;
  return {};
}

QString PhoneSystem::deleteContact(const QString &id) {
  for (int i = 0; i < addressBook_.size(); ++i)
    if (addressBook_[i].value(QStringLiteral("ID")).toString() == id) {
      addressBook_.removeAt(i);
      return {};
    }
  return QStringLiteral("Unknown contact %1").arg(id);
}

// --- history ---------------------------------------------------------------

QList<QVariantMap> PhoneSystem::historyPage(const QString &ext, int page, int rowLimit) const {
  const QList<QVariantMap> all = history_.value(ext);
  if (page < 1) page = 1;
  if (rowLimit <= 0) rowLimit = 50;
  rowLimit = std::min(rowLimit, 500);
  QList<QVariantMap> out;
  const qint64 first = qint64(page - 1) * rowLimit;
  for (qint64 i = all.size() - 1 - first; i >= 0 && out.size() < rowLimit; --i) out.append(all[i]);
  return out;
}

QVariantMap PhoneSystem::historyRecord(const QString &ext, const QString &id) const {
  for (const QVariantMap &r : history_.value(ext))
    if (r.value(QStringLiteral("ID")).toString() == id) return r;
  return {};
}

int PhoneSystem::historyCount(const QString &ext) const { return history_.value(ext).size(); }

// --- chat --------------------------------------------------------------

QVariantMap PhoneSystem::chatItem(const ChatThread &t, const QString &userId, const QString &kind, const QString &body) {
  return {{QStringLiteral("ID"), newId("CH")},
          {QStringLiteral("ClassType"), kind},
          {QStringLiteral("Body"), body},
          {QStringLiteral("BodyRTF"), body},
          {QStringLiteral("ThreadPhoto"), t.photo},
          {QStringLiteral("GroupChat"), t.group ? QStringLiteral("1") : QStringLiteral("0")},
          {QStringLiteral("Visible"), QStringLiteral("1")},
          {QStringLiteral("UserID"), userId},
          {QStringLiteral("ThreadChatID"), t.id},
          {QStringLiteral("Title"), t.title},
          {QStringLiteral("SyncTime"), QDateTime::currentDateTimeUtc()},
          {QStringLiteral("LastMessage"), body}};
}

const ChatThread *PhoneSystem::chatThread(const QString &id) const {
  auto it = chats_.constFind(id);
  return it == chats_.constEnd() ? nullptr : &*it;
}

QList<const ChatThread *> PhoneSystem::chatThreadsOf(const QString &userId) const {
  QList<const ChatThread *> out;
  for (const ChatThread &t : chats_)
    if (t.participants.contains(userId)) out.append(&t);
  return out;
}

QString PhoneSystem::sendChat(const QString &userId0, const QString &threadId, const QString &body) {
  const QString userId = resolveUser(userId0);
  if (userId.isEmpty()) return QStringLiteral("Unknown user %1").arg(userId0);
  auto it = chats_.find(threadId);
  if (it == chats_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (!it->participants.contains(userId)) return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  if (body.trimmed().isEmpty()) return QStringLiteral("Empty message");
  if (body.size() > kMaxBody) return QStringLiteral("Message too long");
  const QVariantMap item = chatItem(*it, userId, QStringLiteral("MM"), body);
  it->items.append(item);
  if (sinks.chat) sinks.chat(*it, item, false);
  return {};
}

QString PhoneSystem::setChatTitle(const QString &userId, const QString &threadId, const QString &title) {
  auto it = chats_.find(threadId);
  if (it == chats_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (!it->participants.contains(userId)) return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  if (title.size() > 1024) return QStringLiteral("Title too long");
  it->title = title;
  const QVariantMap item = chatItem(*it, userId, QStringLiteral("MA"), title);
  it->items.append(item);
  if (sinks.chat) sinks.chat(*it, item, true);
  return {};
}

QString PhoneSystem::newOrExistingThread(const QString &userId, const QString &other0, QString *threadId) {
  const QString other = resolveUser(other0);
  if (other.isEmpty()) return QStringLiteral("Unknown user %1").arg(other0);
  if (other == userId) return QStringLiteral("A thread needs another user");
  for (const ChatThread &t : chats_)
    if (!t.group && t.participants.size() == 2 && t.participants.contains(userId) && t.participants.contains(other)) {
      *threadId = t.id;
      return {};
    }
  ChatThread t;
  t.id = newId("T");
  t.participants = {userId, other};
  chats_.insert(t.id, t);
  *threadId = t.id;
  return {};
}

// --- messages --------------------------------------------------------------

QStringList PhoneSystem::recipientsOf(const QString &destination) const {
  const QString d = destination.trimmed();
  if (d.isEmpty()) return {};
  const QString uid = resolveUser(d);
  if (!uid.isEmpty()) return {uid};
  const QString ext = resolveDevice(d);
  if (!ext.isEmpty()) {
    const QString owner = devices_[ext].fields.value(QStringLiteral("UserId")).toString();
    return users_.contains(owner) ? QStringList{owner} : QStringList{};
  }
  // A user's display name, as presence offers it to Send Message.
  for (auto it = users_.begin(); it != users_.end(); ++it)
    if (it->value(QStringLiteral("Name")).toString().compare(d, Qt::CaseInsensitive) == 0) return {it.key()};
  QStringList group;
  for (auto it = users_.begin(); it != users_.end(); ++it)
    if (it->value(QStringLiteral("Department")).toString().compare(d, Qt::CaseInsensitive) == 0) group << it.key();
  return group;
}

QString PhoneSystem::sendMessage(const QString &userId0, const QString &recipient, const QString &body,
                                 const QString &threadId0, QString *messageId) {
  const QString userId = resolveUser(userId0);
  if (userId.isEmpty()) return QStringLiteral("Unknown user %1").arg(userId0);
  const QStringList to = recipientsOf(recipient);
  if (to.isEmpty()) return QStringLiteral("Unknown recipient %1").arg(recipient);
  if (body.trimmed().isEmpty()) return QStringLiteral("Empty message");
  if (body.size() > kMaxBody) return QStringLiteral("Message too long");
  const QString threadId = threadId0.trimmed().isEmpty() ? newId("MT") : threadId0.trimmed();
  MessageThread &t = messages_[threadId];
  t.id = threadId;
  if (!t.participants.isEmpty() && !t.participants.contains(userId))
    return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  for (const QString &u : QStringList{userId} + to)
    if (!t.participants.contains(u)) t.participants << u;
  const QVariantMap &u = users_[userId];
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QVariantMap m{{QStringLiteral("ID"), newId("M")},
                {QStringLiteral("ThreadMessageID"), threadId},
                {QStringLiteral("Body"), body},
                {QStringLiteral("CreatedDate"), now},
                {QStringLiteral("SentDate"), now},
                {QStringLiteral("UserCreatedName"), u.value(QStringLiteral("Name"))},
                {QStringLiteral("UserCreatedShortname"), u.value(QStringLiteral("ShortName"))},
                {QStringLiteral("Destination"), recipient.trimmed()}};
  t.messages.append(m);
  if (messageId) *messageId = m.value(QStringLiteral("ID")).toString();
  if (sinks.message) sinks.message(m, t.participants);
  return {};
}

const MessageThread *PhoneSystem::messageThread(const QString &id) const {
  auto it = messages_.constFind(id);
  return it == messages_.constEnd() ? nullptr : &*it;
}

QList<const MessageThread *> PhoneSystem::messageThreadsOf(const QString &userId) const {
  QList<const MessageThread *> out;
  for (const MessageThread &t : messages_)
    if (t.participants.contains(userId)) out.append(&t);
  return out;
}

QString PhoneSystem::deleteMessageThread(const QString &userId, const QString &threadId) {
  auto it = messages_.find(threadId);
  if (it == messages_.end()) return QStringLiteral("Unknown thread %1").arg(threadId);
  if (!it->participants.contains(userId)) return QStringLiteral("%1 is not in thread %2").arg(userId, threadId);
  messages_.erase(it);
  return {};
}

}  // namespace TelSim
