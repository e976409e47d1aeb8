/*
 * Process-wide hub between the code that reports events and the delegates that want to hear them,
 * which also holds a few shared values: settings store, policy, branding, splash pointer and last
 * server state. The Set, Add and Remove functions edit delegate lists, and the relay and Post
 * functions walk them. Reports on devices, users, connections, messages, chats and call history go
 * through deliverUnion, which joins the hub's own list with those of the attached collections; the
 * other reports use the hub's lists alone. One mutex guards the shared values and is released
 * before delegates are called, so they may call back into the hub.
 */
#include "ZEZeda/BackgroundHandler.h"

#include <QMutexLocker>

#include "ChatCollectionPrivate.h"
#include "ZEZeda/Collections.h"
#include "ZEZeda/Session.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

using Lists = QList<std::shared_ptr<DelegateCore>>;

struct BackgroundHandler::Private {
  // Guards defaults, policy, branding, splash and serverState; the delegate lists are used without
  // it. QMutex is not recursive by default, so holding it while calling a delegate that asks for
  // UserPolicy or CurrentServerState would deadlock.
  mutable QMutex mutex;
  // Not owned. Null selects memoryDefaults.
  UserDefaults *defaults = nullptr;
  // Created with the hub, so that GetUserDefaults has something to return before a store is
  // installed. Values written here are not carried over when SetUserDefaults installs another
  // store.
  std::unique_ptr<MemoryUserDefaults> memoryDefaults = std::make_unique<MemoryUserDefaults>();
  // Not null once the constructor has run: PostPolicyUpdated ignores a null replacement.
  PolicyPtr policy;
  // Not owned. Null selects BrandConfig::Shared().
  BrandConfig *branding = nullptr;
  void *splash = nullptr;
  // The last text given to PostServerState, empty until the first one.
  QString serverState;

  // Single slots.
  DelegateList<LogDelegate> log;
  DelegateList<ServerReconnectDelegate> reconnect;
  DelegateList<AppDelegateRelay> app;

  DelegateList<LanguageDelegate> language;
  DelegateList<ServerMonitorDelegate> serverMonitors;
  DelegateList<DevicesMonitorDelegate> devices;
  DelegateList<UsersMonitorDelegate> users;
  DelegateList<ConnectionsMonitorDelegate> connections;
  DelegateList<MessagesDelegate> messages;
  DelegateList<ChatDelegate> chats;
  DelegateList<ContactsSearchMonitorDelegate> contactSearchMonitors;
  DelegateList<CallHistoryReturnedDelegate> callHistory;
  DelegateList<IntegrationsDelegate> integrations;
  DelegateList<SleepDelegate> sleep;
  DelegateList<NetworkDelegate> network;
  DelegateList<PolicyDelegate> policyDelegates;
  DelegateList<CustomContactsDelegate> customContacts;

  // The live collections, pinned while a report goes through them.
  DelegateList<DeviceCollection> deviceCollections;
  DelegateList<UserCollection> userCollections;
  DelegateList<ConnectionCollection> connectionCollections;
  DelegateList<CallHistoryCollection> callHistoryCollections;
  DelegateList<ChatCollection> chatCollections;

  // Delivers f to the union of the hub's list and the lists that `extra`
  // takes from each live collection, each delegate once.
  template <class D, class C, class Extra, class F>
  void deliverUnion(const DelegateList<D> &own, const DelegateList<C> &collections, Extra extra, F f) {
    // Holds shared pointers to the list cores, so each core stays allocated until delivery is
    // over, whatever happens to the list object it was taken from.
    Lists lists{own.state_};
    // These are raw pointers, and a collection may go away between this copy and its turn in the
    // loop, so none may be used before it is pinned.
    const QList<void *> cs = collections.state_->snapshot();
    QList<void *> pinned;
    for (void *c : cs) {
      // A collection that cannot be pinned is skipped without touching its pointer. It is not
      // entered in pinned either, which keeps the unpin calls below matched to successful pins.
      if (!collections.state_->pin(c)) continue;
      pinned.append(c);
      // Reads a member of the collection, so it has to come after the pin.
      lists.append(extra(static_cast<C *>(c)));
    }
    // With a delegate registered at the hub and at two attached collections, lists has three cores
    // naming it, yet f runs for it once. The cores are untyped: the cast from void pointer is
    // right only if each list given by extra holds exactly D pointers, which the compiler does not
    // check.
    DelegateCore::deliverOnce(lists, [&f](void *p) { f(static_cast<D *>(p)); });
    // Released only after the delegates have been called, since a report may lead them back into
    // the collection.
    for (void *c : pinned) collections.state_->unpin(c);
  }

