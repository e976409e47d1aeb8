/*
 * Serves one browser client: its text packets become telephony requests, and changes of the local
 * device and its calls become event packets. Incoming text enters at wsCallBack, which answers
 * directly or hands on to buildLocation, makeCall or control; DeviceChanged and ConnectionChanged
 * carry the other direction once the client has logged in and asked to monitor. Reported calls are
 * kept in a table that all clients share, keyed by the Id the page sends back to act on a call.
 * The client's own state is guarded by eventMutex_, which must be free whenever a contact look-up
 * is started. Look-up results only improve the names in later events.
 */
#include "browser/WSConnection.h"

#include <algorithm>

#include "Areas/Areas.h"
#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Collections.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Packet.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "telephony/OutcomeText.h"

namespace {

// Bounds three per-client stores: remembered look-up ids, numbers of live calls and numbers with
// found contacts. The ids are dropped oldest first; the other two are emptied whole when a new
// entry would exceed the limit.
constexpr int kMaxLookups = 256;
// Sent as the Id of each device event. The client is told only of the one local device, so the Id
// does not vary with the device.
const QString kDeviceEventId = QStringLiteral("10000000-1000-1000-1000-100000000a01");

QMutex tableMutex;
// Built on first use. The reference is unguarded, so tableMutex must be held for as long as it is
// used.
QHash<QString, ConnectionPtr> &table() {
  static QHash<QString, ConnectionPtr> t;
  return t;
}

QString text(const QVariantMap &map, const char *key) { return map.value(QLatin1String(key)).toString(); }
// Empty or non-numeric text converts to 0 and gives "False"; "1" gives "True".
QString trueFalse(const QString &value) { return value.toInt() != 0 ? QStringLiteral("True") : QStringLiteral("False"); }

// Lets ConnectionChanged read numbers and names without a null check for each party; a missing
// contact is replaced by a new one.
ContactPtr orEmpty(const ContactPtr &c) { return c ? c : Contact::New(); }

}  // namespace

// The functions ask for the shared session or the hub when they are called, not when they are
// made, so no session is held here across a replacement.
BridgeSessionAccess BridgeSessionAccess::Default() {
  BridgeSessionAccess a;
  a.localDevice = [] { return Session::SharedSession()->localDevice(); };
  a.liveConnections = [] {
    // Without a connection collection there are no calls to report. Otherwise a copy is returned,
    // so callers go through the calls without holding on to the collection.
    ConnectionCollection *connections = Session::SharedSession()->Connections();
    return connections ? connections->GetCopyOfEntities().values() : QList<ConnectionPtr>();
  };
  a.makeCall = [](const DevicePtr &device, const QString &number, OutcomeHandler done) {
    device->MakeCall(number, std::move(done));
  };
  a.whyNotLoggedIn = [] { return Session::SharedSession()->WhyNotLoggedIn(); };
  // Expects one of these four words in lower case. With another word nothing is done and done is
  // never called; wsCallBack lets only these four through.
  a.control = [](const ConnectionPtr &connection, const QString &op, OutcomeHandler done) {
    if (op == QLatin1String("hold")) connection->Hold(std::move(done));
    else if (op == QLatin1String("unhold")) connection->Unhold(std::move(done));
    else if (op == QLatin1String("hangup")) connection->HangUp(std::move(done));
    else if (op == QLatin1String("answer")) connection->Answer(std::move(done));
  };
  a.defaults = [] { return BackgroundHandler::SharedHandler()->GetUserDefaults(); };
  a.replacingSession = [] { return Session::ReplacingSharedSession(); };
  return a;
}

// An existing key is overwritten, so several clients reporting the same call leave one entry.
void BridgeConnectionTable::Store(const QString &key, const ConnectionPtr &connection) {
  QMutexLocker lock(&tableMutex);
  table().insert(key, connection);
}
void BridgeConnectionTable::Remove(const QString &key) {
  QMutexLocker lock(&tableMutex);
  table().remove(key);
}
void BridgeConnectionTable::Clear() {
  QMutexLocker lock(&tableMutex);
  table().clear();
}
// An unknown key gives a null pointer. The result is the caller's own copy, so it can be used
// after the lock is released and after the entry is removed.
ConnectionPtr BridgeConnectionTable::Find(const QString &key) {
  QMutexLocker lock(&tableMutex);
  return table().value(key);
}
int BridgeConnectionTable::Count() {
  QMutexLocker lock(&tableMutex);
  return int(table().size());
}

WSConnection::WSConnection(QString id, Sender sender, BridgeSessionAccess access)
    : access_(std::move(access)), id_(std::move(id)), integrations_(std::make_unique<IntegrationsFromContact>(this)) {
  line_->sender = std::move(sender);
}

// Ends the deliveries while the members they use still exist.
WSConnection::~WSConnection() { Detach(); }

QString WSConnection::ID() const {
  QMutexLocker lock(&sendMutex_);
  return id_;
}

void WSConnection::setID(const QString &id) {
  QMutexLocker lock(&sendMutex_);
  id_ = id;
}

bool WSConnection::LoggedIn() const {
  QMutexLocker lock(&eventMutex_);
  return loggedIn_;
}

