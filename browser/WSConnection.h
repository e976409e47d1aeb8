#pragma once
// One browser client of the bridge: its command handling and the events it
// is sent. The socket side (handshake, frames) is WSChannel; this class
// sees whole <Packet> texts and hands out whole packet texts, so it tests
// without sockets.
//
// Threads: commands arrive on the bridge thread, device and connection
// events and search results on the telephony framework's threads. The
// per-client state is guarded by one recursive lock (a search may answer
// synchronously from inside a look-up started under it). Sending only
// queues bytes for the bridge thread.
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

#include "ZEZeda/Delegates.h"
#include "ZEZeda/Model.h"
#include "ZEZeda/Packet.h"
#include "ZEZeda/RequestOutcome.h"
#include "telephony/IntegrationsFromContact.h"

class UserDefaults;

// What a client reads from and does to the telephony session. The default
// uses the shared session; tests install fakes.
struct BridgeSessionAccess {
  std::function<DevicePtr()> localDevice;
  std::function<QList<ConnectionPtr>()> liveConnections;
  // done hears whether the call was made (any thread).
  std::function<void(const DevicePtr &, const QString &, OutcomeHandler done)> makeCall;
  // Why the session is not logged in ("" while it is): the reason a
  // command that finds no device or call to act on is answered with.
  std::function<QString()> whyNotLoggedIn;
  // "hold", "unhold", "hangup", "answer"; done hears whether it was done.
  std::function<void(const ConnectionPtr &, const QString &, OutcomeHandler done)> control;
  std::function<UserDefaults *()> defaults;
  // Whether the session going now is one the application replaces with a
  // new one (a Save restarts it): its calls' ends wait for the new login.
  std::function<bool()> replacingSession;
  static BridgeSessionAccess Default();
};

// The live connections reported to monitoring clients, shared by all
// clients: key "<local short name>:<connection id>".
class BridgeConnectionTable {
public:
  static void Store(const QString &key, const ConnectionPtr &connection);
  static void Remove(const QString &key);
  static void Clear();
  static ConnectionPtr Find(const QString &key);
  static int Count();
};

class WSConnection : public DevicesMonitorDelegate,
                     public ConnectionsMonitorDelegate,
                     public IntegrationsFromContactDelegate {
public:
  // Receives each outgoing packet text (one text frame each).
  using Sender = std::function<void(const QString &packet)>;

  WSConnection(QString id, Sender sender, BridgeSessionAccess access = BridgeSessionAccess::Default());
  ~WSConnection() override;
  WSConnection(const WSConnection &) = delete;
  WSConnection &operator=(const WSConnection &) = delete;

  QString ID() const;
  void setID(const QString &id);

  // One command packet.
  void wsCallBack(const QString &packetText);

  // Events (DevicesMonitorDelegate, ConnectionsMonitorDelegate).
  void DeviceChanged(const DevicePtr &device) override;
  void ConnectionChanged(const ConnectionPtr &connection) override;
  void ConnectionsCleared() override;
  // Search results (IntegrationsFromContactDelegate).
  void GeneralSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                     const QString &fromSource, const QString &integrationUUID) override;
  void ContactSearchRequest() override;

  // The session is not logged in any more (lost, refused, replaced): each
  // call this client was told of is reported ended, since its end will not
  // be reported by a session that is gone. Calls still live are reported
  // again by SessionBack.
  void SessionLost();
  // The application replaces the session (a Save restarts it): the calls
  // this client was told of are not reported ended yet. SessionBack reports
  // the ends of those the new session does not bring back; SessionLost
  // (the new login fails) all of them.
  void HoldEnds();
  // A session logged in: a client that monitors connections hears the live
  // ones again, and the ends of held calls that did not come back; one that
  // monitors the device hears its state.
  void SessionBack();
  // Whether the client holds the ends of a restart.
  bool HoldsEnds() const;

  // The client has gone: no more registrations, results or sends.
  void Detach();

  bool LoggedIn() const;

  static QString StringFromDeviceState(int state);
  static QString StringFromConnectionState(int state);
  // The number to dial: digits, "*", "#" and one leading "+", with blanks
  // and the usual separators dropped; "" when the text holds anything else.
  static QString DialableDestination(const QString &text);
  static QString ConnectionKey(const QString &shortName, const QString &connectionId);

  // A command's request identifier: a "RequestId" attribute of the root,
  // or else a "RequestId" element. Replies always carry the element, and
  // also the attribute when the request came with one.
  struct RequestIdentifier {
    QString id;
    bool asAttribute = false;
    static RequestIdentifier Of(const Packet &packet);
  };

private:
  // The way to the client, shared with request handlers that may answer
  // after the client has gone (Detach cuts it).
  struct Line {
    QMutex mutex;
    Sender sender;
    void send(const QString &packet) {
      QMutexLocker lock(&mutex);
      if (sender) sender(packet);
    }
  };
  void send(const QString &packet);
  void makeCall(const QString &number, const RequestIdentifier &request);
  void control(const QString &key, const QString &command, const RequestIdentifier &request);
  // Answers the client when the command's request was not done.
  OutcomeHandler failureReply(const QString &command, const RequestIdentifier &request) const;
  QString whyNotLoggedIn(const QString &otherwise) const;
  void lookUp(const QString &number);
  void sendEnds(QStringList keys);
  QString buildLocation(const RequestIdentifier &request) const;

  BridgeSessionAccess access_;
  mutable QMutex sendMutex_;  // id_
  std::shared_ptr<Line> line_ = std::make_shared<Line>();  // its sender cleared by Detach
  QString id_;

  mutable std::recursive_mutex eventMutex_;
  bool loggedIn_ = false;
  bool monitorsConnections_ = false;
  bool monitorsDevice_ = false;
  int lastDevState_ = 0;
  // The calls reported to this client before the application's own restart
  // of the session, whose ends wait for the new login.
  QSet<QString> heldEnds_;
  // The calls this client was told of as live and not yet told ended.
  QSet<QString> toldLive_;
  bool detached_ = false;
  // The other party's number of each live connection reported to this
  // client, by connection key.
  QHash<QString, QString> liveNumbers_;
  QSet<QString> pendingNumbers_;  // numbers looked up and not yet answered
  // Look-ups by search identifier → the number looked up, and for each
  // number the first contact each source found, in the order the sources
  // first answered. A result names a party only when it answers a look-up
  // of that party's number; a source's latest answer replaces its entry and
  // an empty one drops it.
  QHash<QString, QString> lookups_;
  QStringList lookupOrder_;
  QHash<QString, QList<QPair<QString, ContactPtr>>> found_;
  std::unique_ptr<IntegrationsFromContact> integrations_;
};
