#pragma once
// What the telephony server tells a logged-in session, on the session's
// thread: the snapshot after a login and the resync it makes, the device,
// user and call events, chats, messages and call history, into the
// collections and the hub; answers nobody waits for, by their type; the
// consult cache; and what makes no sense, said once. The connection it
// reads from stays behind Connection: this class owns no socket and no
// timer.
#include <QSet>
#include <QString>

#include "PacketScan.h"
#include "SessionPrivate.h"

class RequestRouter;

class SessionPackets {
public:
  // What packet handling needs of the connection.
  class Connection {
  public:
    // The login was answered OK and the connection still stands; a
    // delegate told of a packet may end it meanwhile.
    virtual bool loggedIn() const = 0;
    // The session has ended: it reports nothing more.
    virtual bool closed() const = 0;
    // The snapshot after the login is whole: the login is complete.
    virtual void syncComplete() = 0;
    virtual void log(const QString &text, bool userLog) = 0;

  protected:
    ~Connection() = default;
  };

  // requests answers what the session asked; connection outlives this.
  SessionPackets(Session::Private *p, RequestRouter *requests, Connection *connection);

  // A login was accepted: the snapshot that follows replaces what the
  // collections hold.
  void beginSnapshot();
  // The connection went before the snapshot was whole.
  void abandonSnapshot();

  // Device and user packets straight from the scan into the collections;
  // false when the scanned packet is not one of them (it then goes to
  // handlePacket as a tree).
  bool handleScanned(const PacketScan &scan);
  // A packet of the logged-in session: an answer, an event, the snapshot.
  void handlePacket(const PacketPtr &packet);

  // Both legs of a consult, so that completing or cancelling it works from
  // either.
  void recordConsult(const QString &heldId, const QString &consultId);

private:
  bool closed() const;
  bool loggedIn() const;
  void log(const QString &text, bool userLog);

  void handleDeviceList(const Packet &packet);
  void handleUserList(const Packet &packet);
  void handleConnectionList(const Packet &packet);
  void handleSyncComplete();
  void applyDevice(const PacketNode &node, bool onlyWhenChanged);
  void applyUser(const PacketNode &node, bool onlyWhenChanged);
  void applyConnection(const Packet &packet, const PacketNode &node, bool onlyWhenChanged);
  void handleChat(const Packet &packet, bool alert);
  void handleMessage(const Packet &packet);
  void handleCallHistory(const Packet &packet);
  bool routeAnswer(const PacketPtr &packet);
  void addressBookChanged(bool byOwnRequest);
  void routeUnclaimedAnswer(const PacketPtr &packet);
  void forgetConsult(const QString &connectionId);
  bool isLocalShortName(const QString &shortName) const;
  // The device is the local one: it carries the login's extension and is
  // the device found under it (of two that carry it, the one that had it).
  bool isLocalDevice(const DevicePtr &device) const;
  // Logs what the server sent that makes no sense, once per kind of fault
  // and session (at most a few dozen kinds), so that a flood of them cannot
  // fill the log.
  void noteDropped(const QString &kind, const QString &text);
  void noteUnknownUser(const QString &id);
  void noteNegativeState(const QString &state);

  Session::Private *p_;
  RequestRouter *requests_;
  Connection *connection_;
  QSet<QString> noted_;
  bool everSynced_ = false;
  bool inSnapshot_ = false;
  bool hadDevicesAtLogin_ = false;
  bool hadUsersAtLogin_ = false;
  // An own save or delete was just answered: the server's ContactsEvent
  // that follows it announces the same change.
  bool addressBookEchoDue_ = false;
};