// Works from the outside in: first no new monitor deliveries, then no look-up results, then no
// sending, and last the flag that makes late calls return early.
void WSConnection::Detach() {
  // Not under the event lock: removal waits for deliveries running on the
  // framework's threads, which take that lock.
  BackgroundHandler::SharedHandler()->RemoveDevicesMonitorDelegate(this);
  BackgroundHandler::SharedHandler()->RemoveConnectionsMonitorDelegate(this);
  integrations_->close();
  {
    QMutexLocker lock(&line_->mutex);
    // Handlers of unanswered requests hold line_ themselves and may outlive this object, so the
    // sender is taken out under the line's own lock.
    line_->sender = nullptr;
  }
  QMutexLocker lock(&eventMutex_);
  detached_ = true;
}

// Also called with eventMutex_ held, by DeviceChanged and ConnectionChanged, so that events go out
// in the order in which the client's state was updated. The sender must therefore not call back
// into this client.
void WSConnection::send(const QString &packet) { line_->send(packet); }

// Callers put the name in upper case for the packet. DeviceChanged compares that form with
// "OFFLINE", so renaming state 7 here would let offline events through.
QString WSConnection::StringFromDeviceState(int state) {
  switch (state) {
  case 1: return QStringLiteral("Ringing");
  case 2: return QStringLiteral("Alerting");
  case 3: return QStringLiteral("OffHook");
  case 4: return QStringLiteral("Held");
  case 5: return QStringLiteral("Online");
  case 6: return QStringLiteral("OnHook");
  case 7: return QStringLiteral("Offline");
  case 8: return QStringLiteral("NotMonitored");
  case 9: return QStringLiteral("Missing");
  case 10: return QStringLiteral("Failed");
  default: return QStringLiteral("Unknown");
  }
}

// 13 has no name of its own and gives "Unknown", like numbers outside the list.
QString WSConnection::StringFromConnectionState(int state) {
  switch (state) {
  case 0: return QStringLiteral("Completed");
  case 1: return QStringLiteral("Conferenced");
  case 2: return QStringLiteral("Connected");
  case 3: return QStringLiteral("Dialing");
  case 4: return QStringLiteral("Dialtone");
  case 5: return QStringLiteral("Dialback");
  case 6: return QStringLiteral("Disconnected");
  case 7: return QStringLiteral("Held");
  case 8: return QStringLiteral("HeldXfer");
  case 9: return QStringLiteral("Network");
  case 10: return QStringLiteral("Parked");
  case 11: return QStringLiteral("Ringback");
  case 12: return QStringLiteral("Ringing");
  case 14: return QStringLiteral("Busy");
  default: return QStringLiteral("Unknown");
  }
}

// Keeps digits, * and #, and a + before them, and drops the usual separators: "+1 (555) 010-0199"
// becomes "+15550100199". Any other character refuses the whole text rather than dialling part of
// it, so "555-CALL" and "12+3" give an empty string.
QString WSConnection::DialableDestination(const QString &input) {
  const QString t = input.trimmed();
  QString out;
  for (qsizetype i = 0; i < t.size(); ++i) {
    const QChar c = t[i];
    // Compared by code and not with QChar::isDigit, which also accepts the digits of other
    // scripts.
    if (c.unicode() >= '0' && c.unicode() <= '9') out += c;
    else if (c == u'*' || c == u'#') out += c;
    else if (c == u'+' && out.isEmpty() && i == t.indexOf(u'+')) out += c;
    else if (c == u' ' || c == u'-' || c == u'.' || c == u'(' || c == u')' || c == u'/' || c == u'\t') continue;
    else return {};
  }
  // A text of separators only, or a + without digits, leaves nothing to dial.
  if (out.isEmpty() || out == QLatin1String("+")) return {};
  return out;
}

// Short name "201" and connection id "77" give "201:77". Events carry this key as their Id, and
// control finds the call by the same text, so both sides must build it here.
QString WSConnection::ConnectionKey(const QString &shortName, const QString &connectionId) {
  return shortName + u':' + connectionId;
}

void WSConnection::lookUp(const QString &number) {
  // Never under the event lock: results are delivered under the search
  // bridge's lock and then take the event lock.
  if (number.isEmpty()) return;
  // Each look-up has its own id, by which GeneralSearchContactsReturned finds the number again.
  const QString id = GeneralHelpers::GenerateUUID();
  {
    QMutexLocker lock(&eventMutex_);
    if (detached_) return;
    // Recorded before the search starts, since a result may arrive on another thread before
    // GetIntegrationResults returns.
    lookups_.insert(id, number);
    pendingNumbers_.insert(number);
    // The list keeps the order that the hash does not. With the 257th look-up the first id is
    // forgotten, and a late answer to it is ignored. Ids are not removed when answered, because
    // several sources may answer under the same one.
    lookupOrder_ << id;
    while (lookupOrder_.size() > kMaxLookups) lookups_.remove(lookupOrder_.takeFirst());
  }
  integrations_->GetIntegrationResults(number, ContactSources::All, id);
}

