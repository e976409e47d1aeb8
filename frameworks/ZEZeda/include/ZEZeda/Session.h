#pragma once
// The one session with the telephony server. It runs on a thread of its own
// with its own event loop; every callback it makes comes from that thread.
// Operations may be called from any thread; they are queued to it.
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "ZEZeda/Collections.h"
#include "ZEZeda/RequestOutcome.h"

class Session : public std::enable_shared_from_this<Session> {
public:
  // The current session, created on first use. Thread-safe; holders keep a
  // replaced session alive until they drop it.
  static std::shared_ptr<Session> SharedSession();
  // Closes the current session and puts a fresh one in its place.
  static std::shared_ptr<Session> ResetSharedSession();
  // True while ResetSharedSession closes the session it replaces (from any
  // thread): that session's last reports (its calls cleared, its
  // disconnection) are of a restart, and the new session's login tells
  // which calls go on.
  static bool ReplacingSharedSession();

  // The extension to use when the configured one is "?". The answer comes
  // from the provider installed by the application (or a test); none gives "".
  static QString requestExtension();
  static void SetExtensionProvider(std::function<QString()> provider);

  // The detailed log: every packet sent and received goes to the log as a
  // line of its own, with passwords, tokens and other secrets masked. Off
  // until switched on; applies to the running session at once.
  static void SetPacketLogging(bool on);
  static bool PacketLogging();

  // Versions. ServerBaseVersion is "0.0" until a login succeeded.
  static QString ServerBaseVersion();
  static QString ServerVersion();
  static QString AppBaseVersion();
  static bool AppIsSameOrNewer(const QString &minVersion);
  static bool ServerCapability(const QString &name);  // "UTC"

  ~Session();

  // server is "host" or "host:port" (default port 21040) or "[v6]:port".
  // loginMode 1 logs in as the operating-system account, 2 with user and
  // password. The last three are reserved and unused. Progress and failure
  // go to the server monitors as ServerStates texts: "CONNECTING",
  // "CONNECTED", then "LOGIN-SUCCEED" once the first snapshot is complete
  // (localDevice and the collections are filled by then); "LOGIN-FAILED"
  // ends the session (no retry); "CONNECT-FAILED" or "DISCONNECTED" are
  // followed by "RECONNECTING" and a new attempt with backoff. With tls the
  // server's certificate is verified against the system CAs and the PEM
  // file of the setting QVMainCAFile.
  void StartSessionWithServer(const QString &server, const QString &userName, const QString &password,
                              const QString &extension, bool tls, int loginMode,
                              int reserved = 0, const QVariant &reserved2 = {}, const QVariant &reserved3 = {});
  // Both end the session for good: the connection closes, pending answers
  // get nullptr, live connections end (ConnectionsCleared) and the monitors
  // hear "DISCONNECTED". A closed session stays closed; ResetSharedSession
  // gives a new one.
  void CloseSocket();
  void DisconnectSession();
  bool isConnected() const;
  bool isLoggedIn() const;
  // Why the session is not logged in, as it told the log when the attempt
  // failed or the connection dropped (a bad address, an unreachable server,
  // a refused login); "" before any failure and after a successful login.
  QString LastFailure() const;
  // Why a request made now would not be sent, as a request's outcome says
  // it ("Not connected to the telephony server: …"); "" while logged in.
  QString WhyNotLoggedIn() const;

  DevicePtr localDevice() const;
  UserPtr localUser() const;
  QString UserID() const;
  QString Extension() const;

  DeviceCollection *Devices() const;
  UserCollection *Users() const;
  ConnectionCollection *Connections() const;
  ContactCollection *Contacts() const;
  CallHistoryCollection *CallHistory() const;
  ChatCollection *Chats() const;

  // Calls from the local device.
  // done, when given, hears each request's outcome once (RequestOutcome).
  void MakeCall(const QString &number, OutcomeHandler done = {});
  void CompleteConsultTransfer(const QString &consultId, const QString &otherCallId, OutcomeHandler done = {});
  void TransferCancel(const QString &consultId, const QString &connectionId, OutcomeHandler done = {});
  // Connection ID → ID of the consult call made from it, and back. A consult
  // made before this session logged in is found from the legs: one held for
  // transfer beside one other live leg.
  QVariantMap ConsultCache() const;
  // Services of the server, e.g. "Directed Call Pickup" → true.
  QVariantMap ServicesAvailable() const;
  // "Presence", "Phone", "Address Book", "Call History", "Messaging", "Recent", "Features".
  // True for every feature until a login has told which the server offers.
  bool isMenuAvailable(const QString &feature) const;
  void SaveAddressBookContact(const ContactPtr &contact, bool newContact, OutcomeHandler done = {});
  // Deletes the shared address book's contact of that ID through this
  // session, whichever session found it (a form outlives a restart).
  void DeleteAddressBookContact(const ContactPtr &contact, OutcomeHandler done = {});
  // Sets the local device's availability to the named one.
  void AvailabilityItemClick(const QString &availabilityName, OutcomeHandler done = {});

  struct Private;
  Private *priv() const { return d.get(); }

private:
  Session();
  std::unique_ptr<Private> d;
  friend struct SessionFactory;
};