  // For reports that concern the hub's own list alone. Callers pass lambdas that capture their
  // arguments by reference, so f must have finished with them when this returns; work to be done
  // later has to go through MainQueue with its own copies.
  template <class D, class F>
  void deliver(const DelegateList<D> &list, F f) {
    list.forEach(f);
  }

  // The delegate lists of each kind of collection.
  static std::shared_ptr<DelegateCore> of(DeviceCollection *c) { return c->delegates_.state_; }
  // The overloads let a lambda pick the list by collection type. The Post functions wrap them in
  // lambdas because an overloaded name cannot be deduced as a template argument.
  static std::shared_ptr<DelegateCore> of(UserCollection *c) { return c->delegates_.state_; }
  static std::shared_ptr<DelegateCore> of(ConnectionCollection *c) { return c->delegates_.state_; }
  static std::shared_ptr<DelegateCore> of(CallHistoryCollection *c) { return c->delegates_.state_; }
  // A chat collection has two lists, for ChatDelegate and for MessagesDelegate. Both are reached
  // from the same parameter type, so they need separate names, and mixing them up would compile
  // but cast to the wrong delegate type.
  static std::shared_ptr<DelegateCore> chatsOf(ChatCollection *c) { return c->d->chatDelegates.state_; }
  static std::shared_ptr<DelegateCore> messagesOf(ChatCollection *c) { return c->d->messageDelegates.state_; }
};

BackgroundHandler::BackgroundHandler() : d(std::make_unique<Private>()) {
  d->policy = std::make_shared<Policy>();
  // The policy in force until PostPolicyUpdated brings another has availability switched on.
  d->policy->setAvailability(true);
}

// Defined here because unique_ptr needs the complete Private to delete it.
BackgroundHandler::~BackgroundHandler() = default;

// Initialisation of a function's static is thread-safe, so the first call may come from any
// thread.
BackgroundHandler *BackgroundHandler::SharedHandler() {
  // Lives for the process: delegates and sessions may report during exit.
  static BackgroundHandler *const hub = new BackgroundHandler;
  return hub;
}

// ---- store, policy, branding, splash ----

void BackgroundHandler::SetUserDefaults(UserDefaults *defaults) {
  QMutexLocker lock(&d->mutex);
  // The caller keeps ownership and must keep the store alive while it is installed. Null goes back
  // to the in-memory store.
  d->defaults = defaults;
}

// The lock covers only the choice of store. The pointer is used after it is released, so a store
// handed out earlier may still be in use after SetUserDefaults has replaced it.
UserDefaults *BackgroundHandler::GetUserDefaults() {
  QMutexLocker lock(&d->mutex);
  return d->defaults ? d->defaults : d->memoryDefaults.get();
}

// Returns a shared pointer copied under the lock, so the caller's policy outlives a replacement;
// ask again after PolicyUpdated to get the new one.
PolicyPtr BackgroundHandler::UserPolicy() {
  QMutexLocker lock(&d->mutex);
  return d->policy;
}

// More than a getter: it creates the session when there is none yet.
std::shared_ptr<Session> BackgroundHandler::GetSession() { return Session::SharedSession(); }

// One slot in spite of the name: a second call replaces the first, and null restores the shared
// configuration.
void BackgroundHandler::AddBrandingDelegate(BrandConfig *config) {
  QMutexLocker lock(&d->mutex);
  d->branding = config;
}

