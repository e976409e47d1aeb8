/*
 * Turns actions on devices, users, connections and contacts into request packets for the session,
 * and guards what these records hold. Actions go through send, which builds a packet from the
 * record's identity and the arguments and hands it, with the outcome handler, to the session link.
 * Field values sit in numbered slots laid out by a FieldTable, while linked contacts, users, call
 * records and packets sit in members read and replaced under mutex_. The Fields methods copy many
 * slots under one lock, so a reader gets values of one moment. Actions that return nothing report
 * a missing session or target through the handler alone.
 */
#include "ZEZeda/Model.h"

#include <QMutexLocker>

#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/SessionLink.h"

namespace {

// A request of the table in the protocol: children written as texts, so a
// value never adds elements. An object without a session sends nothing and
// says so, to the caller and to done.
bool send(const Entity &from, const QString &type, const QList<QPair<QString, QString>> &children,
          OutcomeHandler done) {
  // The local shared pointer keeps the link alive until submitRequest has returned, even if the
  // session is dropped elsewhere meanwhile. done is moved on exactly one of the two paths, so it
  // is handed over once.
  std::shared_ptr<SessionLink> link = from.link();
  if (!link) {
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::SessionEnded);
    return false;
  }
  Packet p;
  // The parent of AddAttributeToParent is the root element: MakeCall with number 12 gives a root
  // with Type MakeCall, then a Device child and a Number child holding 12.
  p.AddAttributeToParent(QStringLiteral("Type"), type);
  // Children keep the order of the list. AddNode silently drops a name that is not a valid element
  // name, so a misspelt one with a blank would vanish from the request without an error.
  for (const auto &c : children) p.AddNode(c.first, c.second);
  link->submitRequest(std::move(p), std::move(done));
  return true;
}

// Booleans travel as 1 and 0, the same form PacketNode::fromMap writes.
QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

// ---- Contact ----

Contact::Contact(const Contact &other) : Entity(other), foundIn_(other.foundIn_.load()) {}

// An atomic cannot be assigned from another atomic, so the pointer is loaded and stored by hand.
// The fields and the pointer are copied in two steps, not as one atomic change.
Contact &Contact::operator=(const Contact &other) {
  Entity::operator=(other);
  foundIn_.store(other.foundIn_.load());
  return *this;
}

// The first of three fields that is not nil wins: DisplayName, ContactStr, then Company. The
// stored field is read with text(), since calling DisplayName() here would recurse. With all three
// nil the result is a null string.
QString Contact::DisplayName() const {
  if (!isNil(QStringLiteral("DisplayName"))) return text(QStringLiteral("DisplayName"));
  if (!isNil(QStringLiteral("ContactStr"))) return ContactStr();
  if (!isNil(QStringLiteral("Company"))) return Company();
  return {};
}

// Same fallback as DisplayName, with two steps: the display number, then the first telephone
// number. The other numbers of a contact are not tried.
QString Contact::DisplayTel() const {
  if (!isNil(QStringLiteral("DisplayTel"))) return text(QStringLiteral("DisplayTel"));
  if (!isNil(QStringLiteral("TelephoneNumberOne"))) return TelephoneNumberOne();
  return {};
}

QVIntegration *Contact::INTERNALIntegrationFoundIn() const { return foundIn_.load(); }

// Only the raw pointer is kept, with no ownership taken here: whoever sets it must keep the
// integration alive for as long as readers may use it. The atomic protects the pointer, not the
// object behind it.
void Contact::setINTERNALIntegrationFoundIn(QVIntegration *integration) { foundIn_.store(integration); }

// Returns true when the request was handed to the link, which does not yet mean the contact is
// gone; the result comes through done. Without an ID the request could not name a contact, so it
// is refused before send.
bool Contact::Delete(OutcomeHandler done) {
  if (ID().isEmpty()) {
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NotInTheBook);
    return false;
  }
  return send(*this, QStringLiteral("DeleteContact"), {{QStringLiteral("ID"), ID()}}, std::move(done));
}

// ---- Device ----