// An attribute wins over an element of the same name, and a request with neither gets an empty id.
// Replies carry the id as an element in any case, and as an attribute too when it came as one.
WSConnection::RequestIdentifier WSConnection::RequestIdentifier::Of(const Packet &packet) {
  const QString name = QStringLiteral("RequestId");
  for (const auto &attribute : packet.root().attributes)
    if (attribute.first == name) return {attribute.second, true};
  const PacketNode *element = packet.FindElementByName(name);
  return {element ? element->text : QString(), false};
}

// Text that does not parse is dropped without an answer. Until login has been received only
// requestresource and login have an effect; the other commands fall through to the end and get no
// reply.
void WSConnection::wsCallBack(const QString &packetText) {
  const std::optional<Packet> parsed = Packet::Parse(packetText.toUtf8());
  if (!parsed) return;
  const Packet &packet = *parsed;
  // Tells a missing element from an empty one: makecall without a Destination is dropped silently,
  // while an empty Destination is logged as refused.
  auto element = [&packet](const QString &name) -> std::optional<QString> {
    const PacketNode *node = packet.FindElementByName(name);
    if (!node) return std::nullopt;
    return node->text;
  };
  const QString command = element(QStringLiteral("Command")).value_or(QString()).trimmed().toLower();
  if (command.isEmpty() || command == QLatin1String("ping")) return;
  const RequestIdentifier request = RequestIdentifier::Of(packet);

  Packet reply(QStringLiteral("Packet"));
  if (request.asAttribute) reply.AddAttributeToParent(QStringLiteral("RequestId"), request.id);
  // Set by the branches that answer with the common reply. The others send their own packet,
  // answer through events or stay silent.
  bool appended = false;
  QMutexLocker lock(&eventMutex_);
  if (detached_) return;
  if (command == QLatin1String("requestresource")) {
    // A page that asks for the resource again has to log in again before its other commands are
    // taken.
    loggedIn_ = false;
    reply.AddNode(QStringLiteral("SessionId"), QStringLiteral("#SESSIONID"));
    reply.AddNode(QStringLiteral("Version"), QStringLiteral("2.6"));
    reply.AddNode(QStringLiteral("Count"), QStringLiteral("1"));
    reply.AddNode(QStringLiteral("RequestId"), request.id);
    reply.AddNode(QStringLiteral("Result"), QStringLiteral("SUCCESS"));
    appended = true;
  } else if (loggedIn_ && command == QLatin1String("getlocation")) {
    // Building the reply reads settings and area data but none of the state the lock guards.
    lock.unlock();
    send(buildLocation(request));
    return;
  } else if (loggedIn_ && command == QLatin1String("monitor")) {
    const QString entity = element(QStringLiteral("Entity")).value_or(QString()).trimmed().toUpper();
    // While the session is not logged in, what it last knew is not live:
    // the snapshot is empty, and the next login sends the live state.
    const bool live = whyNotLoggedIn(QString()).isEmpty();
    if (entity == QLatin1String("DEVICE")) {
      // Remembered so that SessionBack can send the state again after a new login. The lock is
      // then released because DeviceChanged takes it itself.
      monitorsDevice_ = true;
      lock.unlock();
      // Registered before the current state is sent, so that a change between the two steps is not
      // missed. If both report the same state, lastDevState_ stops the second event.
      BackgroundHandler::SharedHandler()->AddDevicesMonitorDelegate(this);
      if (live)
        if (const DevicePtr local = access_.localDevice()) DeviceChanged(local);
    } else if (entity == QLatin1String("CONNECTION")) {
      monitorsConnections_ = true;
      lock.unlock();
      // The same order as for the device: a call changing in between may be reported twice, but is
      // not left out.
      BackgroundHandler::SharedHandler()->AddConnectionsMonitorDelegate(this);
      if (live)
        for (const ConnectionPtr &c : access_.liveConnections()) ConnectionChanged(c);
    }
    return;
  } else if (loggedIn_ && command == QLatin1String("makecall")) {
    const std::optional<QString> destination = element(QStringLiteral("Destination"));
    if (!destination) return;
    const QString number = DialableDestination(*destination);
    if (number.isEmpty()) {
      // Only the refusal is logged, not the text the page sent.
      BackgroundHandler::SharedHandler()->AddItemToLog(QStringLiteral("Browser Bridge"),
                                                       QStringLiteral("makecall refused: not a dialable number"));
      return;
    }
    lock.unlock();
    makeCall(number, request);
    return;
  } else if (loggedIn_ && (command == QLatin1String("hold") || command == QLatin1String("unhold") ||
                           command == QLatin1String("hangup") || command == QLatin1String("answer"))) {
    const std::optional<QString> key = element(QStringLiteral("Id"));
    lock.unlock();
    if (!key) return;
    control(*key, command, request);
    return;
  } else if (command == QLatin1String("login")) {
    loggedIn_ = true;
    reply.AddNode(QStringLiteral("SessionId"), QStringLiteral("#SESSIONID"));
    reply.AddNode(QStringLiteral("UserId"), QStringLiteral("#USERID"));
    reply.AddNode(QStringLiteral("UserShortName"), QStringLiteral("#SHORTNAME"));
    reply.AddNode(QStringLiteral("UserName"), QStringLiteral("#USERNAME"));
    reply.AddNode(QStringLiteral("PolicyId"), QStringLiteral("#POLICYID"));
    reply.AddNode(QStringLiteral("RequestId"), request.id);
    reply.AddNode(QStringLiteral("Result"), QStringLiteral("SUCCESS"));
    appended = true;
  }
  lock.unlock();
  if (appended) send(reply.description());
}

