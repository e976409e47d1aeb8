#pragma once
// The worker of a session: lives on the session's thread and owns the
// socket, the timers, the login, the keep-alive, the reconnects and the
// dispatch of server packets into the collections and the hub.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>

#include "Framing.h"
#include "PacketScan.h"
#include "SessionAddress.h"
#include "SessionPrivate.h"

class QTimer;
class QSslSocket;

struct SessionConfig {
  QString server;
  QString userName;
  QString password;  // never logged
  QString extension;
  bool tls = false;
  int loginMode = 1;
};

class SessionCore : public QObject {
  Q_OBJECT
public:
  explicit SessionCore(Session::Private *p);
  ~SessionCore() override;

  // All of these run on the session's thread.
  void start(const SessionConfig &config);
  // Ends the session for good: the socket closes, pending answers get
  // nullptr, live connections end, nothing reconnects.
  void shutdown();
  void submit(Packet request, const AnswerSlotPtr &slot);
  // After sleep or a network change: retry now, or check the connection.
  void wake();

  // Tuning; tests shorten them through the environment.
  static int reconnectStartMs();  // ORVALLE_RECONNECT_MS: first backoff delay (500; doubles up to 10 s)
  static int requestTimeoutMs();  // ORVALLE_REQUEST_TIMEOUT_MS: answer time-out (15 s)
  static int keepAliveMs();       // ORVALLE_KEEPALIVE_MS: ping after this quiet time, drop after three (15 s)

private:
  enum class Phase { Idle, Connecting, LoggingIn, LoggedIn, WaitingRetry, Refused, Closed };
  struct Pending {
    AnswerSlotPtr slot;
    QDeadlineTimer deadline;
    QString type;
  };
  struct Queued {
    Packet request;
    AnswerSlotPtr slot;
    QDeadlineTimer deadline;
  };

  void connectNow();
  void onSocketConnected();
  void onReadyRead();
  void onSocketDisconnected();
  void onSocketError(QAbstractSocket::SocketError error);
  void onAttemptTimeout();
  void onKeepAliveTick();
  void onRequestTick();

  void sendLogin();
  bool write(const Packet &packet);
  void writeNow(Packet request, const AnswerSlotPtr &slot, QDeadlineTimer deadline);
  // Ends the current connection; retry schedules the next attempt.
  void dropConnection(const QString &reason, bool retry, bool userLog = false);
  void discardSocket();
  void failPending();
  void scheduleRetry();
  void postState(const QString &state);
  void log(const QString &text, bool userLog = true);
  // Kept for LastFailure until the next login succeeds.
  void noteFailure(const QString &reason);

  // Device and user packets straight from the scan into the collections;
  // false when the scanned packet is not one of them (it then goes to
  // handlePacket as a tree).
  bool handleScanned();
  void handlePacket(const PacketPtr &packet);
  void handleLoginResult(const Packet &packet);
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
  void recordConsult(const QString &heldId, const QString &consultId);
  bool isLocalShortName(const QString &shortName) const;
  // The device is the local one: it carries the login's extension and is
  // the device found under it (of two that carry it, the one that had it).
  bool isLocalDevice(const DevicePtr &device) const;
  // Logs what the server sent that makes no sense, once per kind of fault
  // and session (at most kMaxNoted kinds), so that a flood of them cannot
  // fill the log.
  void noteDropped(const QString &kind, const QString &text);
  void noteUnknownUser(const QString &id);
  void noteNegativeState(const QString &state);
  bool closed() const;

  Session::Private *p_;
  SessionConfig config_;
  SessionAddress::Address address_;
  Phase phase_ = Phase::Idle;
  QTcpSocket *socket_ = nullptr;
  bool encrypted_ = false;
  Framing::Reader reader_;
  PacketScan scan_;  // of the packet being handled
  QTimer *retryTimer_ = nullptr;
  QTimer *attemptTimer_ = nullptr;  // connect and login time-out
  QTimer *keepAliveTimer_ = nullptr;
  QTimer *requestTimer_ = nullptr;
  QElapsedTimer sinceReceive_;
  QElapsedTimer sinceAttempt_;
  bool pingOutstanding_ = false;
  // The server's Pings answered in the current second, and whether the
  // ones beyond were logged on this connection.
  QElapsedTimer pongWindow_;
  int pongsInWindow_ = 0;
  bool pingFloodLogged_ = false;
  QSet<QString> noted_;
  QDeadlineTimer wakeCheck_{QDeadlineTimer::Forever};
  int failures_ = 0;
  bool everSynced_ = false;
  bool inSnapshot_ = false;
  bool hadDevicesAtLogin_ = false;
  bool hadUsersAtLogin_ = false;
  QHash<QString, Pending> pending_;
  QList<Queued> queued_;  // requests made while logging in
  // An own save or delete was just answered: the server's ContactsEvent
  // that follows it announces the same change.
  bool addressBookEchoDue_ = false;
};