const Entity::FieldTable &Device::Fields_() {
  // A name's position is its slot number, so the order must match the f constants used with slotAt
  // and typedAt. The second list gives the kinds by position and stops after Availability, the
  // last integer: 22 names, 16 kinds, the remaining six being read as text in Fields.
  static const FieldTable table(
      {QStringLiteral("ID"), QStringLiteral("ShortName"), QStringLiteral("Name"), QStringLiteral("Department"),
       QStringLiteral("State"), QStringLiteral("UserState"), QStringLiteral("UserStateStr"),
       QStringLiteral("AgentStateStr"), QStringLiteral("ForwardState"), QStringLiteral("DNDState"),
       QStringLiteral("ContactState"), QStringLiteral("AbsenceText"), QStringLiteral("MessageState"),
       QStringLiteral("DDI"), QStringLiteral("Group"), QStringLiteral("Availability"),
       QStringLiteral("AvailabilityStr"), QStringLiteral("Email"), QStringLiteral("Mobile"), QStringLiteral("Site"),
       QStringLiteral("DirectionState"), QStringLiteral("UserId")},
      {FieldTable::Text, FieldTable::Text, FieldTable::Text, FieldTable::Text, FieldTable::Integer,
       FieldTable::Integer, FieldTable::Text, FieldTable::Text, FieldTable::Text, FieldTable::Boolean,
       FieldTable::Text, FieldTable::Text, FieldTable::Text, FieldTable::Text, FieldTable::Text, FieldTable::Integer});
  // Compares the count alone, and only in builds with assertions: two swapped names would pass and
  // mix up their values.
  Q_ASSERT(table.size() == FieldCount);
  return table;
}

namespace {
// A text that was given wins; the number is used only when the text is empty or the marker (NIL).
// So an empty text with state 2 reads Busy, while with state 0 the given text comes back
// unchanged, marker included.
QString userStateStrOf(const QString &given, int userState) {
  if (!given.isEmpty() && given != QLatin1String("(NIL)")) return given;
  switch (userState) {
  case 1: return QStringLiteral("Away");
  case 2: return QStringLiteral("Busy");
  default: return given;
  }
}

// An unset forward reads as OFF, the same word SetForward sends to switch forwarding off, so
// callers compare against one value.
QString forwardStateOf(const QString &given) {
  if (given.isEmpty() || given == QLatin1String("(NIL)")) return QStringLiteral("OFF");
  return given;
}
}  // namespace

QString Device::UserStateStr() const {
  // One lock covers both slots. Read separately, the text could come from before an update and the
  // number from after it.
  QMutexLocker lock(&mutex_);
  return userStateStrOf(toText(slotAt(fUserStateStr)), typedAt(fUserState));
}

QString Device::ForwardState() const { return forwardStateOf(textAt(fForwardState)); }

// All mask bits set, so every text field is filled; no version is wanted.
DeviceFields Device::Fields() const { return Fields(~0u, nullptr); }