// The handler captures line_ and copies of the command and request, not this, so it can run after
// the client has gone.
OutcomeHandler WSConnection::failureReply(const QString &command, const RequestIdentifier &request) const {
  // A command that was not done is answered, so that the page does not wait
  // for a change that never comes; one done shows in the events. A late
  // answer is waited for: the reply tells what the server did, once (a page
  // told FAILURE for a call the server then dials would dial it again).
  return [line = line_, command, request](const RequestOutcome &outcome) {
    if (outcome.ok() || !outcome.settled()) return;
    // Given up by the bound of overdue answers (a server that keeps the
    // connection and answers nothing), or a command whose connection was
    // lost before the answer: it went out and may still be done, so it is
    // not told as failed (a page would dial, answer or hang up again).
    const bool unconfirmed =
        outcome.kind() == SessionReason::Kind::NoAnswerInTime || outcome.status == RequestOutcome::Status::NoAnswer;
    Packet reply(QStringLiteral("Packet"));
    if (request.asAttribute) reply.AddAttributeToParent(QStringLiteral("RequestId"), request.id);
    reply.AddNode(QStringLiteral("Command"), command);
    reply.AddNode(QStringLiteral("RequestId"), request.id);
    reply.AddNode(QStringLiteral("Result"), unconfirmed ? QStringLiteral("UNCONFIRMED") : QStringLiteral("FAILURE"));
    // Said as the windows say it: the cause once, in the user's language,
    // not the session's English line with the system's words in it.
    const QString why = unconfirmed ? Translations::TranslatePhrase(RequestReasons::NotConfirmed) : OutcomeText::reason(outcome);
    // A failure that comes without a text of its own is told as refused, so Reason has a phrase to
    // show.
    reply.AddNode(QStringLiteral("Reason"), why.isEmpty() ? Translations::TranslatePhrase(RequestReasons::Refused) : why);
    line->send(reply.description());
  };
}

// The session's reason comes first, because without a login a missing device or call is only a
// consequence. With an empty argument it serves as a test: an empty result means logged in. An
// access without this function counts as logged in.
QString WSConnection::whyNotLoggedIn(const QString &otherwise) const {
  const QString why = access_.whyNotLoggedIn ? access_.whyNotLoggedIn() : QString();
  return why.isEmpty() ? otherwise : why;
}

void WSConnection::makeCall(const QString &number, const RequestIdentifier &request) {
  const OutcomeHandler failed = failureReply(QStringLiteral("makecall"), request);
  const DevicePtr local = access_.localDevice();
  if (!local) {
    failed(RequestOutcome::notSent(whyNotLoggedIn(RequestReasons::NoLocalDevice)));
    return;
  }
  // Started before dialling, so the name may already be known at the call's first event. It also
  // marks the number as pending, which keeps ConnectionChanged from starting a second look-up of
  // the same number meanwhile.
  lookUp(number);
  access_.makeCall(local, number, failed);
}

void WSConnection::control(const QString &key, const QString &command, const RequestIdentifier &request) {
  const OutcomeHandler failed = failureReply(command, request);
  // The table holds only calls of a session logged in (it is emptied when
  // the session goes): an old call's key finds nothing.
  const ConnectionPtr c = BridgeConnectionTable::Find(key);
  if (!c) {
    failed(RequestOutcome::notSent(whyNotLoggedIn(RequestReasons::NoTarget)));
    return;
  }
  access_.control(c, command, failed);
}

// Tells the client that its calls have ended, including those held back by HoldEnds. The keys are
// taken out under the lock and sent after it, so a removal arriving later finds its key gone and
// is not told twice.
void WSConnection::SessionLost() {
  QStringList ended;
  {
    QMutexLocker lock(&eventMutex_);
    if (detached_) return;
    // The two sets are united, so a key in both gives one end.
    ended = (std::exchange(heldEnds_, {}) + std::exchange(toldLive_, {})).values();
    liveNumbers_.clear();
    pendingNumbers_.clear();
    // Not known again until a session logs in and reports it.
    lastDevState_ = 0;
  }
  // The calls of a session that is gone are not acted on.
  BridgeConnectionTable::Clear();
  sendEnds(ended);
}

// Sorted because the keys come from hash sets, whose order is arbitrary. The packet has the same
// shape as a removal from connectionEventPacket: the Id alone, without Values.
void WSConnection::sendEnds(QStringList keys) {
  std::sort(keys.begin(), keys.end());
  for (const QString &key : std::as_const(keys)) {
    Packet p(QStringLiteral("Packet"));
    p.AddAttributeToParent(QStringLiteral("Type"), QStringLiteral("Event"));
    p.AddNode(QStringLiteral("Event"), StringFromEventType(2).toUpper());
    p.AddNode(QStringLiteral("EntityName"), QStringLiteral("CONNECTION"));
    p.AddNode(QStringLiteral("MonitorId"), QStringLiteral("CONNECTION_Monitor"));
    p.AddNode(QStringLiteral("Id"), key);
    send(p.description());
  }
}

