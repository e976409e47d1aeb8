#pragma once
// The session's collections. Each keeps its entities by id, takes delegates
// (the same delivery rules as the hub), hands out snapshots and carries its
// requests to the server; answers come later, on the session's thread, to
// the delegate that asked (or to every delegate where noted) with the
// caller's identifier.
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "ZEZeda/Delegates.h"

class SessionLink;
template <class T>
using EntityMap = QMap<QString, std::shared_ptr<T>>;  // id → entity; stable order

// Shared machinery of a collection's delegate list.
template <class D>
class DelegateList {
public:
  void add(D *d);
  void remove(D *d);           // waits for a delivery to d running on another thread
  template <class F>
  void forEach(F &&f) const;   // f(D*) for each live delegate
  bool contains(D *d) const;

  struct State;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class DeviceCollection {
public:
  explicit DeviceCollection(std::weak_ptr<SessionLink> link);
  void AddDelegate(DevicesMonitorDelegate *d);
  void RemoveDelegate(DevicesMonitorDelegate *d);
  EntityMap<Device> GetCopyOfEntities() const;
  DevicePtr DeviceWithShortname(const QString &shortName) const;
  DevicePtr DeviceWithID(const QString &id) const;
  // True once the first full load from the server is complete.
  bool GetPhase() const;
  int count() const;

  // Applied by the session. Returns the object updated in place (created
  // when new).
  DevicePtr apply(const QVariantMap &fields, bool *changed = nullptr);
  void remove(const QString &id);
  void clear();
  void setPhase(bool complete);
  void notify(const DevicePtr &device, bool isLocal);

private:
  mutable QMutex mutex_;
  std::weak_ptr<SessionLink> link_;
  EntityMap<Device> byId_;
  QHash<QString, QString> idByShortName_;
  bool phase_ = false;
  DelegateList<DevicesMonitorDelegate> delegates_;
};

class UserCollection {
public:
  explicit UserCollection(std::weak_ptr<SessionLink> link);
  void AddDelegate(UsersMonitorDelegate *d);
  void RemoveDelegate(UsersMonitorDelegate *d);
  EntityMap<User> GetCopyOfEntities() const;
  UserPtr UserWithID(const QString &id) const;
  UserPtr UserWithShortname(const QString &shortName) const;

  UserPtr apply(const QVariantMap &fields, bool *changed = nullptr);
  void remove(const QString &id);
  void clear();
  void notify(const UserPtr &user);

private:
  mutable QMutex mutex_;
  std::weak_ptr<SessionLink> link_;
  EntityMap<User> byId_;
  DelegateList<UsersMonitorDelegate> delegates_;
};

class ConnectionCollection {
public:
  explicit ConnectionCollection(std::weak_ptr<SessionLink> link);
  void AddDelegate(ConnectionsMonitorDelegate *d);
  void RemoveDelegate(ConnectionsMonitorDelegate *d);
  // The live connections of the local device, by UniqueID.
  EntityMap<Connection> GetCopyOfEntities() const;
  ConnectionPtr ConnectionWithID(const QString &id) const;
  ConnectionPtr ConnectionWithUniqueID(const QString &uniqueId) const;
  // True while some connection is conferenced, connected, dialling, held,
  // held for transfer or ringing back; false while the only call rings.
  bool CallInProgress() const;

  // Applies a connection packet: updates the leg in place (created when
  // new), marks an unanswered inbound call missed before its end is
  // delivered, drops the leg from the collection when it ended. Returns it.
  ConnectionPtr apply(const PacketPtr &packet, const QVariantMap &fields);
  void clear();  // every leg ends; delegates get ConnectionsCleared
  void notify(const ConnectionPtr &connection);

private:
  mutable QMutex mutex_;
  std::weak_ptr<SessionLink> link_;
  EntityMap<Connection> byUniqueId_;
  DelegateList<ConnectionsMonitorDelegate> delegates_;
};

// Source keys of contact searches.
namespace ContactSources {
inline const QString All = QStringLiteral("All");
inline const QString SharedAddressBook = QStringLiteral("Shared Address Book");
inline const QString SharedAddressBookUUID = QStringLiteral("00000000-0000-0000-0000-000000000000");
}  // namespace ContactSources

// The integrations framework installs this so that contact searches reach
// the integration plug-ins without the telephony framework linking them:
// (search dictionary {"Who", "Advanced", "What", "Where"}, source, uniqueId,
// delegate). Answers go to delegate->HandleReturnedGeneralContacts.
using IntegrationSearchRouter =
    std::function<void(const QVariantMap &, const QString &, const QString &, ContactsReturnedDelegate *)>;
void SetIntegrationSearchRouter(IntegrationSearchRouter router);

class ContactCollection {
public:
  explicit ContactCollection(std::weak_ptr<SessionLink> link);
  void AddDelegate(ContactsReturnedDelegate *d);
  void RemoveDelegate(ContactsReturnedDelegate *d);

