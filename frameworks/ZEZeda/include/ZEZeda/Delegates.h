#pragma once
// Callback interfaces of the telephony framework. Every callback has an
// empty default, so a receiver implements only what it needs. Callbacks
// arrive on the framework's threads (never the GUI thread unless a comment
// says so): a receiver guards its own state and moves window work to the
// GUI thread (MainQueue::post).
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "ZEZeda/Model.h"

class DevicesMonitorDelegate {
public:
  virtual ~DevicesMonitorDelegate() = default;
  virtual void DeviceChanged(const DevicePtr &device) {}
  virtual void myDeviceChanged() {}  // the local device changed
  // The changed devices of a loaded list, in one call; by default each is
  // reported as DeviceChanged.
  virtual void DevicesChanged(const QList<DevicePtr> &devices) {
    for (const DevicePtr &d : devices) DeviceChanged(d);
  }
};

class UsersMonitorDelegate {
public:
  virtual ~UsersMonitorDelegate() = default;
  virtual void UserChanged(const UserPtr &user) {}
  // The changed users of a loaded list, in one call.
  virtual void UsersChanged(const QList<UserPtr> &users) {
    for (const UserPtr &u : users) UserChanged(u);
  }
};

class ConnectionsMonitorDelegate {
public:
  virtual ~ConnectionsMonitorDelegate() = default;
  virtual void ConnectionChanged(const ConnectionPtr &connection) {}
  virtual void ConnectionsCleared() {}
};

// Results of contact searches. identifier is the one the search was
// started with.
class ContactsReturnedDelegate {
public:
  virtual ~ContactsReturnedDelegate() = default;
  // Shared address book (GenericEvent:Identifier:, GenericEvent:).
  virtual void GenericEvent(const ContactList &contacts, const QString &identifier) {}
  virtual void GenericEvent(const ContactList &contacts) {}
  // A shared address book search that could not be made (no session, or not
  // logged in) or got no answer. Whoever does not tell that from a search
  // that found nobody takes it as an empty answer.
  virtual void SearchNotMade(const QString &identifier) {
    GenericEvent(ContactList(), identifier);
    GenericEvent(ContactList());
  }
  // One integration instance (HandleReturnedGeneralContacts:Identifier:Source:AndIntegrationUUID:).
  virtual void HandleReturnedGeneralContacts(const ContactList &contacts, const QString &identifier,
                                             const QString &source, const QString &integrationUUID) {}
  // One integration instance's search that failed, or ended before all of
  // it was asked: contacts holds what it found (often nothing), reason why,
  // an English phrase of the phrase table. Whoever does not tell it from a
  // finished search takes it as one.
  virtual void HandleFailedGeneralSearch(const ContactList &contacts, const QString &identifier, const QString &source,
                                         const QString &integrationUUID, const QString &reason) {
    HandleReturnedGeneralContacts(contacts, identifier, source, integrationUUID);
  }
  virtual void HandleReturnedPhoneContacts(const ContactList &contacts, const QString &identifier,
                                           const QString &source, const QString &integrationUUID) {}
  virtual void TelephoneSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                               const QString &fromSource, const QString &integrationUUID) {}
  virtual void ClearContacts() {}
  virtual void ContactsUpdate() {}
};

// Monitors of every contact-search result that the hub broadcasts.
class ContactsSearchMonitorDelegate {
public:
  virtual ~ContactsSearchMonitorDelegate() = default;
  virtual void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                             const QString &fromSource, const QString &integrationUUID) {}
  virtual void ContactSearchRequest() {}
};

class CallHistoryReturnedDelegate {
public:
  virtual ~CallHistoryReturnedDelegate() = default;
  // A page of history; records is empty on failure.
  virtual void CallHistoryCollectionReturnedWithIdentifier(const QList<CallHistoryObjectPtr> &records,
                                                           const QString &identifier) {}
  virtual void CallHistoryObjectUpdate(const CallHistoryObjectPtr &record) {}
  virtual void CallHistoryDetail(const CallHistoryObjectPtr &record) {}
  virtual void ClearCallHistory() {}
  virtual void RefreshCallHistory() {}
};

// Message side (servers older than 3.0).
class MessagesDelegate {
public:
  virtual ~MessagesDelegate() = default;
  virtual void MessageReceived(const MessagePtr &message) {}
  virtual void MessagesReturned(const QList<MessagePtr> &messages, const QString &identifier) {}
  virtual void DestinationConfirmed(bool ok, const QString &identifier) {}
  virtual void MessagesCleared() {}
  virtual void RefreshAllMessages() {}
};

// Chat side. threadId is a thread's id, or "*" for many threads at once.
class ChatDelegate {
public:
  virtual ~ChatDelegate() = default;
  virtual void ChatReceived(const QString &threadId) {}
  virtual void AlertReceived(const QString &threadId) {}
};

// Delivered on the GUI thread.
class LanguageDelegate {
public:
  virtual ~LanguageDelegate() = default;
  virtual void LanguageUpdate() {}
};

class ServerReconnectDelegate {
public:
  virtual ~ServerReconnectDelegate() = default;
  virtual void ServerReconnect() {}
};

// Server state texts: ServerStates below.
class ServerMonitorDelegate {
public:
  virtual ~ServerMonitorDelegate() = default;
  virtual void ServerState(const QString &state) {}
};

class LogDelegate {
public:
  virtual ~LogDelegate() = default;
  // type "USER_LOG" is meant for the system log; other types are chatter.
  virtual void QVLogToHandler(const QString &type, const QString &text) {}
};

// What the hub relays to the application delegate.
class AppDelegateRelay {
public:
  virtual ~AppDelegateRelay() = default;
  virtual void AddItemToLog(const QString &source, const QString &text) {}
  // Entries of QVSource, QVTime, QVText.
  virtual QVariantList GetLog() { return {}; }
  // At most 10 maps of "Number" and "Name", newest first.
  virtual void recentCallsUpdate(const QVariantList &recentCalls) {}
};

class SleepDelegate {
public:
  virtual ~SleepDelegate() = default;
  virtual void SleepEntering() {}
  virtual void SleepExiting() {}
};

class NetworkDelegate {
public:
  virtual ~NetworkDelegate() = default;
  virtual void NetworkAvailable() {}
  virtual void NetworkUnAvailable() {}
};

class PolicyDelegate {
public:
  virtual ~PolicyDelegate() = default;
  virtual void PolicyUpdated() {}
};

class CustomContactsDelegate {
public:
  virtual ~CustomContactsDelegate() = default;
  virtual void CustomContactsRequest(const QStringList &shortNames) {}
};

// Delivered on the GUI thread.
class IntegrationsDelegate {
public:
  virtual ~IntegrationsDelegate() = default;
  virtual void IntegrationsChanged() {}
};

namespace ServerStates {
inline const QString Connecting = QStringLiteral("CONNECTING");
inline const QString Connected = QStringLiteral("CONNECTED");          // socket up, logging in
inline const QString LoginSucceed = QStringLiteral("LOGIN-SUCCEED");
inline const QString LoginFailed = QStringLiteral("LOGIN-FAILED");
inline const QString Disconnected = QStringLiteral("DISCONNECTED");
inline const QString ConnectFailed = QStringLiteral("CONNECT-FAILED");  // could not reach the server
inline const QString Reconnecting = QStringLiteral("RECONNECTING");
}  // namespace ServerStates