// Withholds the ends while the session is replaced: the page keeps showing its calls until
// SessionBack finds out which of them survived.
void WSConnection::HoldEnds() {
  {
    QMutexLocker lock(&eventMutex_);
    if (detached_) return;
    // Added to and not assigned, so keys still held from an earlier replacement are kept.
    heldEnds_ += std::exchange(toldLive_, {});
    liveNumbers_.clear();
    pendingNumbers_.clear();
  }
  // Until the new session reports a call, a command for its key is answered with a failure instead
  // of acting on the old connection.
  BridgeConnectionTable::Clear();
}

// True while ends are withheld: from HoldEnds until SessionBack or SessionLost takes them, or
// until single removals have used them up.
bool WSConnection::HoldsEnds() const {
  QMutexLocker lock(&eventMutex_);
  return !heldEnds_.isEmpty();
}

// Reports the new session's state first and settles the held ends afterwards. With "201:1" and
// "201:2" held and only "201:2" reported again, just "201:1" is told as ended. Ends sent first
// would make a surviving call vanish and return on the page.
void WSConnection::SessionBack() {
  bool connections = false, device = false;
  {
    QMutexLocker lock(&eventMutex_);
    // A client that is not logged in keeps its held ends.
    if (detached_ || !loggedIn_) return;
    connections = monitorsConnections_;
    device = monitorsDevice_;
  }
  if (device)
    if (const DevicePtr local = access_.localDevice()) DeviceChanged(local);
  if (connections)
    for (const ConnectionPtr &c : access_.liveConnections()) ConnectionChanged(c);
  QStringList ended;
  {
    QMutexLocker lock(&eventMutex_);
    // A held call the new session brought back is live again; the others
    // ended while the session was being replaced.
    for (const QString &key : std::exchange(heldEnds_, {}))
      if (!toldLive_.contains(key)) ended.append(key);
  }
  sendEnds(ended);
}

// Looks up country and area by the ids in the settings; without a settings store both ids are
// empty. The time zone is the area's, not the country's. Missing values go out as empty elements.
QString WSConnection::buildLocation(const RequestIdentifier &request) const {
  UserDefaults *defaults = access_.defaults ? access_.defaults() : nullptr;
  const QString countryId = defaults ? defaults->stringForKey(SettingsKey::LocCountryID) : QString();
  const QString areaId = defaults ? defaults->stringForKey(SettingsKey::LocAreaID) : QString();
  QVariantMap country = Areas::GetCountryById(countryId);
  const QVariantMap area = Areas::GetAreaById(areaId);
  const QVariantMap zone = Areas::GetTimeZone(text(area, "TimeZoneId").toInt());
  // Fills in a general pattern so that the page has a Format to work with even when the country
  // has none.
  if (text(country, "Format").isEmpty()) country.insert(QStringLiteral("Format"), QStringLiteral("C (SA) NNN N"));

  // The area's own limit counts, and the country's stands in when it is empty: an area without
  // RemainderMax in a country with "8" gives "8".
  auto remainder = [&](const char *key) {
    const QString own = text(area, key);
    return own.isEmpty() ? text(country, key) : own;
  };
  auto number = [](Packet &p, const QString &child) {
    p.AddAttributeToChild(child, QStringLiteral("Type"), QStringLiteral("Number"));
  };

  Packet areaPacket(QStringLiteral("Area"));
  areaPacket.AddNode(QStringLiteral("ID"), text(area, "ID"));
  areaPacket.AddNode(QStringLiteral("CountryId"), text(area, "CountryId"));
  areaPacket.AddNode(QStringLiteral("Code"), text(area, "Code"));
  areaPacket.AddNode(QStringLiteral("Name"), text(area, "LocalName"));
  areaPacket.AddNode(QStringLiteral("LocalName"), text(area, "LocalName"));
  areaPacket.AddNode(QStringLiteral("TimeZoneId"), text(area, "TimeZoneId"));
  areaPacket.AddNode(QStringLiteral("Mobile"), trueFalse(text(area, "Mobile")));
  areaPacket.AddNode(QStringLiteral("NonGeographic"), trueFalse(text(area, "NonGeographic")));
  areaPacket.AddNode(QStringLiteral("RemainderMin"), remainder("RemainderMin"));
  areaPacket.AddNode(QStringLiteral("RemainderMax"), remainder("RemainderMax"));
  areaPacket.AddNode(QStringLiteral("Latitude"), text(area, "Latitude"));
  areaPacket.AddNode(QStringLiteral("Longitude"), text(area, "Longitude"));
  for (const char *child : {"ID", "CountryId", "TimeZoneId", "RemainderMin", "RemainderMax", "Latitude", "Longitude"})
    number(areaPacket, QLatin1String(child));

  Packet countryPacket(QStringLiteral("Country"));
  for (const char *key : {"ID", "Code", "Name", "Duplicate", "LocalName", "TimeZoneId", "InternationalAccess",
                          "StdAccess", "Format", "CountryCode", "LanguageCode"}) {
    const QString value = text(country, key);
    // Duplicate is the one flag among these keys and goes out as "True" or "False"; the other
    // values are sent as stored.
    countryPacket.AddNode(QLatin1String(key), qstrcmp(key, "Duplicate") == 0 ? trueFalse(value) : value);
  }
  number(countryPacket, QStringLiteral("ID"));
  number(countryPacket, QStringLiteral("TimeZoneId"));

  Packet location(QStringLiteral("Location"));
  location.AddNode(QStringLiteral("LocalArea"), text(area, "Code"));
  location.AddSubPacket(areaPacket);
  location.AddSubPacket(countryPacket);

  Packet timeZone(QStringLiteral("TimeZone"));
  timeZone.AddNode(QStringLiteral("ID"), text(zone, "ID"));
  timeZone.AddNode(QStringLiteral("Code"), text(zone, "Code"));
  timeZone.AddNode(QStringLiteral("Name"), text(zone, "Name"));
  // The map spells this key GMTOffset and the packet GmtOffset. Map keys are case-sensitive, so
  // the two must not be made alike.
  timeZone.AddNode(QStringLiteral("GmtOffset"), text(zone, "GMTOffset"));
  number(timeZone, QStringLiteral("ID"));
  number(timeZone, QStringLiteral("GmtOffset"));

  Packet reply(QStringLiteral("Packet"));
  if (request.asAttribute) reply.AddAttributeToParent(QStringLiteral("RequestId"), request.id);
  reply.AddSubPacket(location);
  reply.AddSubPacket(timeZone);
  reply.AddNode(QStringLiteral("RequestId"), request.id);
  reply.AddNode(QStringLiteral("Result"), QStringLiteral("SUCCESS"));
  return reply.description();
}

