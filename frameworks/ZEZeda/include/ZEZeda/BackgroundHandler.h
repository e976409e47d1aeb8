#pragma once
// The process-wide event hub. Components register delegates here and the
// session reports through it.
//
// Delivery rules: a delegate registered twice for the same kind gets each
// event once; once Remove…() has returned, the delegate gets nothing more
// (a delivery running on another thread is waited for, one running on the
// remover's own thread is not). Delegates are not owned.
//
// Threads: LanguageUpdate and IntegrationsChanged reach their delegates on
// the GUI thread (posted); everything else is delivered synchronously on
// the thread that calls (for the session's reports: the session's thread).
//
// The session reports through the Post… methods, once per change, after
// applying it to its collections. Each Post… for devices, users,
// connections, chats, messages and call history reaches the hub's
// delegates of that kind and the delegates of every collection of that
// kind (Collections.h), each delegate once. So a receiver may register with
// the hub, with a collection, or with both: it gets one call either way.
#include <QMutex>
#include <QString>
#include <QVariantList>
#include <memory>

#include "ZEZeda/Delegates.h"

class UserDefaults;
class Session;
class DeviceCollection;
class UserCollection;
class ConnectionCollection;
class CallHistoryCollection;
class ChatCollection;

class BackgroundHandler {
public:
  static BackgroundHandler *SharedHandler();

  // The settings store; the hub does not own it. Until one is set an
  // in-memory store is used.
  void SetUserDefaults(UserDefaults *defaults);
  UserDefaults *GetUserDefaults();
  // The server's policy for the user; until it sends one, availabilities
  // may be set.
  PolicyPtr UserPolicy();
  std::shared_ptr<Session> GetSession();

  void AddBrandingDelegate(BrandConfig *config);
  BrandConfig *Branding();

  // Single-slot registrations (a later one replaces the earlier).
  void SetLogDelegate(LogDelegate *d);
  void SetServerReconnectDelegate(ServerReconnectDelegate *d);
  void AddQVAppDelegate(AppDelegateRelay *d);
  void SplashReg(void *splashController);
  void *SplashController();

  // Multi registrations.
  void AddLanguageDelegate(LanguageDelegate *d);
  void RemoveLanguageDelegate(LanguageDelegate *d);
  void AddServerMonitorDelegate(ServerMonitorDelegate *d);
  void RemoveServerMonitorDelegate(ServerMonitorDelegate *d);
  void AddDevicesMonitorDelegate(DevicesMonitorDelegate *d);
  void RemoveDevicesMonitorDelegate(DevicesMonitorDelegate *d);
  void AddUsersMonitorDelegate(UsersMonitorDelegate *d);
  void RemoveUsersMonitorDelegate(UsersMonitorDelegate *d);
  void AddConnectionsMonitorDelegate(ConnectionsMonitorDelegate *d);
  void RemoveConnectionsMonitorDelegate(ConnectionsMonitorDelegate *d);
  void AddMessageDelegate(MessagesDelegate *d);
  void RemoveMessageDelegate(MessagesDelegate *d);
  void AddChatDelegate(ChatDelegate *d);
  void RemoveChatDelegate(ChatDelegate *d);
  void AddContactsSearchMonitorDelegate(ContactsSearchMonitorDelegate *d);
  void RemoveContactsSearchMonitorDelegate(ContactsSearchMonitorDelegate *d);
  void AddCallHistoryReturnedDelegate(CallHistoryReturnedDelegate *d);
  void RemoveCallHistoryReturnedDelegate(CallHistoryReturnedDelegate *d);
  void AddIntegrationsDelegate(IntegrationsDelegate *d);
  void RemoveIntegrationsDelegate(IntegrationsDelegate *d);
  void AddSleepDelegate(SleepDelegate *d);
  void RemoveSleepDelegate(SleepDelegate *d);
  void AddNetworkDelegate(NetworkDelegate *d);
  void RemoveNetworkDelegate(NetworkDelegate *d);
  void AddPolicyDelegate(PolicyDelegate *d);
  void RemovePolicyDelegate(PolicyDelegate *d);
  void AddCustomContactsDelegate(CustomContactsDelegate *d);
  void RemoveCustomContactsDelegate(CustomContactsDelegate *d);

  // Requests relayed to the registered delegates.
  void ServerReconnect();
  void AddItemToLog(const QString &source, const QString &text);
  QVariantList GetLog();
  void recentCallsUpdate(const QVariantList &recentCalls);
  void CustomContactsRequest(const QStringList &shortNames);
  void SleepEntering();
  void SleepExiting();
  void IntegrationsChanged();     // delivered on the GUI thread
  void LanguageUpdate();          // delivered on the GUI thread
  void Log(const QString &type, const QString &text);  // to the log delegate
  void ContactSearchRequest();    // to contact-search monitors

  // The last server state reported.
  QString CurrentServerState();

  // Reports from the session (and from tests standing in for it).
  void PostServerState(const QString &state);
  void PostDeviceChanged(const DevicePtr &device, bool isLocalDevice);
  void PostUserChanged(const UserPtr &user);
  // A loaded list: one delivery for all its devices (DevicesChanged), then
  // myDeviceChanged when the local device is among them.
  void PostDevicesChanged(const QList<DevicePtr> &devices, bool containsLocalDevice);
  void PostUsersChanged(const QList<UserPtr> &users);
  void PostConnectionChanged(const ConnectionPtr &connection);
  void PostConnectionsCleared();
  void PostMessageReceived(const MessagePtr &message);
  void PostMessagesReturned(const QList<MessagePtr> &messages, const QString &identifier);
  void PostDestinationConfirmed(bool ok, const QString &identifier);
  void PostMessagesCleared();
  void PostChatReceived(const QString &threadId);
  void PostAlertReceived(const QString &threadId);
  void PostCallHistoryReturned(const QList<CallHistoryObjectPtr> &records, const QString &identifier);
  void PostCallHistoryObjectUpdate(const CallHistoryObjectPtr &record);
  void PostCallHistoryDetail(const CallHistoryObjectPtr &record);
  void PostClearCallHistory();
  void PostRefreshCallHistory();
  void PostGeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                         const QString &fromSource, const QString &integrationUUID);
  void PostPolicyUpdated(const PolicyPtr &policy);
  void PostNetwork(bool available);

  // The collections announce themselves so that the reports reach their
  // delegates; a collection detaches in its destructor (waiting for a
  // delivery through it that runs on another thread).
  void attach(DeviceCollection *c);
  void detach(DeviceCollection *c);
  void attach(UserCollection *c);
  void detach(UserCollection *c);
  void attach(ConnectionCollection *c);
  void detach(ConnectionCollection *c);
  void attach(CallHistoryCollection *c);
  void detach(CallHistoryCollection *c);
  void attach(ChatCollection *c);
  void detach(ChatCollection *c);

  struct Private;

private:
  BackgroundHandler();
  ~BackgroundHandler();
  std::unique_ptr<Private> d;
};