BrandConfig *BackgroundHandler::Branding() {
  QMutexLocker lock(&d->mutex);
  return d->branding ? d->branding : &BrandConfig::Shared();
}

// The pointer is only kept and handed back; the hub neither uses nor deletes it.
void BackgroundHandler::SplashReg(void *splashController) {
  QMutexLocker lock(&d->mutex);
  d->splash = splashController;
}

void *BackgroundHandler::SplashController() {
  QMutexLocker lock(&d->mutex);
  return d->splash;
}

// ---- registrations ----

void BackgroundHandler::SetLogDelegate(LogDelegate *x) { d->log.state_->replace(x); }
void BackgroundHandler::SetServerReconnectDelegate(ServerReconnectDelegate *x) { d->reconnect.state_->replace(x); }
// Replaces the previous relay, unlike the other Add functions for delegates, which add to a list.
// GetLog depends on there being a single relay to answer.
void BackgroundHandler::AddQVAppDelegate(AppDelegateRelay *x) { d->app.state_->replace(x); }

void BackgroundHandler::AddLanguageDelegate(LanguageDelegate *x) { d->language.add(x); }
void BackgroundHandler::RemoveLanguageDelegate(LanguageDelegate *x) { d->language.remove(x); }
void BackgroundHandler::AddServerMonitorDelegate(ServerMonitorDelegate *x) { d->serverMonitors.add(x); }
void BackgroundHandler::RemoveServerMonitorDelegate(ServerMonitorDelegate *x) { d->serverMonitors.remove(x); }
void BackgroundHandler::AddDevicesMonitorDelegate(DevicesMonitorDelegate *x) { d->devices.add(x); }
void BackgroundHandler::RemoveDevicesMonitorDelegate(DevicesMonitorDelegate *x) { d->devices.remove(x); }
void BackgroundHandler::AddUsersMonitorDelegate(UsersMonitorDelegate *x) { d->users.add(x); }
void BackgroundHandler::RemoveUsersMonitorDelegate(UsersMonitorDelegate *x) { d->users.remove(x); }
void BackgroundHandler::AddConnectionsMonitorDelegate(ConnectionsMonitorDelegate *x) { d->connections.add(x); }
void BackgroundHandler::RemoveConnectionsMonitorDelegate(ConnectionsMonitorDelegate *x) { d->connections.remove(x); }
void BackgroundHandler::AddMessageDelegate(MessagesDelegate *x) { d->messages.add(x); }
void BackgroundHandler::RemoveMessageDelegate(MessagesDelegate *x) { d->messages.remove(x); }
void BackgroundHandler::AddChatDelegate(ChatDelegate *x) { d->chats.add(x); }
void BackgroundHandler::RemoveChatDelegate(ChatDelegate *x) { d->chats.remove(x); }
void BackgroundHandler::AddContactsSearchMonitorDelegate(ContactsSearchMonitorDelegate *x) {
  d->contactSearchMonitors.add(x);
}
void BackgroundHandler::RemoveContactsSearchMonitorDelegate(ContactsSearchMonitorDelegate *x) {
  d->contactSearchMonitors.remove(x);
}
void BackgroundHandler::AddCallHistoryReturnedDelegate(CallHistoryReturnedDelegate *x) { d->callHistory.add(x); }
void BackgroundHandler::RemoveCallHistoryReturnedDelegate(CallHistoryReturnedDelegate *x) {
  d->callHistory.remove(x);
}
void BackgroundHandler::AddIntegrationsDelegate(IntegrationsDelegate *x) { d->integrations.add(x); }
void BackgroundHandler::RemoveIntegrationsDelegate(IntegrationsDelegate *x) { d->integrations.remove(x); }
void BackgroundHandler::AddSleepDelegate(SleepDelegate *x) { d->sleep.add(x); }
void BackgroundHandler::RemoveSleepDelegate(SleepDelegate *x) { d->sleep.remove(x); }
void BackgroundHandler::AddNetworkDelegate(NetworkDelegate *x) { d->network.add(x); }
void BackgroundHandler::RemoveNetworkDelegate(NetworkDelegate *x) { d->network.remove(x); }
void BackgroundHandler::AddPolicyDelegate(PolicyDelegate *x) { d->policyDelegates.add(x); }
void BackgroundHandler::RemovePolicyDelegate(PolicyDelegate *x) { d->policyDelegates.remove(x); }
void BackgroundHandler::AddCustomContactsDelegate(CustomContactsDelegate *x) { d->customContacts.add(x); }
void BackgroundHandler::RemoveCustomContactsDelegate(CustomContactsDelegate *x) { d->customContacts.remove(x); }