// Sends an event only when the local device's state differs from the last one told. Offline is
// neither sent nor remembered, so OnHook, Offline, OnHook gives a single event.
void WSConnection::DeviceChanged(const DevicePtr &device) {
  if (!device) return;
  const DevicePtr local = access_.localDevice();
  if (!local) return;
  // The same device may arrive as another object, so an equal short name is enough. Empty names do
  // not count, or two unnamed devices would match.
  if (device != local && (device->ShortName().isEmpty() || device->ShortName() != local->ShortName())) return;
  const int state = device->State();
  const QString name = StringFromDeviceState(state).toUpper();
  QMutexLocker lock(&eventMutex_);
  // State 0 means no state known yet: never reported.
  if (detached_ || state == 0 || name == QLatin1String("OFFLINE") || state == lastDevState_) return;
  Packet p(QStringLiteral("Packet"));
  p.AddAttributeToParent(QStringLiteral("Type"), QStringLiteral("Event"));
  p.AddNode(QStringLiteral("EntityName"), QStringLiteral("DEVICE"));
  p.AddNode(QStringLiteral("MonitorId"), QStringLiteral("DEVICE_Monitor"));
  p.AddNode(QStringLiteral("Event"), QStringLiteral("UPDATE"));
  p.AddNode(QStringLiteral("Id"), kDeviceEventId);
  // Added empty first, as the parent under which State is placed.
  p.AddNode(QStringLiteral("Values"), {});
  p.AddSubNode(QStringLiteral("Values"), QStringLiteral("State"), name);
  lastDevState_ = state;
  send(p.description());
}

