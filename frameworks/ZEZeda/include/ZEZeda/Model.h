#pragma once
// The objects that the telephony session reports. All are shared through
// std::shared_ptr, owned by the session's collections and updated in place:
// one Device per extension, one Connection per call leg.
#include <QList>
#include <QSet>
#include <QStringList>
#include <atomic>
#include <functional>

#include "ZEZeda/Entity.h"
#include "ZEZeda/RequestOutcome.h"
#include "ZEZeda/Packet.h"

class Contact;
class Device;
class User;
class Connection;
class ConnectionCall;
class CallHistoryObject;
class Chat;
class Message;
class QVIntegration;
using ContactPtr = std::shared_ptr<Contact>;
using DevicePtr = std::shared_ptr<Device>;
using UserPtr = std::shared_ptr<User>;
using ConnectionPtr = std::shared_ptr<Connection>;
using ConnectionCallPtr = std::shared_ptr<ConnectionCall>;
using CallHistoryObjectPtr = std::shared_ptr<CallHistoryObject>;
using ChatPtr = std::shared_ptr<Chat>;
using MessagePtr = std::shared_ptr<Message>;
using ContactList = QList<ContactPtr>;

// Device states (numbers of the telephone system).
enum DeviceState {
  DeviceStateNone = 0,
  DeviceStateRinging = 1,
  DeviceStateAlerting = 2,
  DeviceStateOffHook = 3,
  DeviceStateHeld = 4,
  DeviceStateOnline = 5,
  DeviceStateOnHook = 6,
  DeviceStateOffline = 7,
  DeviceStateNotMonitored = 8,
  DeviceStateMissing = 9,
  DeviceStateFailed = 10,
};

// Connection states.
enum ConnectionState {
  ConnectionCompleted = 0,
  ConnectionConferenced = 1,
  ConnectionConnected = 2,
  ConnectionDialling = 3,
  ConnectionDialTone = 4,
  ConnectionDialBack = 5,
  ConnectionDisconnected = 6,
  ConnectionHeld = 7,
  ConnectionHeldForTransfer = 8,
  ConnectionNetwork = 9,
  ConnectionParked = 10,
  ConnectionRingBack = 11,
  ConnectionRinging = 12,
  ConnectionUnknown = 13,
  ConnectionBusy = 14,
};

// Connection event codes: what the last change of a connection was.
enum ConnectionEvent {
  ConnectionEventNone = 0,
  ConnectionEventChanged = 1,
  ConnectionEventEnded = 2,  // the connection is gone
  ConnectionEventNew = 3,
  ConnectionEventTransferred = 4,
};

class Contact : public Entity {
public:
  QString ClassName() const override { return QStringLiteral("Contact"); }
  Contact() = default;
  Contact(const Contact &other);
  Contact &operator=(const Contact &other);
  static ContactPtr New() { return std::make_shared<Contact>(); }
  ContactPtr copy() const { return std::make_shared<Contact>(*this); }

  ZZ_TEXT(ID)
  ZZ_TEXT(ContactStr)
  ZZ_TEXT(TYPE)            // "Shared Address Book" for directory results
  ZZ_TEXT(ClassType)       // "CE" external, "CU" user, "CK" ...
  ZZ_TEXT(ContactSource)
  ZZ_TEXT(TelephoneNumberOne)
  ZZ_TEXT(TelephoneNumberTwo)
  ZZ_TEXT(TelephoneNumberThree)
  ZZ_TEXT(Email)
  ZZ_TEXT(Company)
  ZZ_TEXT(Street)
  ZZ_TEXT(Town)
  ZZ_TEXT(PostalCode)
  ZZ_TEXT(CountryCode)
  ZZ_TEXT(WebAddress)
  ZZ_TEXT(Notes)
  ZZ_TEXT(Location)
  ZZ_TEXT(ForeignKey)      // the integration's type name
  ZZ_TEXT(ForeignID)
  ZZ_TEXT(INTERNALIntegrationUUID)
  ZZ_BOOL(MultiValue)
  ZZ_BOOL(isKnown)
  ZZ_BOOL(HasPopped)

