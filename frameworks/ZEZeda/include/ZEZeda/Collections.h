#pragma once
// The session's collections. Each keeps its entities by id, takes delegates
// (the same delivery rules as the hub), hands out snapshots and carries its
// requests to the server; answers come later, on the session's thread, to
// the delegate that asked (or to every delegate where noted) with the
// caller's identifier.
//
// How changes reach delegates (the session follows this):
// - apply(), remove(), setPhase(), applyChat(), applyThreadPage() only
//   change the collection; they deliver nothing.
// - The session then reports the change once through the hub's Post…
//   (BackgroundHandler.h). The hub delivers it to its own delegates of that
//   kind and to the delegates of every collection of that kind, each
//   delegate once: a delegate registered with the hub and with a collection
//   (or with the collections of an old and a new session) gets one call.
//   Collection registrations therefore outlive a session reset.
// - ConnectionCollection::clear() reports ConnectionsCleared itself (through
//   the hub); the collections' own requests (searches, pages, threads,
//   messages) report their answers themselves.
// - notify() reaches this collection's delegates only; the session does not
//   need it.
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "ZEZeda/DelegateList.h"
#include "ZEZeda/Delegates.h"
#include "ZEZeda/RequestOutcome.h"

class SessionLink;
class PacketScan;  // the session's reader
template <class T>
using EntityMap = QMap<QString, std::shared_ptr<T>>;  // id → entity; stable order

class DeviceCollection {
public:
  explicit DeviceCollection(std::weak_ptr<SessionLink> link);
  ~DeviceCollection();
  DeviceCollection(const DeviceCollection &) = delete;
  DeviceCollection &operator=(const DeviceCollection &) = delete;
  void AddDelegate(DevicesMonitorDelegate *d);
  void RemoveDelegate(DevicesMonitorDelegate *d);
  EntityMap<Device> GetCopyOfEntities() const;
  // The same entities in the same order, as a list (shared, not copied:
  // made again only when a device comes or goes).
  QList<DevicePtr> GetEntitiesInOrder() const;
  DevicePtr DeviceWithShortname(const QString &shortName) const;
  DevicePtr DeviceWithID(const QString &id) const;
  // True while the collection holds this very object.
  bool Holds(const Device *device) const;
  // True once the first full load from the server is complete.
  bool GetPhase() const;
  int count() const;

  // Applied by the session. Returns the object updated in place (created
  // when new).
  // fields: the Device element's children (ID always).
  DevicePtr apply(const QVariantMap &fields, bool *changed = nullptr);
  // The same from the Device element itself (what a snapshot carries).
  DevicePtr apply(const PacketNode &device, bool *changed = nullptr);
  // The same from a Device element read by the session (PacketScan.h).
  DevicePtr apply(const PacketScan &scan, qsizetype element, bool *changed = nullptr);
  // Every Device child of a list element read by the session, under one
  // lock. The devices that changed are appended to *changed; *local is set
  // when one of them has the short name localShortName. A Device element
  // for which skip answers true is passed over.
  void applyList(const PacketScan &scan, qsizetype list, const QString &localShortName, QList<DevicePtr> *changed,
                 bool *local, const std::function<bool(qsizetype element)> &skip = {});
  void remove(const QString &id);
  void clear();
  void setPhase(bool complete);
  void notify(const DevicePtr &device, bool isLocal);
  // A reconnect's snapshot: between the two, apply() marks what the server
  // still has; endResync() drops the rest (objects that stay are the same
  // objects as before) and returns the dropped ids.
  void beginResync();
  QStringList endResync();

private:
  friend class BackgroundHandler;
  // The device under id, made when new, updated by merge (true when it
  // changed anything; it may narrow *mask, a bit per slot that changed).
  using Merge = std::function<bool(Device &, quint32 *mask)>;
  DevicePtr applyWith(const QString &id, const Merge &merge, bool *changed);
  // The same with mutex_ held; *shortName gets the device's short name.
  DevicePtr applyLocked(const QString &id, const Merge &merge, bool *changed, QString *shortName);
  // Another device than except that carries shortName, or an empty id.
  QString otherHolderLocked(const QString &shortName, const QString &except);
  // The short-name index made again from the devices themselves.
  void rebuildShortNamesLocked();
  mutable QMutex mutex_;
  std::weak_ptr<SessionLink> link_;
  EntityMap<Device> byId_;
  mutable QList<DevicePtr> ordered_;
  mutable bool orderedValid_ = false;
  // Every device held, with the resync round in which it was last applied.
  QHash<const Device *, quint32> held_;
  // A short name to the device that carries it. When two carry one for a
  // while (a renumbering), the one that had it first keeps it until it lets
  // it go: the local device stays the one the login found.
  QHash<QString, QString> idByShortName_;
  // Short names that more than one device has carried at once: only for
  // these is another holder looked for when the holder lets one go.
  QSet<QString> sharedShortNames_;
  bool phase_ = false;
  bool resyncing_ = false;
  quint32 round_ = 0;
  DelegateList<DevicesMonitorDelegate> delegates_;
};