namespace {

// What a connection event says; equal fields give the same packet.
struct ConnectionEventFields {
  bool removal = false;
  QString key, callId, direction, state, device, start, missed;
  QString callerTel, callerName, callerDisplayName, calledTel, calledName;
  // Compares all members, so a new field joins the test in connectionEventPacket by itself.
  // Anything the packet shows must come from this struct, or an outdated text would be reused.
  bool operator==(const ConnectionEventFields &) const = default;
};

// Every monitoring client formats the same start one after another.
QString startText(const QDateTime &start) {
  if (!start.isValid()) return {};
  // One pair for each thread, so no lock is needed.
  thread_local QDateTime lastStart;
  thread_local QString lastText;
  if (lastText.isEmpty() || start != lastStart) {
    // Sent in UTC: a call started at 14:05:09 in a zone two hours ahead is told as 12:05:09.
    lastText = start.toUTC().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    lastStart = start;
  }
  return lastText;
}

QString connectionEventPacket(const ConnectionEventFields &f) {
  // Every monitoring client is told of the same change one after another on
  // the session's thread: the text is made once for all that agree.
  thread_local ConnectionEventFields lastFields;
  thread_local QString lastText;
  if (!lastText.isEmpty() && f == lastFields) return lastText;

  Packet p(QStringLiteral("Packet"));
  p.AddAttributeToParent(QStringLiteral("Type"), QStringLiteral("Event"));
  p.AddNode(QStringLiteral("Event"), StringFromEventType(f.removal ? 2 : 1).toUpper());
  p.AddNode(QStringLiteral("EntityName"), QStringLiteral("CONNECTION"));
  p.AddNode(QStringLiteral("MonitorId"), QStringLiteral("CONNECTION_Monitor"));
  p.AddNode(QStringLiteral("Id"), f.key);
  // A removal names the call by its key only.
  if (!f.removal) {
    Packet values(QStringLiteral("Values"));
    values.AddNode(QStringLiteral("Id"), f.key);
    // Connection and ConnectionId both carry the call's id. The key for acting on the call is Id.
    values.AddNode(QStringLiteral("Connection"), f.callId);
    values.AddNode(QStringLiteral("ConnectionId"), f.callId);
    values.AddNode(QStringLiteral("Direction"), f.direction);
    values.AddNode(QStringLiteral("CallerTel"), f.callerTel);
    values.AddNode(QStringLiteral("CalledTel"), f.calledTel);
    values.AddNode(QStringLiteral("CalledName"), f.calledName);
    values.AddNode(QStringLiteral("State"), f.state);
    values.AddNode(QStringLiteral("Device"), f.device);
    values.AddNode(QStringLiteral("Entity"), QStringLiteral("CONNECTION"));
    Packet callPacket(QStringLiteral("Call"));
    Packet callerPacket(QStringLiteral("CallerContact"));
    callerPacket.AddNode(QStringLiteral("Tel"), f.callerTel);
    callerPacket.AddNode(QStringLiteral("Name"), f.callerName);
    callerPacket.AddNode(QStringLiteral("DisplayTel"), f.callerTel);
    callerPacket.AddNode(QStringLiteral("DisplayName"), f.callerDisplayName);
    Packet calledPacket(QStringLiteral("CalledContact"));
    calledPacket.AddNode(QStringLiteral("Tel"), f.calledTel);
    calledPacket.AddNode(QStringLiteral("Name"), f.calledName);
    calledPacket.AddNode(QStringLiteral("DisplayTel"), f.calledTel);
    calledPacket.AddNode(QStringLiteral("DisplayName"), f.calledName);
    callPacket.AddSubPacket(callerPacket);
    callPacket.AddSubPacket(calledPacket);
    values.AddSubPacket(callPacket);
    values.AddNode(QStringLiteral("Start"), f.start);
    values.AddAttributeToChild(QStringLiteral("Start"), QStringLiteral("Type"), QStringLiteral("Date"));
    values.AddNode(QStringLiteral("Missed"), f.missed);
    p.AddSubPacket(values);
  }
  lastFields = f;
  lastText = p.description();
  return lastText;
}

}  // namespace

// Updates the shared table, works out the remote party, then under the lock chooses the names,
// records what the client has been told and sends the event. A look-up, if due, follows after the
// lock.
void WSConnection::ConnectionChanged(const ConnectionPtr &connection) {
  if (!connection) return;
  const DevicePtr local = access_.localDevice();
  const QString shortName = local ? local->ShortName() : QString();
  ConnectionEventFields f;
  f.key = ConnectionKey(shortName, connection->ID());
  f.removal = connection->Event() == 2;
  // Done before the event is sent, so a page that reacts to it at once finds the call in the
  // table.
  if (f.removal) BridgeConnectionTable::Remove(f.key);
  else BridgeConnectionTable::Store(f.key, connection);

  const ConnectionCallPtr call = connection->mCall() ? connection->mCall() : ConnectionCall::New();
  const ContactPtr callerOfCall = orEmpty(call->CallerContact());
  const ContactPtr calledOfCall = orEmpty(call->CalledContact());
  // When the call does not give its direction, it is outbound if the caller is the local device:
  // with short name "201", caller "201" gives "O" and caller "5550100" gives "I".
  QString direction = call->Direction();
  if (direction.isEmpty())
    direction = callerOfCall->DisplayTel() == shortName ? QStringLiteral("O") : QStringLiteral("I");
  const bool outbound = direction == QLatin1String("O");

  // The other party is the call's own; a look-up result only adds its name,
  // and only one found for that very number.
  const ContactPtr remoteOfCall = outbound ? calledOfCall : callerOfCall;
  const QString remoteTel = remoteOfCall->DisplayTel();
  QString remoteName = remoteOfCall->ContactStr();
  QString remoteDisplayName = remoteOfCall->DisplayName();
  const QString localName = local ? local->Name() : QString();

  QMutexLocker lock(&eventMutex_);
  if (detached_) return;
  // The first source in the list decides. Its name and display name replace the call's own one by
  // one, and only where they are not empty.
  if (const auto known = found_.constFind(remoteTel); known != found_.constEnd() && !known->isEmpty()) {
    const ContactPtr &found = known->first().second;
    if (!found->ContactStr().isEmpty()) remoteName = found->ContactStr();
    if (!found->DisplayName().isEmpty()) remoteDisplayName = found->DisplayName();
  }
  // Each call asks for its other party once (also when an earlier call of
  // the number was named: the name may have changed), unless a look-up of
  // the number is still on its way.
  bool lookUpNow = false;
  if (f.removal) {
    // An end is told once: not again for a call whose end this client was
    // told when the session went (the new login then finds it gone), nor for
    // one it was never told of.
    const bool told = toldLive_.remove(f.key) | heldEnds_.remove(f.key);
    // The sets are joined with | and not ||, so the key leaves both. Left behind in heldEnds_, it
    // would be told as ended a second time by SessionBack.
    if (!told) return;
    // Empty when the call's number was already forgotten. While another live call has the same
    // number, the number stays pending for that one.
    const QString gone = liveNumbers_.take(f.key);
    // A look-up that never came back does not keep later calls unnamed.
    if (!gone.isEmpty() && !liveNumbers_.values().contains(gone)) pendingNumbers_.remove(gone);
  } else {
    const auto it = liveNumbers_.constFind(f.key);
    // True for a call not seen before and for one whose other party changed, as when "201:5" goes
    // from 5550100 to 5550101.
    const bool newParty = it == liveNumbers_.constEnd() || *it != remoteTel;
    if (liveNumbers_.size() >= kMaxLookups && it == liveNumbers_.constEnd()) liveNumbers_.clear();
    // Changes the hash, so the iterator must not be used from here on. If the hash was just
    // emptied at the limit, the other calls merely count as new at their next change; toldLive_
    // still knows them, so their ends are told.
    liveNumbers_.insert(f.key, remoteTel);
    toldLive_.insert(f.key);
    lookUpNow = newParty && !pendingNumbers_.contains(remoteTel);
  }

  f.callId = call->ID();
  f.direction = direction;
  f.state = StringFromConnectionState(connection->State()).toUpper();
  f.device = shortName;
  f.start = startText(call->Start());
  f.missed = call->Missed();
  // The local side is filled from the device and the other from the call or look-up. The called
  // party has a single name in the packet, so the remote display name is used only for inbound
  // calls.
  if (outbound) {
    f.callerTel = shortName;
    f.callerName = f.callerDisplayName = localName;
    f.calledTel = remoteTel;
    f.calledName = remoteName;
  } else {
    f.callerTel = remoteTel;
    f.callerName = remoteName;
    f.callerDisplayName = remoteDisplayName;
    f.calledTel = shortName;
    f.calledName = localName;
  }
  // Sent under the lock, so that changes arriving on two threads reach the page in the order in
  // which toldLive_ was updated.
  send(connectionEventPacket(f));
  lock.unlock();
  // This event has already gone out, so the name found shows from the call's next change on.
  if (lookUpNow) lookUp(remoteTel);
}