// While attached, a collection has its own delegates included in the matching reports. Several of
// a kind may be attached at once, and a report then reaches the delegates of all of them, because
// the Post functions are not told which collection it came from.
void BackgroundHandler::attach(DeviceCollection *c) { d->deviceCollections.add(c); }
void BackgroundHandler::detach(DeviceCollection *c) { d->deviceCollections.remove(c); }
void BackgroundHandler::attach(UserCollection *c) { d->userCollections.add(c); }
void BackgroundHandler::detach(UserCollection *c) { d->userCollections.remove(c); }
void BackgroundHandler::attach(ConnectionCollection *c) { d->connectionCollections.add(c); }
void BackgroundHandler::detach(ConnectionCollection *c) { d->connectionCollections.remove(c); }
void BackgroundHandler::attach(CallHistoryCollection *c) { d->callHistoryCollections.add(c); }
void BackgroundHandler::detach(CallHistoryCollection *c) { d->callHistoryCollections.remove(c); }
void BackgroundHandler::attach(ChatCollection *c) { d->chatCollections.add(c); }
void BackgroundHandler::detach(ChatCollection *c) { d->chatCollections.remove(c); }

// ---- relays ----

void BackgroundHandler::ServerReconnect() {
  d->deliver(d->reconnect, [](ServerReconnectDelegate *x) { x->ServerReconnect(); });
}

// Goes to the application relay, whereas Log below goes to the log delegate; the two are separate
// slots.
void BackgroundHandler::AddItemToLog(const QString &source, const QString &text) {
  d->deliver(d->app, [&](AppDelegateRelay *x) { x->AddItemToLog(source, text); });
}

// Returns an empty list when no relay is set, as the lambda then never runs.
QVariantList BackgroundHandler::GetLog() {
  QVariantList out;
  d->deliver(d->app, [&](AppDelegateRelay *x) { out = x->GetLog(); });
  return out;
}

void BackgroundHandler::recentCallsUpdate(const QVariantList &recentCalls) {
  d->deliver(d->app, [&](AppDelegateRelay *x) { x->recentCallsUpdate(recentCalls); });
}

void BackgroundHandler::CustomContactsRequest(const QStringList &shortNames) {
  d->deliver(d->customContacts, [&](CustomContactsDelegate *x) { x->CustomContactsRequest(shortNames); });
}

void BackgroundHandler::SleepEntering() {
  d->deliver(d->sleep, [](SleepDelegate *x) { x->SleepEntering(); });
}

void BackgroundHandler::SleepExiting() {
  d->deliver(d->sleep, [](SleepDelegate *x) { x->SleepExiting(); });
}

void BackgroundHandler::IntegrationsChanged() {
  Private *p = d.get();
  // Posted, so the caller returns before the delegates hear of it. The list is read when the task
  // runs: a delegate removed in the meantime is not called, one added is. Capturing the bare
  // pointer relies on the shared hub never being destroyed.
  MainQueue::post([p] { p->deliver(p->integrations, [](IntegrationsDelegate *x) { x->IntegrationsChanged(); }); });
}

void BackgroundHandler::LanguageUpdate() {
  Private *p = d.get();
  // Deferred to the main queue in the same way as IntegrationsChanged.
  MainQueue::post([p] { p->deliver(p->language, [](LanguageDelegate *x) { x->LanguageUpdate(); }); });
}

void BackgroundHandler::Log(const QString &type, const QString &text) {
  d->deliver(d->log, [&](LogDelegate *x) { x->QVLogToHandler(type, text); });
}