// Bit i of slotMask asks for text slot i: a mask with only bits fID and fName set fills those two
// and leaves the other texts null. The four typed values State, UserState, DNDState and
// Availability are filled whatever the mask says, so a caller must not take them as proof that
// their bit was set.
DeviceFields Device::Fields(quint32 slotMask, quint32 *version, quint32 since, quint32 *changedSince) const {
  DeviceFields f;
  QMutexLocker lock(&mutex_);
  // Version and change mask are taken under the same lock as the values. A caller can pass this
  // version as since next time without missing an update that came in between.
  if (version) *version = versionLocked();
  if (changedSince) *changedSince = changedSinceLocked(since);
  // The mask has 32 bits, so a slot numbered 32 or above could not be asked for, and shifting by
  // that much is undefined.
  auto want = [slotMask](int i) { return (slotMask >> i) & 1u; };
  auto t = [this](int i) { return toText(slotAt(i)); };
  if (want(fID)) f.ID = t(fID);
  if (want(fShortName)) f.ShortName = t(fShortName);
  if (want(fName)) f.Name = t(fName);
  if (want(fDepartment)) f.Department = t(fDepartment);
  f.State = typedAt(fState);
  // Must come before UserStateStr, which falls back on f.UserState when no text was given.
  f.UserState = typedAt(fUserState);
  if (want(fUserStateStr)) f.UserStateStr = userStateStrOf(t(fUserStateStr), f.UserState);
  if (want(fAgentStateStr)) f.AgentStateStr = t(fAgentStateStr);
  if (want(fForwardState)) f.ForwardState = forwardStateOf(t(fForwardState));
  f.DNDState = typedAt(fDNDState) != 0;
  if (want(fContactState)) f.ContactState = t(fContactState);
  if (want(fAbsenceText)) f.AbsenceText = t(fAbsenceText);
  if (want(fMessageState)) f.MessageState = t(fMessageState);
  if (want(fDDI)) f.DDI = t(fDDI);
  if (want(fGroup)) f.Group = t(fGroup);
  f.Availability = typedAt(fAvailability);
  if (want(fAvailabilityStr)) f.AvailabilityStr = t(fAvailabilityStr);
  if (want(fEmail)) f.Email = t(fEmail);
  if (want(fMobile)) f.Mobile = t(fMobile);
  if (want(fSite)) f.Site = t(fSite);
  if (want(fDirectionState)) f.DirectionState = t(fDirectionState);
  if (want(fUserId)) f.UserId = t(fUserId);
  return f;
}

QString Device::StateStr() const { return StringFromDeviceState(State()); }

void Device::MakeCall(const QString &number, OutcomeHandler done) {
  send(*this, QStringLiteral("MakeCall"), {{QStringLiteral("Device"), ShortName()}, {QStringLiteral("Number"), number}}, std::move(done));
}

// A target is needed for its ShortName, so a null one is refused here with NoTarget before it is
// dereferenced.
void Device::PickupCall(const DevicePtr &target, OutcomeHandler done) {
  if (!target) {
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NoTarget);
    return;
  }
  send(*this, QStringLiteral("Pickup"),
       {{QStringLiteral("Device"), ShortName()}, {QStringLiteral("Target"), target->ShortName()}}, std::move(done));
}

void Device::SetForward(const QString &destination, OutcomeHandler done) {
  // Trimming serves the test alone: a destination of blanks becomes OFF, but a number with blanks
  // around it is sent as given.
  const QString d = destination.trimmed().isEmpty() ? QStringLiteral("OFF") : destination;
  send(*this, QStringLiteral("SetForward"),
       {{QStringLiteral("Device"), ShortName()}, {QStringLiteral("Destination"), d}}, std::move(done));
}

void Device::SetDND(bool on, OutcomeHandler done) {
  send(*this, QStringLiteral("SetDND"), {{QStringLiteral("Device"), ShortName()}, {QStringLiteral("On"), flag(on)}}, std::move(done));
}

void Device::SetAvailability(const QString &availabilityName, OutcomeHandler done) {
  send(*this, QStringLiteral("SetAvailability"),
       {{QStringLiteral("Device"), ShortName()}, {QStringLiteral("Availability"), availabilityName}}, std::move(done));
}

// The empty handler means nobody is told when the request is not sent or fails. User::setMonitored
// uses the same request type; the child element, Device or User, tells the two apart.
void Device::setMonitored(bool monitored) {
  send(*this, QStringLiteral("SetMonitored"),
       {{QStringLiteral("Device"), ShortName()}, {QStringLiteral("On"), flag(monitored)}}, {});
}

// ---- User ----

const Entity::FieldTable &User::Fields_() {
  // As for Device, positions must match the f constants. The seven kinds end at UserState, the
  // last integer; the names from UserStateStr on have none listed.
  static const FieldTable table(
      {QStringLiteral("ID"), QStringLiteral("ShortName"), QStringLiteral("Name"), QStringLiteral("Department"),
       QStringLiteral("CurrentTel"), QStringLiteral("State"), QStringLiteral("UserState"),
       QStringLiteral("UserStateStr"), QStringLiteral("AbsenceText"), QStringLiteral("ContactState"),
       QStringLiteral("DirectionState"), QStringLiteral("AvailabilityStr"), QStringLiteral("Photo")},
      {FieldTable::Text, FieldTable::Text, FieldTable::Text, FieldTable::Text, FieldTable::Text, FieldTable::Integer,
       FieldTable::Integer});
  Q_ASSERT(table.size() == FieldCount);
  return table;
}