  // Searches source "All"/"ALL" (every source), "Shared Address Book" or an
  // integration instance id. The shared address book answers through the
  // server with GenericEvent(contacts, uniqueId); each enabled integration
  // instance answers with HandleReturnedGeneralContacts(contacts, uniqueId,
  // display name, instance id), on a worker thread. Each answer goes to
  // `delegate` only. Contacts from the shared address book carry TYPE
  // "Shared Address Book".
  void SearchInContactsWithSearchString(const QString &term, const QString &source,
                                        const QString &uniqueId, ContactsReturnedDelegate *delegate);
  // The advanced form: {"Who", "Advanced" (0/1), "What", "Where"}.
  void SearchInContactsWithSearchDictionary(const QVariantMap &search, const QString &source,
                                            const QString &uniqueId, ContactsReturnedDelegate *delegate);
  // Shared address book only, by {"Who": number}.
  void SearchInQVBySearchDictionary(const QVariantMap &search, const QString &uniqueId,
                                    ContactsReturnedDelegate *delegate);

  // Used by the session when an answer arrives.
  void deliverSharedAddressBook(const QString &requestId, const ContactList &contacts);
  void forgetDelegate(ContactsReturnedDelegate *d);

  struct Private;
private:
  std::shared_ptr<Private> d;
};

class CallHistoryCollection {
public:
  explicit CallHistoryCollection(std::weak_ptr<SessionLink> link);
  void AddDelegate(CallHistoryReturnedDelegate *d);
  void RemoveDelegate(CallHistoryReturnedDelegate *d);
  // Answers every delegate with CallHistoryCollectionReturnedWithIdentifier.
  void GetCallHistoryForCurrentDeviceWithPageNumber(const QString &page, const QString &rowLimit,
                                                     const QString &identifier);
  void GetCallHistoryDetail(const QString &recordId);

  void deliverPage(const QList<CallHistoryObjectPtr> &records, const QString &identifier);
  void deliverUpdate(const CallHistoryObjectPtr &record);
  void deliverDetail(const CallHistoryObjectPtr &record);
  void clear();

private:
  std::weak_ptr<SessionLink> link_;
  DelegateList<CallHistoryReturnedDelegate> delegates_;
};

class ChatCollection {
public:
  explicit ChatCollection(std::weak_ptr<SessionLink> link);
  void AddDelegate(ChatDelegate *d);
  void RemoveDelegate(ChatDelegate *d);
  void AddMessagesDelegate(MessagesDelegate *d);
  void RemoveMessagesDelegate(MessagesDelegate *d);

  // Chat side: thread id → {"Type": Chat, "Alert": Chat, "Alerts": [Chat],
  // "Thread": [Chat] oldest first}; a snapshot (QVariant holding ChatPtr /
  // QList<ChatPtr>).
  QMap<QString, QVariantMap> Entities() const;
  void GetChatThread(const QString &threadId);
  void GetLastChats(int page);
  void SendMessageToThread(const QString &markup, const QString &threadId);
  void SendTitleToThread(const QString &title, const QString &threadId);
  // Opens (or finds) the one-to-one thread with a user; answered by ChatReceived.
  void NewOrExistingThread(const QString &userId);

  // Message side.
  void SetMessageReceived(const MessagePtr &message);
  void GetListOfMessagesInThread(const QString &threadId, const QString &identifier);
  void SendMessageToRecipient(const QString &recipient, const QString &markup, const QString &threadId);
  void GetBasicListOfHistoricalMessages(const QString &identifier, const QString &page);
  void DeleteMessageThreadWithThreadID(const QString &threadId);
  // Exactly one DestinationConfirmed per request; never blocks.
  void ConfirmMessagingDestination(const QString &destination, const QString &uniqueId);

  // Used by the session.
  void applyChat(const ChatPtr &item);
  void applyThreadPage(const QString &threadId, const QList<ChatPtr> &items);
  void clear();

  struct Private;
private:
  std::shared_ptr<Private> d;
};

Q_DECLARE_METATYPE(ChatPtr)
Q_DECLARE_METATYPE(QList<ChatPtr>)