class UserCollection {
public:
  explicit UserCollection(std::weak_ptr<SessionLink> link);
  ~UserCollection();
  UserCollection(const UserCollection &) = delete;
  UserCollection &operator=(const UserCollection &) = delete;
  void AddDelegate(UsersMonitorDelegate *d);
  void RemoveDelegate(UsersMonitorDelegate *d);
  EntityMap<User> GetCopyOfEntities() const;
  QList<UserPtr> GetEntitiesInOrder() const;  // as for devices
  UserPtr UserWithID(const QString &id) const;
  bool Holds(const User *user) const;  // as for devices
  UserPtr UserWithShortname(const QString &shortName) const;

  UserPtr apply(const QVariantMap &fields, bool *changed = nullptr);
  UserPtr apply(const PacketNode &user, bool *changed = nullptr);
  UserPtr apply(const PacketScan &scan, qsizetype element, bool *changed = nullptr);
  // Every User child of a list element, as for devices.
  void applyList(const PacketScan &scan, qsizetype list, QList<UserPtr> *changed);
  void remove(const QString &id);
  void clear();
  void notify(const UserPtr &user);
  void beginResync();
  QStringList endResync();

private:
  friend class BackgroundHandler;
  UserPtr applyWith(const QString &id, const std::function<bool(User &)> &merge, bool *changed);
  UserPtr applyLocked(const QString &id, const std::function<bool(User &)> &merge, bool *changed);
  mutable QMutex mutex_;
  std::weak_ptr<SessionLink> link_;
  EntityMap<User> byId_;
  mutable QList<UserPtr> ordered_;
  mutable bool orderedValid_ = false;
  QHash<const User *, quint32> held_;  // as for devices
  bool resyncing_ = false;
  quint32 round_ = 0;
  DelegateList<UsersMonitorDelegate> delegates_;
};