  // The explicit DisplayName, else ContactStr, else Company.
  QString DisplayName() const;
  void setDisplayName(const QString &v) { setValue(QStringLiteral("DisplayName"), v); }
  // The explicit DisplayTel, else TelephoneNumberOne.
  QString DisplayTel() const;
  void setDisplayTel(const QString &v) { setValue(QStringLiteral("DisplayTel"), v); }

  // The integration object that found the contact (not owned; plug-in
  // objects live for the process).
  QVIntegration *INTERNALIntegrationFoundIn() const;
  void setINTERNALIntegrationFoundIn(QVIntegration *integration);

  // Deletes the contact from the shared address book. False when the
  // request could not be sent: no ID, or no session behind the contact
  // (done hears that too).
  bool Delete(OutcomeHandler done = {});

private:
  std::atomic<QVIntegration *> foundIn_{nullptr};
};

// A device's fields as the list reads them, taken under one lock.
struct DeviceFields {
  QString ID, ShortName, Name, Department, UserStateStr, AgentStateStr, ForwardState, ContactState, AbsenceText,
      MessageState, DDI, Group, AvailabilityStr, Email, Mobile, Site, DirectionState, UserId;
  int State = 0, UserState = 0, Availability = 0;
  bool DNDState = false;
  bool operator==(const DeviceFields &) const = default;
};

class Device : public Entity {
public:
  // The fields kept in slots (read on every change and every cell).
  enum Field {
    fID, fShortName, fName, fDepartment, fState, fUserState, fUserStateStr, fAgentStateStr, fForwardState,
    fDNDState, fContactState, fAbsenceText, fMessageState, fDDI, fGroup, fAvailability, fAvailabilityStr,
    fEmail, fMobile, fSite, fDirectionState, fUserId, FieldCount
  };
  static const FieldTable &Fields_();

  Device() : Entity(&Fields_()) {}
  QString ClassName() const override { return QStringLiteral("Device"); }
  static DevicePtr New() { return std::make_shared<Device>(); }
  DevicePtr copy() const { return std::make_shared<Device>(*this); }

  ZZ_SLOT_TEXT(ID)
  ZZ_SLOT_TEXT(ShortName)
  ZZ_SLOT_TEXT(Name)
  ZZ_SLOT_TEXT(Department)
  ZZ_SLOT_INT(State)           // DeviceState
  ZZ_SLOT_INT(UserState)       // 0 none, 1 away, 2 busy
  // Derived from UserState when not given ("Away", "Busy"); never empty for 1 and 2.
  QString UserStateStr() const;
  void setUserStateStr(const QString &v) { setAt(fUserStateStr, v); }
  ZZ_SLOT_TEXT(AgentStateStr)
  // "OFF" or the destination; never empty ("OFF" when none is set).
  QString ForwardState() const;
  void setForwardState(const QString &v) { setAt(fForwardState, v); }
  ZZ_SLOT_BOOL(DNDState)
  ZZ_SLOT_TEXT(ContactState)
  ZZ_SLOT_TEXT(AbsenceText)
  ZZ_SLOT_TEXT(MessageState)   // a count, "OFF", "(NIL)" or absent
  ZZ_SLOT_TEXT(DDI)
  ZZ_SLOT_TEXT(Group)
  ZZ_SLOT_INT(Availability)    // 0 none
  ZZ_SLOT_TEXT(AvailabilityStr)
  ZZ_SLOT_TEXT(Email)
  ZZ_SLOT_TEXT(Mobile)
  ZZ_SLOT_TEXT(Site)
  ZZ_SLOT_TEXT(DirectionState) // "I", "O" or absent
  ZZ_SLOT_TEXT(UserId)
  // Every field above at once, consistent with each other.
  DeviceFields Fields() const;
  // The fields of the given slots (a bit per Field; the others are left
  // empty), with the device's version and the slots changed after since.
  DeviceFields Fields(quint32 slotMask, quint32 *version, quint32 since = 0, quint32 *changedSince = nullptr) const;
  QString StateStr() const;  // StringFromDeviceState(State())

