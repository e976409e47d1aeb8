#pragma once
// The worker of a session: lives on the session's thread and owns the
// connection's life: the socket, TLS, the login, the keep-alive, the
// reconnects with their backoff and the phase. What comes in is read here
// and handed on: the answers to requests to the RequestRouter, everything
// a logged-in session is told to SessionPackets.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <memory>

#include "Framing.h"
#include "PacketScan.h"
#include "SessionAddress.h"
#include "SessionPackets.h"
#include "SessionPrivate.h"

class QTimer;
class QSslSocket;
class RequestRouter;

struct SessionConfig {
  QString server;
  QString userName;
  QString password;  // never logged
  QString extension;
  bool tls = false;
  int loginMode = 1;
};

class SessionCore : public QObject, private SessionPackets::Connection {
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
  static int keepAliveMs();       // ORVALLE_KEEPALIVE_MS: ping after this quiet time, drop after three (15 s)

private:
  enum class Phase { Idle, Connecting, LoggingIn, LoggedIn, WaitingRetry, Refused, Closed };
  void connectNow();
  void onSocketConnected();
  void onReadyRead();
  void onSocketDisconnected();
  void onSocketError(QAbstractSocket::SocketError error);
  void onAttemptTimeout();
  void onKeepAliveTick();

  void sendLogin();
  // False when nothing was written; *whyNot then says why, as a request's
  // outcome would.
  bool write(const Packet &packet, SessionReason *whyNot = nullptr);
  // Ends the current connection; retry schedules the next attempt.
  void dropConnection(const SessionReason &reason, bool retry, bool userLog = false);
  void discardSocket();
  void scheduleRetry();
  void postState(const QString &state);
  void log(const QString &text, bool userLog = true) override;
  // Kept for LastFailure until the next login succeeds.
  void noteFailure(const SessionReason &reason);
  // What a reason of a connection that ended (by the error given;
  // UnknownSocketError: unreadable bytes) before the server answered adds,
  // when the encryption setting is the likely cause: an English phrase.
  QString encryptionHint(QAbstractSocket::SocketError error) const;

  // Keep-alive and the login here; the rest of a logged-in session's
  // packets go to packets_.
  void handlePacket(const PacketPtr &packet);
  void handleLoginResult(const Packet &packet);

  // SessionPackets::Connection
  bool closed() const override;
  bool loggedIn() const override;
  void syncComplete() override;

  Session::Private *p_;
  SessionConfig config_;
  SessionAddress::Address address_;
  Phase phase_ = Phase::Idle;
  QTcpSocket *socket_ = nullptr;
  bool encrypted_ = false;
  QString loginUser_;  // the account the last login sent, printable
  Framing::Reader reader_;
  PacketScan scan_;  // of the packet being handled
  QTimer *retryTimer_ = nullptr;
  QTimer *attemptTimer_ = nullptr;  // connect and login time-out
  QTimer *keepAliveTimer_ = nullptr;
  RequestRouter *requests_ = nullptr;  // owned as a child
  std::unique_ptr<SessionPackets> packets_;
  QElapsedTimer sinceReceive_;
  QElapsedTimer sinceAttempt_;
  bool pingOutstanding_ = false;
  // The server's Pings answered in the current second, and whether the
  // ones beyond were logged on this connection.
  QElapsedTimer pongWindow_;
  int pongsInWindow_ = 0;
  bool pingFloodLogged_ = false;
  QDeadlineTimer wakeCheck_{QDeadlineTimer::Forever};
  int failures_ = 0;
};