UserFields User::Fields() const { return Fields(~0u, nullptr); }

// Works as Device::Fields does, with State and UserState filled regardless of the mask. Photo has
// a slot but is not copied, so it must be read on its own.
UserFields User::Fields(quint32 slotMask, quint32 *version, quint32 since, quint32 *changedSince) const {
  UserFields f;
  QMutexLocker lock(&mutex_);
  if (version) *version = versionLocked();
  if (changedSince) *changedSince = changedSinceLocked(since);
  auto want = [slotMask](int i) { return (slotMask >> i) & 1u; };
  auto t = [this](int i) { return toText(slotAt(i)); };
  if (want(fID)) f.ID = t(fID);
  if (want(fShortName)) f.ShortName = t(fShortName);
  if (want(fName)) f.Name = t(fName);
  if (want(fDepartment)) f.Department = t(fDepartment);
  if (want(fCurrentTel)) f.CurrentTel = t(fCurrentTel);
  f.State = typedAt(fState);
  f.UserState = typedAt(fUserState);
  // Taken as stored: unlike a device, a user gets no Away or Busy derived from the number.
  if (want(fUserStateStr)) f.UserStateStr = t(fUserStateStr);
  if (want(fAbsenceText)) f.AbsenceText = t(fAbsenceText);
  if (want(fContactState)) f.ContactState = t(fContactState);
  if (want(fDirectionState)) f.DirectionState = t(fDirectionState);
  if (want(fAvailabilityStr)) f.AvailabilityStr = t(fAvailabilityStr);
  return f;
}

QString User::StateStr() const { return StringFromDeviceState(State()); }

// A user is named by ID in requests, whereas a device is named by ShortName.
void User::SetAbsenceText(const QString &text, OutcomeHandler done) {
  send(*this, QStringLiteral("SetAbsenceText"), {{QStringLiteral("User"), ID()}, {QStringLiteral("Text"), text}}, std::move(done));
}

void User::setMonitored(bool monitored) {
  send(*this, QStringLiteral("SetMonitored"), {{QStringLiteral("User"), ID()}, {QStringLiteral("On"), flag(monitored)}}, {});
}

// ---- ConnectionCall ----

ConnectionCall::ConnectionCall(const ConnectionCall &other) : Entity(other) {
  // The lock is on the source, whose members may be changing; the new object is not visible to
  // others yet. Both contacts are shared with the source, so a change inside a contact shows in
  // both calls.
  QMutexLocker lock(&other.mutex_);
  caller_ = other.caller_;
  called_ = other.called_;
}

ContactPtr ConnectionCall::CallerContact() const {
  QMutexLocker lock(&mutex_);
  // Returns a copy of the pointer made under the lock, so the caller's contact stays valid even if
  // the setter replaces it right after.
  return caller_;
}

ContactPtr ConnectionCall::CalledContact() const {
  QMutexLocker lock(&mutex_);
  return called_;
}

void ConnectionCall::setCallerContact(const ContactPtr &c) {
  QMutexLocker lock(&mutex_);
  caller_ = c;
}

void ConnectionCall::setCalledContact(const ContactPtr &c) {
  QMutexLocker lock(&mutex_);
  called_ = c;
}

// ---- Connection ----

Connection::Connection(const Connection &other) : Entity(other) {
  ConnectionCallPtr call;
  {
    // The lock is held only to take the three pointers. Copying the call record waits until it is
    // released, so this mutex is not held while the record is being copied.
    QMutexLocker lock(&other.mutex_);
    call = other.call_;
    contact_ = other.contact_;
    packet_ = other.packet_;
  }
  // The copy keeps the values of the moment: its call record is its own.
  if (call) call_ = call->copy();
}