  // Operations, sent to the server through the session that reported the
  // device; a device made locally (New) sends nothing. done, when given,
  // hears the request's outcome once (see RequestOutcome).
  void MakeCall(const QString &number, OutcomeHandler done = {});
  void PickupCall(const DevicePtr &target, OutcomeHandler done = {});
  void SetForward(const QString &destination, OutcomeHandler done = {});  // "" or "OFF" clears
  void SetDND(bool on, OutcomeHandler done = {});
  void SetAvailability(const QString &availabilityName, OutcomeHandler done = {});
  void setMonitored(bool monitored);
};

// A user's fields as the list reads them, taken under one lock.
struct UserFields {
  QString ID, ShortName, Name, Department, CurrentTel, UserStateStr, AbsenceText, ContactState, DirectionState,
      AvailabilityStr;
  int State = 0, UserState = 0;
  bool operator==(const UserFields &) const = default;
};

class User : public Entity {
public:
  enum Field {
    fID, fShortName, fName, fDepartment, fCurrentTel, fState, fUserState, fUserStateStr, fAbsenceText,
    fContactState, fDirectionState, fAvailabilityStr, fPhoto, FieldCount
  };
  static const FieldTable &Fields_();

  User() : Entity(&Fields_()) {}
  QString ClassName() const override { return QStringLiteral("User"); }
  static UserPtr New() { return std::make_shared<User>(); }
  UserPtr copy() const { return std::make_shared<User>(*this); }

  ZZ_SLOT_TEXT(ID)
  ZZ_SLOT_TEXT(ShortName)
  ZZ_SLOT_TEXT(Name)
  ZZ_SLOT_TEXT(Department)
  ZZ_SLOT_TEXT(CurrentTel)
  ZZ_SLOT_INT(State)
  ZZ_SLOT_INT(UserState)
  ZZ_SLOT_TEXT(UserStateStr)
  ZZ_SLOT_TEXT(AbsenceText)
  ZZ_SLOT_TEXT(ContactState)
  ZZ_SLOT_TEXT(DirectionState)
  ZZ_SLOT_TEXT(AvailabilityStr)
  ZZ_SLOT_TEXT(Photo)
  UserFields Fields() const;
  UserFields Fields(quint32 slotMask, quint32 *version, quint32 since = 0, quint32 *changedSince = nullptr) const;
  QString StateStr() const;

  void SetAbsenceText(const QString &text, OutcomeHandler done = {});
  void setMonitored(bool monitored);
};

class ConnectionCall : public Entity {
public:
  QString ClassName() const override { return QStringLiteral("ConnectionCall"); }
  ConnectionCall() = default;
  ConnectionCall(const ConnectionCall &other);
  ConnectionCall &operator=(const ConnectionCall &) = delete;
  static ConnectionCallPtr New() { return std::make_shared<ConnectionCall>(); }
  ConnectionCallPtr copy() const { return std::make_shared<ConnectionCall>(*this); }

  ZZ_TEXT(ID)
  ZZ_TEXT(Direction)      // "I" or "O"
  ZZ_TEXT(Missed)         // "1" when an inbound call went unanswered
  ZZ_INT(External)        // 1 external, 0 internal
  ZZ_TEXT(Reason)         // "TRANSFER", ...
  ZZ_DATE(Start)
  ZZ_INT(CallDuration)    // seconds connected
  ZZ_INT(DurationTotal)   // seconds since start

  ContactPtr CallerContact() const;
  ContactPtr CalledContact() const;
  void setCallerContact(const ContactPtr &c);
  void setCalledContact(const ContactPtr &c);

private:
  ContactPtr caller_, called_;  // guarded by mutex_
};

