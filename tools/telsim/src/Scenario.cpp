// Loading a scenario: checked whole, then taken, with the calls it starts with.
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "Scenario.h"

#include "AddressBook.h"
#include "CallHistory.h"
#include "Calls.h"
#include "Chats.h"
#include "Devices.h"
#include "Messages.h"
#include "PhoneIds.h"
#include "PhoneSystemSupport.h"

namespace TelSim {

using namespace PhoneSupport;

namespace {

// The largest entity a scenario may hold: well under the 1 MiB packet limit,
// so that any entity travels in a packet of its own with room to spare.
constexpr qsizetype kMaxEntryBytes = 512 * 1024;
// Turns a scenario's JSON into the state of the telephone system's parts. Scenario::load() first
// brings the top-level keys to one spelling, checks the main lists, and builds devices, users and
// logins in local containers. It then fills the parts in order of need: devices and users, the
// address book, call history, chats, messages, and last the calls, which start with the sinks
// silenced. The helpers above it turn JSON values into the text fields the parts keep, and
// setBaseVersion() changes the reported version afterwards.
constexpr int kMaxDeviceState = 14;  // the highest state a device reports

// Scalars become text, since fields are kept as text: true gives "1", and null gives an empty
// string. Objects and lists are converted by recursion.
QVariant jsonToVariant(const QJsonValue &v) {
  switch (v.type()) {
  case QJsonValue::Bool: return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  case QJsonValue::Double: {
    const double d = v.toDouble();
    // Whole numbers are written as integers, because QString::number() on a double keeps six
    // significant digits: 1234567 would become "1.23457e+06".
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

// MinutesAgo wins over a date, so a scenario can stay recent whenever it is loaded: 15 means 900
// seconds before now. A missing or unreadable date also gives now. A date without an offset is
// read as local time and then converted to UTC.
QDateTime startFrom(const QJsonObject &o, const QString &dateKey) {
  if (o.contains(QStringLiteral("MinutesAgo")))
    return QDateTime::currentDateTimeUtc().addSecs(-60 * o.value(QStringLiteral("MinutesAgo")).toInt());
  const QDateTime d = QDateTime::fromString(o.value(dateKey).toString(), Qt::ISODate);
  return d.isValid() ? d.toUTC() : QDateTime::currentDateTimeUtc();
}

// Scenario keys are matched without regard to case (a script may add
// "logins" to a file that has "Logins"); lists under the same key are joined.
QJsonObject canonicalKeys(const QJsonObject &in, const QStringList &known) {
  QJsonObject out;
  for (auto it = in.begin(); it != in.end(); ++it) {
    // A key that matches nothing in known keeps its own spelling.
    QString key = it.key();
    for (const QString &k : known)
      if (k.compare(key, Qt::CaseInsensitive) == 0) key = k;
    // Only two lists are joined. For other values the key that comes later in the object replaces
    // the earlier one.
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

// load() looks keys up in exactly this spelling. A new top-level key must be added here too, or it
// will be found only when its case is right.
const QStringList kTopKeys = {
    QStringLiteral("Devices"), QStringLiteral("Users"), QStringLiteral("Logins"), QStringLiteral("AddressBook"),
    QStringLiteral("CallHistory"), QStringLiteral("Calls"), QStringLiteral("ChatThreads"), QStringLiteral("MessageThreads"),
    QStringLiteral("ServerVersion"), QStringLiteral("ServerBaseVersion"), QStringLiteral("Features"),
    QStringLiteral("Services"), QStringLiteral("Capabilities"), QStringLiteral("Policy"), QStringLiteral("Availabilities"),
    QStringLiteral("BusyNumbers"), QStringLiteral("OutsideAnswerMs"), QStringLiteral("UniqueIDs")};
const QStringList kLoginKeys = {QStringLiteral("Mode"), QStringLiteral("User"), QStringLiteral("Password"),
                                QStringLiteral("Extension"), QStringLiteral("UserID")};

}  // namespace

// Field names become element names on the wire.
QString badFieldName(const QJsonObject &o) {
  // A name starts with a letter or an underscore: "Line-2" passes, "2nd" does not.
  static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]*$"));
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (!re.match(it.key()).hasMatch()) return it.key();
    // Nested objects are searched as well, and the inner name is the one reported.
    if (it.value().isObject()) {
      const QString inner = badFieldName(it.value().toObject());
      if (!inner.isEmpty()) return inner;
    }
  }
  return {};
}

bool Scenario::load(const QJsonObject &scenario, QString *error) {
  const QJsonObject s = canonicalKeys(scenario, kTopKeys);
  // Lets each check below end with "return fail(...)"; error may be null.
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    return false;
  };
  for (const char *list : {"Devices", "Users", "AddressBook", "CallHistory"}) {
    const QJsonValue listValue = s.value(QLatin1String(list));
    // A list may be left out, but a key that is present must hold a list; null is refused as well.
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
        // The field's name counts twice, for the opening and the closing tag, plus 5 for their
        // brackets and slash. Text counts six bytes for each of its UTF-8 bytes, the length of an
        // escape such as &quot;. So Name with "Anna" is estimated at 8 + 5 + 24 = 37.
        const qsizetype field =
            it.key().size() * 2 + 5 + (t == QJsonValue::String ? it.value().toString().toUtf8().size() * 6 : 24);
        // The largest field is remembered so that the error can name the one most worth
        // shortening. Starting from -1 makes the first field count.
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
    // The range check alone would let 1500.5 through, so the value must also equal its floor. A
    // text such as "2000" is refused by isDouble().
    if (!answerMs.isDouble() || ms < -1 || ms > 3600000 || ms != std::floor(ms))
      return fail(QStringLiteral("field \"OutsideAnswerMs\" must be a number of milliseconds from 0 to 3600000, or -1 for never"));
  }
  const QString uniqueIds = s.value(QStringLiteral("UniqueIDs")).toString(QStringLiteral("random"));
  if (uniqueIds != QLatin1String("random") && uniqueIds != QLatin1String("counted"))
    return fail(QStringLiteral("field \"UniqueIDs\" must be \"random\" or \"counted\""));
  // Devices, users and logins are gathered in locals, so a failure among them returns before any
  // part has been changed.
  QMap<QString, Devices::Record> devices;
  QHash<QString, QString> extById;
  for (const QJsonValue &v : s.value(QStringLiteral("Devices")).toArray()) {
    const QJsonObject o = v.toObject();
    // Going through a variant accepts the extension as 204 or as "204".
    const QString shortName = o.value(QStringLiteral("ShortName")).toVariant().toString().trimmed();
    if (shortName.isEmpty()) return fail(QStringLiteral("a device without ShortName"));
    if (devices.contains(shortName)) return fail(QStringLiteral("device %1 twice").arg(shortName));
    Devices::Record d;
    // Offline is not a field of the device but a flag of the record, so it is left out here and
    // read on its own below.
    d.fields = objectToMap(o, {QStringLiteral("Offline")});
    d.fields[QStringLiteral("ShortName")] = shortName;
    // Without an ID, device 204 becomes DEV204. That can clash with an ID another device gives
    // itself, which the extById check below catches.
    if (d.fields.value(QStringLiteral("ID")).toString().isEmpty())
      d.fields[QStringLiteral("ID")] = QStringLiteral("DEV") + shortName;
    if (!d.fields.contains(QStringLiteral("Name"))) d.fields[QStringLiteral("Name")] = shortName;
    // These fields are always put in place, empty if not given, so that each loaded device has
    // them.
    for (const char *key : {"Department", "AbsenceText", "AvailabilityStr", "UserStateStr", "UserId"})
      if (!d.fields.contains(QLatin1String(key))) d.fields[QLatin1String(key)] = QString();
    if (!d.fields.contains(QStringLiteral("UserState"))) d.fields[QStringLiteral("UserState")] = QStringLiteral("0");
    if (!d.fields.contains(QStringLiteral("Availability")))
      d.fields[QStringLiteral("Availability")] = QStringLiteral("0");
    // A blank state and "off" in any case are stored as "OFF"; another value is kept, trimmed.
    QString fwd = d.fields.value(QStringLiteral("ForwardState")).toString().trimmed();
    if (fwd.isEmpty() || fwd.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) fwd = QStringLiteral("OFF");
    d.fields[QStringLiteral("ForwardState")] = fwd;
    d.fields[QStringLiteral("DNDState")] = truthy(d.fields.value(QStringLiteral("DNDState"))) ? QStringLiteral("1")
                                                                                              : QStringLiteral("0");
    d.offline = o.value(QStringLiteral("Offline")).toBool();
    bool ok = false;
    // ok is false for a missing State as well as for a bad one, so the check below also asks
    // whether the field is there.
    const int st = d.fields.value(QStringLiteral("State")).toString().toInt(&ok);
    if (d.fields.contains(QStringLiteral("State")) && (!ok || st < 0 || st > kMaxDeviceState))
      return fail(QStringLiteral("Devices: device %1: field \"State\" must be a device state from 0 to %2")
                      .arg(shortName)
                      .arg(kMaxDeviceState));
    // A missing State or 0 rests at 5.
    d.restState = ok && st > 0 ? st : 5;
    // State 7 means offline and is not kept as a resting state: the record is marked offline and
    // rests at 5. A device with State 3 and Offline true keeps 3 to return to, while its State
    // field shows 7.
    if (d.restState == 7) d.offline = true;
    if (d.offline) d.restState = d.restState == 7 ? 5 : d.restState;
    d.fields[QStringLiteral("State")] = QString::number(d.offline ? 7 : d.restState);
    d.fields[QStringLiteral("DirectionState")] = QString();
    const QString id = d.fields.value(QStringLiteral("ID")).toString();
    // ShortName and ID must each be unique, because devices are keyed by the one and extById by
    // the other.
    if (extById.contains(id)) return fail(QStringLiteral("device ID %1 twice").arg(id));
    extById.insert(id, shortName);
    devices.insert(shortName, d);
  }

  // Users are keyed by ID, which has to be given. A device's UserId is not checked against them
  // here.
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

  QList<Devices::Login> logins;
  for (const QJsonValue &v : s.value(QStringLiteral("Logins")).toArray()) {
    // Keys inside a login are matched without regard to case, like the top-level ones.
    const QJsonObject o = canonicalKeys(v.toObject(), kLoginKeys);
    Devices::Login l;
    l.mode = o.value(QStringLiteral("Mode")).toInt(2);
    l.user = o.value(QStringLiteral("User")).toString();
    l.password = o.value(QStringLiteral("Password")).toString();
    l.extension = o.value(QStringLiteral("Extension")).toVariant().toString();
    l.userId = o.value(QStringLiteral("UserID")).toVariant().toString();
    if (l.user.isEmpty()) return fail(QStringLiteral("a login without User"));
    // "*" stands without a device of that name. Any other extension must be one of the devices
    // above, and so an empty one is refused.
    if (l.extension != QLatin1String("*") && !devices.contains(l.extension))
      return fail(QStringLiteral("login %1: unknown extension %2").arg(l.user, l.extension));
    logins.append(l);
  }

  // Everything parsed: take it.
  parts_.calls.clear();

  server_.version = s.value(QStringLiteral("ServerVersion")).toString(QStringLiteral("3.2.0"));
  server_.baseVersion = s.value(QStringLiteral("ServerBaseVersion")).toString(QStringLiteral("3.2"));
  // The fallback applies only when the key is absent: "Features": [] gives no features, not the
  // default ones.
  auto strings = [&](const char *key, const QStringList &fallback) {
    if (!s.contains(QLatin1String(key))) return fallback;
    QStringList out;
    for (const QJsonValue &v : s.value(QLatin1String(key)).toArray()) out << v.toVariant().toString();
    return out;
  };
  server_.features = strings("Features", {QStringLiteral("Presence"), QStringLiteral("Phone"), QStringLiteral("Address Book"),
                                  QStringLiteral("Call History"), QStringLiteral("Messaging"), QStringLiteral("Recent"),
                                  QStringLiteral("Features")});
  server_.services = strings("Services", {QStringLiteral("Directed Call Pickup")});
  server_.capabilities = strings("Capabilities", {QStringLiteral("UTC")});
  // The devices and users go in first, because the history, chat and message steps below look them
  // up in parts_.devices.
  parts_.devices.replace(devices, extById, users, logins, strings("Availabilities", {}));
  QStringList busyNumbers;
  // Busy numbers are reduced to their digits, so "030 12-34" is kept as "0301234".
  for (const QString &n : strings("BusyNumbers", {})) busyNumbers << digitsOf(n);
  server_.policyAvailability = s.value(QStringLiteral("Policy")).toObject().value(QStringLiteral("Availability")).toBool(true);
  // Without OutsideAnswerMs the delay is 2000; a given -1 is passed on as it is.
  parts_.calls.setOutsideParties(busyNumbers, answerMs.toInt(2000));
  parts_.calls.setCountedUniqueIds(uniqueIds == QLatin1String("counted"));

  // The book is replaced before the history is read, since contactForNumber() below has to search
  // the new contacts.
  QList<QVariantMap> book;
  for (const QJsonValue &v : s.value(QStringLiteral("AddressBook")).toArray()) book.append(objectToMap(v.toObject()));
  parts_.addressBook.replace(std::move(book));

  QHash<QString, QList<QVariantMap>> history;
  for (const QJsonValue &v : s.value(QStringLiteral("CallHistory")).toArray()) {
    const QJsonObject o = v.toObject();
    const QString ext = o.value(QStringLiteral("Extension")).toVariant().toString();
    if (!parts_.devices.contains(ext)) return fail(QStringLiteral("call history for unknown extension %1").arg(ext));
    // Extension only says whose list the record joins, and MinutesAgo is turned into StartDate;
    // neither is stored as a field.
    QVariantMap r = objectToMap(o, {QStringLiteral("Extension"), QStringLiteral("MinutesAgo")});
    if (r.value(QStringLiteral("ID")).toString().isEmpty()) r[QStringLiteral("ID")] = ids_.next("H");
    // StartDate is stored as a date and time rather than text, which the sort below compares.
    r[QStringLiteral("StartDate")] = startFrom(o, QStringLiteral("StartDate"));
    const QString caller = r.value(QStringLiteral("CallerTelephoneNumber")).toString();
    const QString called = r.value(QStringLiteral("CalledTelephoneNumber")).toString();
    // Contacts are looked up only when the record does not bring its own.
    if (!r.contains(QStringLiteral("CallerContact"))) r[QStringLiteral("CallerContact")] = parts_.addressBook.contactForNumber(caller);
    if (!r.contains(QStringLiteral("CalledContact"))) r[QStringLiteral("CalledContact")] = parts_.addressBook.contactForNumber(called);
    if (!r.contains(QStringLiteral("Missed"))) r[QStringLiteral("Missed")] = QStringLiteral("False");
    for (const char *key : {"DurationRinging", "DurationConnected", "DurationHeld", "DurationOther"})
      if (!r.contains(QLatin1String(key))) r[QLatin1String(key)] = QStringLiteral("0");
    // A total that is not given is added up: 5 ringing, 60 connected and 10 held make 75.
    if (!r.contains(QStringLiteral("DurationTotal")))
      r[QStringLiteral("DurationTotal")] = QString::number(r.value(QStringLiteral("DurationRinging")).toInt() +
                                                           r.value(QStringLiteral("DurationConnected")).toInt() +
                                                           r.value(QStringLiteral("DurationHeld")).toInt());
    if (!r.contains(QStringLiteral("CallConnections"))) {
      // The other party is the called number when Direction is "O", and the caller otherwise. The
      // single connection made here describes that party.
      const bool out = r.value(QStringLiteral("Direction")).toString() == QLatin1String("O");
      const QString other = out ? called : caller;
      r[QStringLiteral("CallConnections")] =
          QVariantList{QVariantMap{{QStringLiteral("Direction"), r.value(QStringLiteral("Direction"))},
                                   {QStringLiteral("ContactTel"), other},
                                   {QStringLiteral("DurationTotal"), r.value(QStringLiteral("DurationTotal"))},
                                   {QStringLiteral("Contact"), parts_.addressBook.contactForNumber(other)}}};
    }
    history[ext].append(r);
  }
  // Each list ends up oldest first, the order historyPage() relies on when it counts back from the
  // end. Records with the same start keep the scenario's order.
  for (auto &list : history)
    std::stable_sort(list.begin(), list.end(), [](const QVariantMap &a, const QVariantMap &b) {
      return a.value(QStringLiteral("StartDate")).toDateTime() < b.value(QStringLiteral("StartDate")).toDateTime();
    });
  parts_.history.replace(std::move(history));

  QMap<QString, ChatThread> chats;
  for (const QJsonValue &v : s.value(QStringLiteral("ChatThreads")).toArray()) {
    const QJsonObject o = v.toObject();
    ChatThread t;
    t.id = o.value(QStringLiteral("ThreadID")).toVariant().toString();
    // A thread without ThreadID draws one from the shared counter.
    if (t.id.isEmpty()) t.id = ids_.next("T");
    t.title = o.value(QStringLiteral("Title")).toString();
    t.photo = o.value(QStringLiteral("ThreadPhoto")).toString();
    for (const QJsonValue &p : o.value(QStringLiteral("Participants")).toArray()) {
      const QString uid = p.toVariant().toString();
      if (!parts_.devices.usersById().contains(uid)) return fail(QStringLiteral("chat %1: unknown user %2").arg(t.id, uid));
      t.participants << uid;
    }
    // Unless the scenario says otherwise, a thread is a group from three participants on.
    t.group = o.contains(QStringLiteral("GroupChat")) ? o.value(QStringLiteral("GroupChat")).toBool()
                                                      : t.participants.size() > 2;
    for (const QJsonValue &iv : o.value(QStringLiteral("Items")).toArray()) {
      const QJsonObject io = iv.toObject();
      const QString uid = io.value(QStringLiteral("UserID")).toVariant().toString();
      // Participants are read before the items, so that each item's author can be checked against
      // them.
      if (!t.participants.contains(uid)) return fail(QStringLiteral("chat %1: %2 is no participant").arg(t.id, uid));
      // The item is built from the thread, which therefore needs its id, title, photo and group
      // flag by now.
      QVariantMap item = parts_.chats.newItem(t, uid, io.value(QStringLiteral("ClassType")).toString(QStringLiteral("MM")),
                                  io.value(QStringLiteral("Body")).toString());
      // Replaces the item's time with the scenario's, which the sort below puts in order.
      item[QStringLiteral("SyncTime")] = startFrom(io, QStringLiteral("SyncTime"));
      t.items.append(item);
    }
    std::stable_sort(t.items.begin(), t.items.end(), [](const QVariantMap &a, const QVariantMap &b) {
      return a.value(QStringLiteral("SyncTime")).toDateTime() < b.value(QStringLiteral("SyncTime")).toDateTime();
    });
    // If two threads share an id, the later one replaces the earlier.
    chats.insert(t.id, t);
  }
  parts_.chats.replace(std::move(chats));

  QMap<QString, MessageThread> messages;
  for (const QJsonValue &v : s.value(QStringLiteral("MessageThreads")).toArray()) {
    const QJsonObject o = v.toObject();
    MessageThread t;
    t.id = o.value(QStringLiteral("ThreadID")).toVariant().toString();
    if (t.id.isEmpty()) t.id = ids_.next("MT");
    // Participants are taken as written, without the check against known users that chat threads
    // get.
    for (const QJsonValue &p : o.value(QStringLiteral("Participants")).toArray()) t.participants << p.toVariant().toString();
    for (const QJsonValue &mv : o.value(QStringLiteral("Messages")).toArray()) {
      const QJsonObject mo = mv.toObject();
      const QString uid = mo.value(QStringLiteral("UserID")).toVariant().toString();
      const QVariantMap u = parts_.devices.userFields(uid);
      const QDateTime when = startFrom(mo, QStringLiteral("CreatedDate"));
      // Messages stay in the order they are written and are not sorted by date, so the scenario
      // has to list them oldest first.
      t.messages.append({{QStringLiteral("ID"), ids_.next("M")},
                         {QStringLiteral("ThreadMessageID"), t.id},
                         {QStringLiteral("Body"), mo.value(QStringLiteral("Body")).toString()},
                         {QStringLiteral("CreatedDate"), when},
                         {QStringLiteral("SentDate"), when},
                         {QStringLiteral("UserCreatedName"), u.value(QStringLiteral("Name"))},
                         {QStringLiteral("UserCreatedShortname"), u.value(QStringLiteral("ShortName"))},
                         {QStringLiteral("Destination"), mo.value(QStringLiteral("Destination")).toString()}});
    }
    messages.insert(t.id, t);
  }
  parts_.messages.replace(std::move(messages));

  // Calls that are up when the scenario starts (sinks are quiet: nobody is
  // connected yet, or clients resync after a load).
  const Sinks saved = sinks_;
  // sinks_ is the set the parts share, so emptying it here quiets them all while the calls start.
  sinks_ = Sinks{};
  QString callError;
  for (const QJsonValue &v : s.value(QStringLiteral("Calls")).toArray()) {
    const QJsonObject o = v.toObject();
    const QString from = o.value(QStringLiteral("From")).toVariant().toString();
    const QString to = o.value(QStringLiteral("To")).toVariant().toString();
    // A call without a State starts as connected.
    const QString state = o.value(QStringLiteral("State")).toString(QStringLiteral("connected"));
    const QString why = parts_.calls.startCall(from, to, state, o.value(QStringLiteral("MinutesAgo")).toInt());
    if (!why.isEmpty()) {
      callError = QStringLiteral("call %1 → %2: %3").arg(from, to, why);
      // Leaves the loop instead of returning, so that the sinks are restored before the failure is
      // reported. Calls started before the failing one are not undone here.
      break;
    }
  }
  sinks_ = saved;
  if (!callError.isEmpty()) return fail(callError);
  if (error) error->clear();
  return true;
}

// Accepts one to four groups of up to three digits. The full version is the base with ".0" added:
// "3.2" gives "3.2.0". A refused text leaves both values as they were.
QString Scenario::setBaseVersion(const QString &version) {
  static const QRegularExpression form(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){0,3}$"));
  if (!form.match(version).hasMatch()) return QStringLiteral("Not a version: %1").arg(version);
  server_.baseVersion = version;
  server_.version = version + QStringLiteral(".0");
  return {};
}

}  // namespace TelSim