QString Connection::StateStr() const { return StringFromConnectionState(State()); }

ConnectionCallPtr Connection::mCall() const {
  QMutexLocker lock(&mutex_);
  return call_;
}

ContactPtr Connection::mContact() const {
  QMutexLocker lock(&mutex_);
  return contact_;
}

PacketPtr Connection::OriginalPacket() const {
  QMutexLocker lock(&mutex_);
  return packet_;
}

void Connection::setmCall(const ConnectionCallPtr &c) {
  QMutexLocker lock(&mutex_);
  call_ = c;
}

void Connection::setmContact(const ContactPtr &c) {
  QMutexLocker lock(&mutex_);
  contact_ = c;
}

void Connection::setOriginalPacket(const PacketPtr &p) {
  QMutexLocker lock(&mutex_);
  packet_ = p;
}

// Decides whether a report under a held connection is about a different leg, from the strongest
// evidence to the weakest: start times, then direction, then ringing after an answer. Without any
// of these the answer is false, so the report counts as the same leg.
bool IsAnotherLeg(const Connection &held, bool heldWasAnswered, const Connection &report) {
  // The leg's own start decides when both tell it (a call's may change when
  // the leg is passed on): a leg that rings again keeps its start.
  const QDateTime heldStart = held.Start(), reportStart = report.Start();
  // Final either way: with both starts known, neither direction nor state is looked at. The
  // comparison is by instant, so 10:00 UTC equals 12:00 at offset +02:00.
  if (heldStart.isValid() && reportStart.isValid()) return heldStart != reportStart;
  const ConnectionCallPtr heldCall = held.mCall(), reportCall = report.mCall();
  // A missing call record gives an empty direction, and an empty one on either side skips the
  // test. Trimming and ignoring case keep a mere difference in spelling from splitting one leg in
  // two.
  const QString heldDirection = heldCall ? heldCall->Direction().trimmed() : QString();
  const QString reportDirection = reportCall ? reportCall->Direction().trimmed() : QString();
  if (!heldDirection.isEmpty() && !reportDirection.isEmpty() &&
      heldDirection.compare(reportDirection, Qt::CaseInsensitive) != 0)
    return true;
  // Without a start: a leg that rings has not been answered yet.
  return heldWasAnswered && report.value(QStringLiteral("State")).isValid() && report.State() == ConnectionRinging;
}

// These four need nothing but the connection's ID. They return void and drop the result of send,
// so an ended session is learnt through done.
void Connection::Answer(OutcomeHandler done) { send(*this, QStringLiteral("Answer"), {{QStringLiteral("ConnectionID"), ID()}}, std::move(done)); }
void Connection::Hold(OutcomeHandler done) { send(*this, QStringLiteral("Hold"), {{QStringLiteral("ConnectionID"), ID()}}, std::move(done)); }
void Connection::Unhold(OutcomeHandler done) { send(*this, QStringLiteral("Unhold"), {{QStringLiteral("ConnectionID"), ID()}}, std::move(done)); }
void Connection::HangUp(OutcomeHandler done) { send(*this, QStringLiteral("HangUp"), {{QStringLiteral("ConnectionID"), ID()}}, std::move(done)); }

void Connection::Deflect(const QString &number, OutcomeHandler done) {
  send(*this, QStringLiteral("Deflect"), {{QStringLiteral("ConnectionID"), ID()}, {QStringLiteral("Number"), number}}, std::move(done));
}

void Connection::Transfer(const QString &number, OutcomeHandler done) {
  send(*this, QStringLiteral("Transfer"), {{QStringLiteral("ConnectionID"), ID()}, {QStringLiteral("Number"), number}}, std::move(done));
}

void Connection::Consult(const QString &number, OutcomeHandler done) {
  send(*this, QStringLiteral("Consult"), {{QStringLiteral("ConnectionID"), ID()}, {QStringLiteral("Number"), number}}, std::move(done));
}

void Connection::SendDigits(const QString &digits, OutcomeHandler done) {
  send(*this, QStringLiteral("SendDigits"), {{QStringLiteral("ConnectionID"), ID()}, {QStringLiteral("Digits"), digits}}, std::move(done));
}