void BackgroundHandler::ContactSearchRequest() {
  d->deliver(d->contactSearchMonitors, [](ContactsSearchMonitorDelegate *x) { x->ContactSearchRequest(); });
}

// Lets a monitor that registers late learn the state, since adding a delegate does not replay it.
QString BackgroundHandler::CurrentServerState() {
  QMutexLocker lock(&d->mutex);
  return d->serverState;
}

// ---- reports ----

void BackgroundHandler::PostServerState(const QString &state) {
  {
    // Stored before delivery, so a monitor asking CurrentServerState from its callback does not
    // get the previous state. The block ends the lock first, because that call takes the same
    // mutex.
    QMutexLocker lock(&d->mutex);
    d->serverState = state;
  }
  d->deliver(d->serverMonitors, [&](ServerMonitorDelegate *x) { x->ServerState(state); });
}

void BackgroundHandler::PostDeviceChanged(const DevicePtr &device, bool isLocalDevice) {
  d->deliverUnion(d->devices, d->deviceCollections,
                  [](DeviceCollection *c) { return Private::of(c); },
                  [&](DevicesMonitorDelegate *x) {
                    x->DeviceChanged(device);
                    // Comes after DeviceChanged for the same delegate, which therefore hears two
                    // calls for one change of the local device.
                    if (isLocalDevice) x->myDeviceChanged();
                  });
}

void BackgroundHandler::PostUserChanged(const UserPtr &user) {
  d->deliverUnion(d->users, d->userCollections,
                  [](UserCollection *c) { return Private::of(c); },
                  [&](UsersMonitorDelegate *x) { x->UserChanged(user); });
}

void BackgroundHandler::PostDevicesChanged(const QList<DevicePtr> &devices, bool containsLocalDevice) {
  // Nothing is sent for an empty batch, not even myDeviceChanged when containsLocalDevice is true.
  if (devices.isEmpty()) return;
  d->deliverUnion(d->devices, d->deviceCollections,
                  [](DeviceCollection *c) { return Private::of(c); },
                  [&](DevicesMonitorDelegate *x) {
                    // One call for the whole batch: 40 changed devices with the local one among
                    // them give each delegate one DevicesChanged and one myDeviceChanged from
                    // here.
                    x->DevicesChanged(devices);
                    if (containsLocalDevice) x->myDeviceChanged();
                  });
}

void BackgroundHandler::PostUsersChanged(const QList<UserPtr> &users) {
  if (users.isEmpty()) return;
  d->deliverUnion(d->users, d->userCollections,
                  [](UserCollection *c) { return Private::of(c); },
                  [&](UsersMonitorDelegate *x) { x->UsersChanged(users); });
}

void BackgroundHandler::PostConnectionChanged(const ConnectionPtr &connection) {
  d->deliverUnion(d->connections, d->connectionCollections,
                  [](ConnectionCollection *c) { return Private::of(c); },
                  [&](ConnectionsMonitorDelegate *x) { x->ConnectionChanged(connection); });
}

void BackgroundHandler::PostConnectionsCleared() {
  // The report does not say whose connections were cleared. Session::ReplacingSharedSession tells
  // a receiver whether it belongs to a restart.
  d->deliverUnion(d->connections, d->connectionCollections,
                  [](ConnectionCollection *c) { return Private::of(c); },
                  [](ConnectionsMonitorDelegate *x) { x->ConnectionsCleared(); });
}


void BackgroundHandler::PostMessageReceived(const MessagePtr &message) {
  d->deliverUnion(d->messages, d->chatCollections, Private::messagesOf,
                  [&](MessagesDelegate *x) { x->MessageReceived(message); });
}

// An empty result is reported too, unlike an empty device or user batch, so a request that found
// nothing still gets its identifier back.
void BackgroundHandler::PostMessagesReturned(const QList<MessagePtr> &messages, const QString &identifier) {
  d->deliverUnion(d->messages, d->chatCollections, Private::messagesOf,
                  [&](MessagesDelegate *x) { x->MessagesReturned(messages, identifier); });
}