class Connection : public Entity {
public:
  QString ClassName() const override { return QStringLiteral("Connection"); }
  Connection() = default;
  Connection(const Connection &other);  // the call record is copied too
  Connection &operator=(const Connection &) = delete;
  static ConnectionPtr New() { return std::make_shared<Connection>(); }
  ConnectionPtr copy() const { return std::make_shared<Connection>(*this); }

  ZZ_TEXT(ID)             // the server's connection id (operations go by it)
  ZZ_TEXT(UniqueID)       // stable for the leg's whole life
  ZZ_TEXT(Device)         // short name of the device the leg belongs to
  ZZ_INT(State)           // ConnectionState
  ZZ_INT(Event)           // ConnectionEvent
  ZZ_TEXT(ContactTel)
  ZZ_DATE(Start)
  ZZ_BOOL(CanAnswer)
  ZZ_BOOL(CanDeflect)
  ZZ_BOOL(CanHold)
  ZZ_BOOL(CanUnhold)
  ZZ_BOOL(CanHangup)
  ZZ_BOOL(CanTransfer)
  ZZ_BOOL(CanSendDTMF)
  ZZ_BOOL(CanMakeSecondCall)
  ZZ_BOOL(CanConsult)
  QString StateStr() const;  // StringFromConnectionState(State())

  ConnectionCallPtr mCall() const;
  ContactPtr mContact() const;
  // The leg's fields as last reported: a <Packet> (Type and RequestId of the
  // event) whose children are the Connection element's, so that paths start
  // at the leg's own fields: ReadValueFromNodeAtPath({"Call", "CallerContact", "DisplayTel"}).
  PacketPtr OriginalPacket() const;
  void setmCall(const ConnectionCallPtr &c);
  void setmContact(const ContactPtr &c);
  void setOriginalPacket(const PacketPtr &p);

  void Answer(OutcomeHandler done = {});
  void Hold(OutcomeHandler done = {});
  void Unhold(OutcomeHandler done = {});
  void HangUp(OutcomeHandler done = {});
  void Deflect(const QString &number, OutcomeHandler done = {});
  void Transfer(const QString &number, OutcomeHandler done = {});
  void Consult(const QString &number, OutcomeHandler done = {});
  void SendDigits(const QString &digits, OutcomeHandler done = {});
  // This leg is the held one; other is the consult leg.
  void CompleteConsultTransfer(const ConnectionPtr &other, OutcomeHandler done = {});
  void CancelConsultTransfer(const ConnectionPtr &other, OutcomeHandler done = {});

private:
  ConnectionCallPtr call_;
  ContactPtr contact_;
  PacketPtr packet_;
};

// Whether report, under the UniqueID of held, is of another leg: a server
// that counts its UniqueIDs anew after a restart hands the same key to a new
// call. The same leg seen again after a reconnect keeps its start and its
// direction. When both tell the leg's start, it alone decides; otherwise a
// report that goes the other way, or rings after held was answered, is of
// another leg. A field either leaves out decides nothing.
bool IsAnotherLeg(const Connection &held, bool heldWasAnswered, const Connection &report);

// One leg of a finished or live call in the history.
struct CallConnectionItem {
  QString Direction;
  QString ContactTel;
  ContactPtr mContact;
  int DurationTotal = 0;
};

class CallHistoryObject : public Entity {
public:
  QString ClassName() const override { return QStringLiteral("CallHistoryObject"); }
  static CallHistoryObjectPtr New() { return std::make_shared<CallHistoryObject>(); }

  ZZ_TEXT(ID)
  ZZ_TEXT(Direction)               // "I" or "O"
  ZZ_TEXT(CallerTelephoneNumber)
  ZZ_TEXT(CalledTelephoneNumber)
  ZZ_TEXT(Missed)                  // "True" or "False"
  ZZ_TEXT(Trunk)
  ZZ_INT(DurationTotal)
  ZZ_INT(DurationRinging)
  ZZ_INT(DurationConnected)
  ZZ_INT(DurationHeld)
  ZZ_INT(DurationOther)
  ZZ_DATE(StartDate)