void Connection::CompleteConsultTransfer(const ConnectionPtr &other, OutcomeHandler done) {
  if (!other) {
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NoTarget);
    return;
  }
  // The two IDs are not interchangeable: ConnectionID is the object the method is called on,
  // ConsultID the one passed in.
  send(*this, QStringLiteral("CompleteConsult"),
       {{QStringLiteral("ConnectionID"), ID()}, {QStringLiteral("ConsultID"), other->ID()}}, std::move(done));
}

void Connection::CancelConsultTransfer(const ConnectionPtr &other, OutcomeHandler done) {
  if (!other) {
    RequestOutcome::notSentLater(std::move(done), SessionReason::Kind::NoTarget);
    return;
  }
  // Takes the same pair as CompleteConsultTransfer, in the same roles; only the request type
  // differs.
  send(*this, QStringLiteral("CancelConsult"),
       {{QStringLiteral("ConnectionID"), ID()}, {QStringLiteral("ConsultID"), other->ID()}}, std::move(done));
}

// ---- CallHistoryObject ----

ContactPtr CallHistoryObject::CallerContact() const {
  QMutexLocker lock(&mutex_);
  return caller_;
}

ContactPtr CallHistoryObject::CalledContact() const {
  QMutexLocker lock(&mutex_);
  return called_;
}

void CallHistoryObject::setCallerContact(const ContactPtr &c) {
  QMutexLocker lock(&mutex_);
  caller_ = c;
}

void CallHistoryObject::setCalledContact(const ContactPtr &c) {
  QMutexLocker lock(&mutex_);
  called_ = c;
}

QList<CallConnectionItem> CallHistoryObject::CallConnections() const {
  QMutexLocker lock(&mutex_);
  // The list is copied under the lock, cheaply because QList shares its data until one side
  // changes. A later setCallConnections does not alter a list already returned.
  return connections_;
}

void CallHistoryObject::setCallConnections(const QList<CallConnectionItem> &items) {
  QMutexLocker lock(&mutex_);
  connections_ = items;
}

// Opens the gate for UpdateLiveTime; EndLiveCall closes it, after which the duration stays as last
// set.
void CallHistoryObject::LiveCall() {
  QMutexLocker lock(&mutex_);
  live_ = true;
}

void CallHistoryObject::EndLiveCall() {
  QMutexLocker lock(&mutex_);
  live_ = false;
}

bool CallHistoryObject::isLive() const {
  QMutexLocker lock(&mutex_);
  return live_;
}

// Returns whether the call is live, not whether the duration changed: a live call without a valid
// start gives true and keeps its duration. A timer can therefore run until the result is false.
bool CallHistoryObject::UpdateLiveTime() {
  if (!isLive()) return false;
  const QDateTime start = StartDate();
  if (start.isValid()) {
    // Whole seconds from the start to now, with 0 as the floor: 90 after a minute and a half, but
    // 0 when the start lies ahead because the clocks differ.
    const qint64 secs = start.secsTo(QDateTime::currentDateTimeUtc());
    setDurationTotal(static_cast<int>(std::max<qint64>(0, secs)));
  }
  return true;
}

// ---- Chat ----

UserPtr Chat::SourceUser() const {
  // The users of a chat are linked objects rather than fields, so they are guarded here and not by
  // the field slots.
  QMutexLocker lock(&mutex_);
  return source_;
}

UserPtr Chat::OtherUser() const {
  QMutexLocker lock(&mutex_);
  return other_;
}

void Chat::setSourceUser(const UserPtr &u) {
  QMutexLocker lock(&mutex_);
  source_ = u;
}

void Chat::setOtherUser(const UserPtr &u) {
  QMutexLocker lock(&mutex_);
  other_ = u;
}

// ---- BrandConfig ----

BrandConfig &BrandConfig::Shared() {
  // Built on the first call; the language makes that first call safe from several threads at once.
  // All callers share this one object.
  static BrandConfig config;
  return config;
}