void BackgroundHandler::PostDestinationConfirmed(bool ok, const QString &identifier) {
  d->deliverUnion(d->messages, d->chatCollections, Private::messagesOf,
                  [&](MessagesDelegate *x) { x->DestinationConfirmed(ok, identifier); });
}

void BackgroundHandler::PostMessagesCleared() {
  d->deliverUnion(d->messages, d->chatCollections, Private::messagesOf,
                  [](MessagesDelegate *x) { x->MessagesCleared(); });
}

void BackgroundHandler::PostChatReceived(const QString &threadId) {
  d->deliverUnion(d->chats, d->chatCollections, Private::chatsOf, [&](ChatDelegate *x) { x->ChatReceived(threadId); });
}

void BackgroundHandler::PostAlertReceived(const QString &threadId) {
  d->deliverUnion(d->chats, d->chatCollections, Private::chatsOf,
                  [&](ChatDelegate *x) { x->AlertReceived(threadId); });
}


// Every registered delegate receives the result, whoever asked for it; the identifier is what lets
// a receiver recognise its own request.
void BackgroundHandler::PostCallHistoryReturned(const QList<CallHistoryObjectPtr> &records,
                                                const QString &identifier) {
  d->deliverUnion(d->callHistory, d->callHistoryCollections, [](CallHistoryCollection *c) { return Private::of(c); },
                  [&](CallHistoryReturnedDelegate *x) { x->CallHistoryCollectionReturnedWithIdentifier(records, identifier); });
}

void BackgroundHandler::PostCallHistoryObjectUpdate(const CallHistoryObjectPtr &record) {
  d->deliverUnion(d->callHistory, d->callHistoryCollections, [](CallHistoryCollection *c) { return Private::of(c); },
                  [&](CallHistoryReturnedDelegate *x) { x->CallHistoryObjectUpdate(record); });
}

void BackgroundHandler::PostCallHistoryDetail(const CallHistoryObjectPtr &record) {
  d->deliverUnion(d->callHistory, d->callHistoryCollections, [](CallHistoryCollection *c) { return Private::of(c); },
                  [&](CallHistoryReturnedDelegate *x) { x->CallHistoryDetail(record); });
}

void BackgroundHandler::PostClearCallHistory() {
  d->deliverUnion(d->callHistory, d->callHistoryCollections, [](CallHistoryCollection *c) { return Private::of(c); },
                  [](CallHistoryReturnedDelegate *x) { x->ClearCallHistory(); });
}

void BackgroundHandler::PostRefreshCallHistory() {
  d->deliverUnion(d->callHistory, d->callHistoryCollections, [](CallHistoryCollection *c) { return Private::of(c); },
                  [](CallHistoryReturnedDelegate *x) { x->RefreshCallHistory(); });
}

void BackgroundHandler::PostGeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                                          const QString &fromSource,
                                                          const QString &integrationUUID) {
  // Uses the hub's list only: contact collections have no attach here, so delegates registered
  // elsewhere are not reached.
  d->deliver(d->contactSearchMonitors, [&](ContactsSearchMonitorDelegate *x) {
    x->GeneralSearchContactsReturned(contacts, identifier, fromSource, integrationUUID);
  });
}

void BackgroundHandler::PostPolicyUpdated(const PolicyPtr &policy) {
  {
    QMutexLocker lock(&d->mutex);
    // Null keeps the current policy, but the delegates are still notified.
    if (policy) d->policy = policy;
  }
  // The callback carries no policy; receivers fetch it with UserPolicy, which needs the mutex
  // released above.
  d->deliver(d->policyDelegates, [](PolicyDelegate *x) { x->PolicyUpdated(); });
}

void BackgroundHandler::PostNetwork(bool available) {
  d->deliver(d->network, [available](NetworkDelegate *x) {
    // The flag only selects the callback and is not stored, so a delegate added later hears
    // nothing until the next report.
    if (available)
      x->NetworkAvailable();
    else
      x->NetworkUnAvailable();
  });
}