  ContactPtr CallerContact() const;
  ContactPtr CalledContact() const;
  void setCallerContact(const ContactPtr &c);
  void setCalledContact(const ContactPtr &c);
  QList<CallConnectionItem> CallConnections() const;
  void setCallConnections(const QList<CallConnectionItem> &items);

  // A live record follows a running call: UpdateLiveTime refreshes
  // DurationTotal from StartDate and answers true while it is live.
  void LiveCall();
  void EndLiveCall();
  bool isLive() const;
  bool UpdateLiveTime();

private:
  ContactPtr caller_, called_;
  QList<CallConnectionItem> connections_;
  bool live_ = false;
};

class Chat : public Entity {
public:
  QString ClassName() const override { return QStringLiteral("Chat"); }
  static ChatPtr New() { return std::make_shared<Chat>(); }

  ZZ_TEXT(ID)
  ZZ_TEXT(ClassType)      // "MM", "MA", "MC", "MD", "MF", "MN"
  ZZ_TEXT(Body)           // plain text
  ZZ_TEXT(BodyRTF)        // message markup
  ZZ_TEXT(ThreadPhoto)
  ZZ_BOOL(GroupChat)
  ZZ_BOOL(Visible)
  ZZ_TEXT(UserID)
  ZZ_TEXT(ThreadChatID)
  ZZ_TEXT(Title)
  ZZ_DATE(SyncTime)
  ZZ_TEXT(LastMessage)

  UserPtr SourceUser() const;
  UserPtr OtherUser() const;
  void setSourceUser(const UserPtr &u);
  void setOtherUser(const UserPtr &u);

private:
  UserPtr source_, other_;
};

class Message : public Entity {
public:
  QString ClassName() const override { return QStringLiteral("Message"); }
  static MessagePtr New() { return std::make_shared<Message>(); }
  MessagePtr copy() const { return std::make_shared<Message>(*this); }

  ZZ_TEXT(ID)
  ZZ_TEXT(ThreadMessageID)
  ZZ_TEXT(Body)           // message markup
  ZZ_DATE(CreatedDate)
  ZZ_DATE(SentDate)
  ZZ_TEXT(UserCreatedName)
  ZZ_TEXT(UserCreatedShortname)
  ZZ_TEXT(Destination)
};

class Policy : public Entity {
public:
  QString ClassName() const override { return QStringLiteral("Policy"); }
  ZZ_BOOL(Availability)   // the user may set an availability
};
using PolicyPtr = std::shared_ptr<Policy>;

// Branding of the product, handed to the hub at start-up.
struct BrandConfig {
  QString ProductName = QStringLiteral("Orvalle");
  QString CompanyName = QStringLiteral("Orvalle");
  QString LogoResource = QStringLiteral(":/images/Logo.png");
  QString SupportURL;
  static BrandConfig &Shared();
};

// Shared objects travel in QVariant (Entities(), queued signals).
Q_DECLARE_METATYPE(ContactPtr)
Q_DECLARE_METATYPE(ContactList)
Q_DECLARE_METATYPE(DevicePtr)
Q_DECLARE_METATYPE(UserPtr)
Q_DECLARE_METATYPE(ConnectionPtr)
Q_DECLARE_METATYPE(CallHistoryObjectPtr)
Q_DECLARE_METATYPE(QList<CallHistoryObjectPtr>)
Q_DECLARE_METATYPE(ChatPtr)
Q_DECLARE_METATYPE(QList<ChatPtr>)
Q_DECLARE_METATYPE(MessagePtr)
Q_DECLARE_METATYPE(QList<MessagePtr>)
Q_DECLARE_METATYPE(PacketPtr)