class ConnectionCollection {
public:
  explicit ConnectionCollection(std::weak_ptr<SessionLink> link);
  ~ConnectionCollection();
  ConnectionCollection(const ConnectionCollection &) = delete;
  ConnectionCollection &operator=(const ConnectionCollection &) = delete;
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
  // delivered (unless the ending packet's Call carries Missed itself, which
  // then holds: a deflected call is not missed), drops the leg from the
  // collection when it ended. Returns it.
  // fields: the Connection element as PacketNode::toMap() gives it (Call,
  // Contact and the call's CallerContact/CalledContact as nested maps);
  // empty: taken from the packet's Connection element.
  // A report of another leg under a UniqueID still held (IsAnotherLeg: a
  // key handed out again) ends the held leg first, as an end the sweep of a
  // resync would make, and hands it back through replaced; the report then
  // makes a new leg.
  ConnectionPtr apply(const PacketPtr &packet, const QVariantMap &fields, ConnectionPtr *replaced = nullptr);
  void clear();  // every leg ends; delegates get ConnectionsCleared
  void notify(const ConnectionPtr &connection);
  // A reconnect's snapshot: legs the server no longer has are dropped by
  // endResync() and returned (the session reports each as ended).
  void beginResync();
  QList<ConnectionPtr> endResync();

private:
  friend class BackgroundHandler;
  mutable QMutex mutex_;
  std::weak_ptr<SessionLink> link_;
  EntityMap<Connection> byUniqueId_;
  QSet<QString> answered_;  // legs that were ever connected
  bool resyncing_ = false;
  QSet<QString> seen_;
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
// The asker of search uniqueId has replaced it (or gone): the integrations
// stop what they still run or hold queued for it, and answer nothing more.
using IntegrationSearchCanceller = std::function<void(const QString &)>;
void SetIntegrationSearchCanceller(IntegrationSearchCanceller canceller);
void CancelIntegrationSearch(const QString &uniqueId);

class ContactCollection {
public:
  explicit ContactCollection(std::weak_ptr<SessionLink> link);
  ~ContactCollection();
  ContactCollection(const ContactCollection &) = delete;
  ContactCollection &operator=(const ContactCollection &) = delete;
  void AddDelegate(ContactsReturnedDelegate *d);
  void RemoveDelegate(ContactsReturnedDelegate *d);

  // Searches source "All"/"ALL" (every source), "Shared Address Book" or an
  // integration instance id. The shared address book answers through the
  // server with GenericEvent(contacts, uniqueId); each enabled integration
  // instance answers with HandleReturnedGeneralContacts(contacts, uniqueId,
  // display name, instance id), on a worker thread. Each answer goes to
  // `delegate` only (the hub's contact-search monitors are not told).
  // Contacts from the shared address book carry TYPE "Shared Address Book"
  // and INTERNALIntegrationUUID "00000000-0000-0000-0000-000000000000"; a
  // failed search answers an empty list. A delegate removed with
  // RemoveDelegate or forgetDelegate gets no late answer.
  void SearchInContactsWithSearchString(const QString &term, const QString &source,
                                        const QString &uniqueId, ContactsReturnedDelegate *delegate);
  // The advanced form: {"Who", "Advanced" (0/1), "What", "Where"}.
  void SearchInContactsWithSearchDictionary(const QVariantMap &search, const QString &source,
                                            const QString &uniqueId, ContactsReturnedDelegate *delegate);
  // Shared address book only, by {"Who": number}.
  void SearchInQVBySearchDictionary(const QVariantMap &search, const QString &uniqueId,
                                    ContactsReturnedDelegate *delegate);

  // The answer to a ContactSearch request (the collection's own answer
  // callback calls it; a second delivery for the same request is ignored).
  void deliverSharedAddressBook(const QString &requestId, const ContactList &contacts);
  void forgetDelegate(ContactsReturnedDelegate *d);
  // The server's word that the shared address book changed (ContactsUpdate)
  // or that shown results are void (ClearContacts); to the delegates added
  // with AddDelegate.
  void notifyContactsChanged(bool cleared);

  struct Private;
private:
  std::shared_ptr<Private> d;
};

class CallHistoryCollection {
public:
  explicit CallHistoryCollection(std::weak_ptr<SessionLink> link);
  ~CallHistoryCollection();
  CallHistoryCollection(const CallHistoryCollection &) = delete;
  CallHistoryCollection &operator=(const CallHistoryCollection &) = delete;
  void AddDelegate(CallHistoryReturnedDelegate *d);
  void RemoveDelegate(CallHistoryReturnedDelegate *d);
  // Answers every delegate with CallHistoryCollectionReturnedWithIdentifier.
  void GetCallHistoryForCurrentDeviceWithPageNumber(const QString &page, const QString &rowLimit,
                                                     const QString &identifier);
  void GetCallHistoryDetail(const QString &recordId);