// SessionLost sends the ends now and forgets the device state. HoldEnds sends nothing and keeps
// that state, so after a replacement an unchanged device is not reported again.
void WSConnection::ConnectionsCleared() {
  // Every call ended at once: the client is told of each, unless the
  // application is replacing the session; then the new login tells.
  if (access_.replacingSession && access_.replacingSession())
    HoldEnds();
  else
    SessionLost();
}

// Takes one source's answer to a look-up and keeps one contact for each source of a number. If
// sources A and B both know it, A's name is used; when A later answers empty, B's takes over. No
// event is sent from here; ConnectionChanged reads the result at the next change.
void WSConnection::GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                                 const QString &fromSource, const QString &integrationUUID) {
  QMutexLocker lock(&eventMutex_);
  const auto it = lookups_.constFind(identifier);
  if (it == lookups_.constEnd()) return;  // not ours
  // Answered: the next call of the number asks again.
  pendingNumbers_.remove(*it);
  // A source's answer replaces what it found before: an empty one (the
  // contact was deleted) leaves the name to the other sources, or to none.
  ContactPtr first;
  // Null entries are skipped; a list without a usable contact counts as an empty answer.
  for (const ContactPtr &c : contacts)
    if (c) {
      first = c;
      break;
    }
  const auto known = found_.find(*it);
  if (known == found_.end()) {
    if (!first) return;
    // Names dropped here come back with the next look-up of their numbers.
    if (found_.size() >= kMaxLookups) found_.clear();
    found_.insert(*it, {{integrationUUID, first}});
    return;
  }
  // A number stays in found_ only while at least one source names it, so the entry is erased
  // together with its last source.
  auto &bySource = *known;
  const auto entry = std::find_if(bySource.begin(), bySource.end(),
                                  [&](const QPair<QString, ContactPtr> &e) { return e.first == integrationUUID; });
  if (!first) {
    if (entry != bySource.end()) bySource.erase(entry);
    if (bySource.isEmpty()) found_.erase(known);
  } else if (entry != bySource.end()) {
    // Replaced in place, so the source keeps its rank; a new source goes to the end.
    entry->second = first;
  } else {
    bySource.append({integrationUUID, first});
  }
}

// Collects the distinct numbers under the lock and starts the look-ups after it, since lookUp
// takes the lock itself. Two calls with the same number cause one look-up.
void WSConnection::ContactSearchRequest() {
  // The address book changed: the numbers of the live calls are asked for
  // again, whether or not an earlier look-up is still on its way.
  QStringList numbers;
  {
    QMutexLocker lock(&eventMutex_);
    if (detached_) return;
    for (const QString &number : std::as_const(liveNumbers_))
      if (!number.isEmpty() && !numbers.contains(number)) numbers << number;
  }
  for (const QString &number : std::as_const(numbers)) lookUp(number);
}