  // Each reaches every call-history delegate (the hub's and every
  // collection's, once each). The collection's own requests call them.
  void deliverPage(const QList<CallHistoryObjectPtr> &records, const QString &identifier);
  void deliverUpdate(const CallHistoryObjectPtr &record);
  void deliverDetail(const CallHistoryObjectPtr &record);
  void clear();  // delegates get ClearCallHistory

private:
  friend class BackgroundHandler;
  std::weak_ptr<SessionLink> link_;
  DelegateList<CallHistoryReturnedDelegate> delegates_;
};

class ChatCollection {
public:
  explicit ChatCollection(std::weak_ptr<SessionLink> link);
  ~ChatCollection();
  ChatCollection(const ChatCollection &) = delete;
  ChatCollection &operator=(const ChatCollection &) = delete;
  void AddDelegate(ChatDelegate *d);
  void RemoveDelegate(ChatDelegate *d);
  void AddMessagesDelegate(MessagesDelegate *d);
  void RemoveMessagesDelegate(MessagesDelegate *d);

  // Chat side: thread id → {"Type": Chat (the thread), "Alert": Chat (its
  // latest alert), "Alerts": [Chat], "Thread": [Chat] (its messages "MM",
  // administrator changes "MA" and notices "MN", oldest first)}; a snapshot
  // (QVariant holding ChatPtr / QList<ChatPtr>); a thread opened with
  // NewOrExistingThread also holds "OtherUserID", the user asked for.
  // Answers: a thread → ChatReceived(thread id); a page of threads →
  // AlertReceived("*").
  QMap<QString, QVariantMap> Entities() const;
  // Appends a sent message to the thread's "Thread" list; dropped when the
  // collection holds no such thread. An echo whose ID starts "local-" gives
  // way to the server's copy (same UserID and BodyRTF) when that arrives.
  void AppendLocalEcho(const QString &threadId, const ChatPtr &echo);
  // Takes back an echo whose line the server did not take (by the echo's ID).
  void RemoveLocalEcho(const QString &threadId, const QString &echoId);
  void GetChatThread(const QString &threadId);
  void GetLastChats(int page);
  // done, when given, hears whether the server took the line (RequestOutcome).
  void SendMessageToThread(const QString &markup, const QString &threadId, OutcomeHandler done = {});
  void SendTitleToThread(const QString &title, const QString &threadId, OutcomeHandler done = {});
  // Opens (or finds) the one-to-one thread with a user; answered by ChatReceived.
  void NewOrExistingThread(const QString &userId);
  // True once for a thread that NewOrExistingThread brought: its window is
  // to open (the chat window handler asks on ChatReceived).
  bool TakeOpenRequest(const QString &threadId);

  // Message side. Answers reach every messages delegate (the hub's and the
  // collections'): MessagesReturned with the identifier (empty on failure).
  // Marks a received message as received on the server (by its ID).
  void SetMessageReceived(const MessagePtr &message);
  void GetListOfMessagesInThread(const QString &threadId, const QString &identifier);
  void SendMessageToRecipient(const QString &recipient, const QString &markup, const QString &threadId,
                              OutcomeHandler done = {});
  void GetBasicListOfHistoricalMessages(const QString &identifier, const QString &page);
  void DeleteMessageThreadWithThreadID(const QString &threadId);
  // Exactly one DestinationConfirmed per request; never blocks.
  void ConfirmMessagingDestination(const QString &destination, const QString &uniqueId);

  // Used by the session (they deliver nothing; see the top of this file).
  // An item's thread is its ThreadChatID; "MM" items are messages, the
  // other kinds alerts.
  void applyChat(const ChatPtr &item);
  // An AlertEvent: the thread's latest alert whatever its kind; a chat
  // message ("MM") also joins the thread's messages.
  void applyAlert(const ChatPtr &item);
  void applyThreadPage(const QString &threadId, const QList<ChatPtr> &items);
  void clear();

  struct Private;
private:
  friend class BackgroundHandler;
  std::shared_ptr<Private> d;
};
