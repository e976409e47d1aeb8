/*
 * Runs the connection to the telephony server as a state machine held in phase_: connect, log in,
 * exchange packets, and after a loss wait and try again. Bytes come in through onReadyRead, which
 * cuts them into packets and passes them to handlePacket; requests come in through submit and
 * leave through the router and write. Losses end in dropConnection, which fails the waiting
 * requests, reports the new state and schedules the retry. Refused and Closed lead to no retry.
 * The state read by other threads lives in p_->state, under its mutex except for the atomic closed
 * flag.
 */
#include "SessionCore.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include "ZEZeda/EnvironmentMs.h"
#include "PacketReader.h"
#include "RequestRouter.h"
#include "SessionPackets.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/SystemAccount.h"
#include "platform/UserDefaults.h"

namespace {

// Upper bound of the retry delay, unless the configured start delay is longer still: scheduleRetry
// takes the larger of the two.
constexpr int kReconnectCapMs = 10000;
constexpr int kAttemptTimeoutMs = 15000;  // connect, TLS handshake, login answer
constexpr int kWakeCheckMs = 5000;        // answer to the ping after a wake-up
constexpr int kPacketLogChars = 2000;     // of one packet in the detailed log
// Output the server has not taken yet: four of the largest packets. Past
// it the server is not reading and the connection is dropped.
constexpr qint64 kMaxPendingOutput = 4ll * Framing::MaxFrameSize;
// A server asks a Ping a few times a minute; beyond this many a second
// they are left unanswered.
constexpr int kMaxPongsPerSecond = 10;

BackgroundHandler *hub() { return BackgroundHandler::SharedHandler(); }

// A colon in the host means an IPv6 address, which needs brackets to keep the port apart: "::1"
// with port 5000 becomes "[::1]:5000".
QString endpoint(const SessionAddress::Address &a) {
  return a.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(a.host).arg(a.port)
                                           : QStringLiteral("%1:%2").arg(a.host).arg(a.port);
}

}  // namespace

int SessionCore::reconnectStartMs() { return envMs("ORVALLE_RECONNECT_MS", 500, 1); }
int SessionCore::keepAliveMs() { return envMs("ORVALLE_KEEPALIVE_MS", 15000, 10); }

// The timers are children of this object, so they move with it when Session::Private hands the
// core to the session's thread. A timer without a parent would stay on the creating thread and
// could not be started from the other.
SessionCore::SessionCore(Session::Private *p) : p_(p) {
  retryTimer_ = new QTimer(this);
  retryTimer_->setSingleShot(true);
  connect(retryTimer_, &QTimer::timeout, this, &SessionCore::connectNow);

  attemptTimer_ = new QTimer(this);
  attemptTimer_->setSingleShot(true);
  connect(attemptTimer_, &QTimer::timeout, this, &SessionCore::onAttemptTimeout);

  keepAliveTimer_ = new QTimer(this);
  // A third of the keep-alive time, held between 10 ms and 1 s: 15000 gives 5000, cut to 1000,
  // while 60 gives a tick every 20 ms.
  keepAliveTimer_->setInterval(qBound(10, keepAliveMs() / 3, 1000));
  connect(keepAliveTimer_, &QTimer::timeout, this, &SessionCore::onKeepAliveTick);

  requests_ = new RequestRouter([this](const Packet &packet, SessionReason *whyNot) { return write(packet, whyNot); },
                                 [this](const QString &text) { log(text, false); }, this);
  // Needs requests_, so the router has to be created first.
  packets_ = std::make_unique<SessionPackets>(p_, requests_, static_cast<SessionPackets::Connection *>(this));
}

SessionCore::~SessionCore() = default;

// Session::Private::close sets state->closed from the caller's thread before shutdown has run on
// this one. Looking at both makes the core stop reporting and reconnecting at once, though phase_
// still shows the old phase.
bool SessionCore::closed() const { return phase_ == Phase::Closed || p_->state->closed.load(); }

bool SessionCore::loggedIn() const { return phase_ == Phase::LoggedIn; }

// The backoff is cleared here and not when the login is accepted. A server that takes the login
// but loses the line before this point therefore keeps getting longer pauses between attempts.
void SessionCore::syncComplete() {
  failures_ = 0;
  log(QStringLiteral("Logged in to the telephony server %1: %2 devices, %3 users in %4 ms")
          .arg(endpoint(address_))
          .arg(p_->devices->count())
          .arg(p_->users->GetCopyOfEntities().size())
          .arg(sinceAttempt_.elapsed()),
      false);
  // An empty reason wipes the stored failure before LoginSucceed is posted, so a listener that
  // asks for the last failure finds no old error.
  noteFailure({});
  postState(ServerStates::LoginSucceed);
}

// Silent once the session is closed or closing. That is why shutdown posts its final Disconnected
// through hub() directly.
void SessionCore::postState(const QString &state) {
  if (closed()) return;
  hub()->PostServerState(state);
}

// Text and reason are stored under one lock, so whyNotLoggedInReason cannot pair the text of one
// failure with the kind of another.
void SessionCore::noteFailure(const SessionReason &reason) {
  QMutexLocker lock(&p_->state->mutex);
  p_->state->failure = reason.text;
  p_->state->failureWhy = reason;
}

void SessionCore::log(const QString &text, bool userLog) {
  hub()->Log(userLog ? QStringLiteral("USER_LOG") : QStringLiteral("SESSION"), text);
}

// ---- connection life -------------------------------------------------------

void SessionCore::start(const SessionConfig &config) {
  if (closed()) return;
  if (socket_) discardSocket();
  // A second start replaces the running session. A retry or timeout still pending belongs to the
  // old attempt and must not fire into the new one.
  retryTimer_->stop();
  attemptTimer_->stop();
  keepAliveTimer_->stop();
  // Requests held or awaiting answers from the earlier connection get their final outcome now; the
  // new connection would not answer them.
  requests_->failAll(SessionReason::ofKind(SessionReason::Kind::NotLoggedIn));
  {
    QMutexLocker lock(&p_->state->mutex);
    p_->state->connected = false;
    p_->state->loggedIn = false;
  }
  config_ = config;
  failures_ = 0;
  address_ = SessionAddress::parse(config.server);
  if (!address_.valid) {
    // A bad address is not retried, since trying again cannot mend it: no timer runs in Idle, and
    // wake does nothing in this phase.
    phase_ = Phase::Idle;
    const SessionReason reason = SessionReason::of(
        SessionReason::Kind::BadAddress,
        QStringLiteral("Cannot connect to the telephony server \"%1\": %2").arg(config.server, address_.error),
        config.server);
    noteFailure(reason);
    log(reason.text);
    postState(ServerStates::ConnectFailed);
    return;
  }
  connectNow();
}

void SessionCore::connectNow() {
  if (closed() || phase_ == Phase::Refused) return;
  discardSocket();
  phase_ = Phase::Connecting;
  encrypted_ = false;
  sinceAttempt_.start();
  postState(ServerStates::Connecting);
  // The session may have been closed while the state was posted, for instance by close on another
  // thread. Without this second look a socket would be opened for a session that is ending.
  if (closed()) return;

  if (config_.tls) {
    auto *ssl = new QSslSocket(this);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    const QList<QSslCipher> ciphers = GeneralHelpers::CipherSuites();
    // With an empty list Qt's default ciphers stay in force.
    if (!ciphers.isEmpty()) conf.setCiphers(ciphers);
    // A telephony server with a certificate of its own (self-signed or from
    // a private CA) is trusted through the CA file setting, beside the
    // system's CAs; verification itself stays on.
    const QString caFile = hub()->GetUserDefaults()->stringForKey(SettingsKey::MainCAFile);
    if (!caFile.isEmpty()) {
      // FixedString takes the path literally, so a "*" or "[" in a file name is not read as a
      // pattern.
      const QList<QSslCertificate> extra =
          QSslCertificate::fromPath(caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
      // An unreadable CA file does not stop the attempt: it goes on with the default CAs, and a
      // server that needs the extra one then fails verification.
      if (extra.isEmpty()) {
        log(QStringLiteral("No certificate could be read from the CA file \"%1\"").arg(caFile));
      } else {
        // setCaCertificates replaces the whole list, so the system's CAs are added back; with the
        // extra ones alone, a server certified by a public CA would be refused.
        conf.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
      }
    }
    ssl->setSslConfiguration(conf);
    // TLS waits for encrypted and not for connected, so the login, which may carry a password, is
    // written only after the handshake and its verification have succeeded.
    connect(ssl, &QSslSocket::encrypted, this, &SessionCore::onSocketConnected);
    // Only collects the texts for the log. As the errors are not ignored here, the socket ends the
    // handshake itself and onSocketError handles the loss.
    connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
      QStringList texts;
      for (const QSslError &e : errors) texts << e.errorString();
      log(QStringLiteral("The telephony server's certificate was refused: %1").arg(texts.join(QStringLiteral("; "))));
    });
    socket_ = ssl;
  } else {
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::connected, this, &SessionCore::onSocketConnected);
  }
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  connect(socket_, &QTcpSocket::readyRead, this, &SessionCore::onReadyRead);
  connect(socket_, &QTcpSocket::disconnected, this, &SessionCore::onSocketDisconnected);
  connect(socket_, &QTcpSocket::errorOccurred, this, &SessionCore::onSocketError);
  // Started before the connect call so that it covers the name look-up, the TCP connect and, with
  // TLS, the handshake.
  attemptTimer_->start(kAttemptTimeoutMs);
  if (auto *ssl = qobject_cast<QSslSocket *>(socket_))
    ssl->connectToHostEncrypted(address_.host, address_.port);
  else
    socket_->connectToHost(address_.host, address_.port);
}

void SessionCore::onSocketConnected() {
  if (sender() != socket_ || phase_ != Phase::Connecting) return;
  attemptTimer_->stop();
  encrypted_ = config_.tls;
  phase_ = Phase::LoggingIn;
  {
    QMutexLocker lock(&p_->state->mutex);
    p_->state->connected = true;
  }
  // Silence is counted from the moment of connecting. A time left from the previous connection
  // could make the first keep-alive tick drop the new one.
  sinceReceive_.start();
  pingOutstanding_ = false;
  keepAliveTimer_->start();
  // The same timer now bounds the login answer with a fresh 15 s, so connecting and logging in
  // together may take up to 30 s.
  attemptTimer_->start(kAttemptTimeoutMs);
  sendLogin();
  postState(ServerStates::Connected);
}

void SessionCore::sendLogin() {
  Packet login;
  login.root().setAttribute(QStringLiteral("Type"), QStringLiteral("Login"));
  login.root().setAttribute(QStringLiteral("RequestId"), p_->link->newRequestId());
  // Any mode other than 2 logs in under the system account's name and sends no Password node.
  const bool osAccount = config_.loginMode != 2;
  const QString user = osAccount ? SystemAccount::LoginName() : config_.userName;
  // Kept for the refusal message in handleLoginResult: at most 64 characters, made printable,
  // while the full name goes to the server.
  loginUser_ = GeneralHelpers::PrintableForLog(user.left(64));
  login.AddNode(QStringLiteral("Mode"), osAccount ? QStringLiteral("1") : QStringLiteral("2"));
  login.AddNode(QStringLiteral("User"), user);
  if (!osAccount) login.AddNode(QStringLiteral("Password"), config_.password);
  login.AddNode(QStringLiteral("Extension"), config_.extension);
  login.AddNode(QStringLiteral("AppVersion"), Session::AppBaseVersion());
  log(QStringLiteral("Logging in to %1 as \"%2\" with extension %3%4")
          .arg(endpoint(address_), user, config_.extension, encrypted_ ? QStringLiteral(" over TLS") : QString()),
      false);
  // Goes straight to the socket and not through the router, so no slot waits for it:
  // handleLoginResult recognises the answer by its Type, and attemptTimer_ bounds the wait.
  write(login);
}

// True means that the socket has taken the whole frame into its buffer, not that the server has
// received it. False comes with a reason in whyNot when the caller gave one. A call can drop the
// connection, so socket_ may be null afterwards.
bool SessionCore::write(const Packet &packet, SessionReason *whyNot) {
  auto fail = [&](const SessionReason &why) {
    if (whyNot) *whyNot = why;
    return false;
  };
  if (!socket_) return fail(p_->link->whyNotLoggedInReason());
  const QByteArray xml = packet.toXml();
  const QByteArray framed = Framing::frame(xml);
  if (Session::PacketLogging()) log(QStringLiteral("Packet out: %1").arg(Framing::redactedForLog(xml, kPacketLogChars)), false);
  // An empty frame stands for a packet over the size limit. Only this request fails; the
  // connection stays up.
  if (framed.isEmpty()) {
    log(QStringLiteral("A %1 request was not sent: it exceeds the packet size limit").arg(packet.Type()));
    return fail(SessionReason::ofKind(SessionReason::Kind::TooLarge));
  }
  const qint64 waiting = socket_->bytesToWrite();
  // bytesToWrite counts what is still buffered on this side. The new frame is added before
  // comparing, so the limit holds after the write as well.
  if (waiting + framed.size() > kMaxPendingOutput) {
    dropConnection(SessionReason::of(SessionReason::Kind::NotReading,
                                     QStringLiteral("The telephony server %1 does not read what is sent (%2 bytes waiting); reconnecting")
                                         .arg(endpoint(address_))
                                         .arg(waiting),
                                     endpoint(address_)),
                   true, true);
    // dropConnection has just stored its reason as the last failure, so the link's answer carries
    // it, or says that the session has ended if it was closed meanwhile.
    return fail(p_->link->whyNotLoggedInReason());
  }
  if (socket_->write(framed) == framed.size()) return true;
  return fail(SessionReason::of(SessionReason::Kind::ConnectionClosed,
                                RequestReasons::NotLoggedIn + QStringLiteral(": ") + socket_->errorString(),
                                endpoint(address_)));
}

void SessionCore::onReadyRead() {
  // Remembers whose bytes these are. Handling a packet may drop or replace the socket, which also
  // clears reader_, so the loop compares socket_ with s after each packet and stops when they
  // differ.
  QTcpSocket *s = socket_;
  if (sender() != s || !s) return;
  reader_.append(s->readAll());
  for (;;) {
    QByteArray payload;
    QString error;
    const auto status = reader_.next(&payload, &error);
    if (status == Framing::Reader::Status::NeedMore) return;
    if (status == Framing::Reader::Status::Error) {
      // The hint depends on phase_, so it is worked out before dropConnection sets the phase to
      // Idle. UnknownSocketError stands here for unreadable bytes, such as a TLS server's reply to
      // a plain login.
      const SessionReason why =
          SessionReason::of(SessionReason::Kind::BadPacket,
                            QStringLiteral("Bad packet from the telephony server (%1); reconnecting").arg(error),
                            endpoint(address_))
              .withHint(encryptionHint(QAbstractSocket::UnknownSocketError));
      qWarning("%s", qPrintable(why.text));
      dropConnection(why, true, true);
      return;
    }
    if (Session::PacketLogging())
      log(QStringLiteral("Packet in: %1").arg(Framing::redactedForLog(payload, kPacketLogChars)), false);
    // Every complete packet, not just a Pong, proves that the server is alive and so settles both
    // the keep-alive Ping and the check after waking up. Bytes of an unfinished frame do not
    // count.
    sinceReceive_.restart();
    pingOutstanding_ = false;
    wakeCheck_ = QDeadlineTimer(QDeadlineTimer::Forever);
    // Packets in the plain form (all the server writes) are scanned once;
    // the general reader decides on the others.
    static const QString root = QStringLiteral("Packet");
    PacketPtr packet;
    if (scan_.read(payload, root)) {
      // True means the packet was dealt with straight from the scan. Otherwise its tree is built
      // from the same scan, without parsing the payload again, and it takes the general path.
      if (packets_->handleScanned(scan_)) {
        if (socket_ != s || closed()) return;
        continue;
      }
      packet = std::make_shared<Packet>();
      packet->root() = scan_.tree();
    } else {
      QString parseError;
      std::optional<PacketNode> tree = PacketReader::readFull(payload, &parseError, root);
      if (!tree) {
        const QString text = QStringLiteral("Malformed packet from the telephony server (%1): %2; reconnecting")
                                 .arg(parseError, Framing::redactedForLog(payload));
        qWarning("%s", qPrintable(text));
        dropConnection(SessionReason::of(SessionReason::Kind::BadPacket, text, endpoint(address_)), true, true);
        return;
      }
      packet = std::make_shared<Packet>();
      packet->root() = std::move(*tree);
    }
    handlePacket(packet);
    // A delegate may have closed or restarted the session meanwhile.
    if (socket_ != s || closed()) return;
  }
}

void SessionCore::onSocketDisconnected() {
  if (sender() != socket_ || !socket_) return;
  if (phase_ == Phase::Refused || phase_ == Phase::Closed) {
    discardSocket();
    return;
  }
  dropConnection(SessionReason::of(SessionReason::Kind::ConnectionClosed,
                                   QStringLiteral("The telephony server %1 closed the connection").arg(endpoint(address_)),
                                   endpoint(address_))
                     .withHint(encryptionHint(QAbstractSocket::RemoteHostClosedError)),
                 true);
}

QString SessionCore::encryptionHint(QAbstractSocket::SocketError error) const {
  // A TLS handshake with a plain server, or a plain login sent to a TLS
  // server, ends with the connection closed (or unreadable bytes) before
  // any answer: the likely cause is the encryption setting, which the
  // socket's words do not say. A server not reached at all is not one.
  if (error != QAbstractSocket::RemoteHostClosedError && error != QAbstractSocket::SslHandshakeFailedError &&
      error != QAbstractSocket::UnknownSocketError)
    return {};
  // With TLS the phase stays Connecting until the handshake is done, so a close in this phase can
  // be a plain server giving up on it.
  if (config_.tls && phase_ == Phase::Connecting)
    return QStringLiteral("The server may not use encryption: try with TLS Encryption off");
  // Without TLS the phase is LoggingIn as soon as TCP connects, so a close here came instead of a
  // login answer. Once logged in, no hint is given: the setting has proved right.
  if (!config_.tls && phase_ == Phase::LoggingIn)
    return QStringLiteral("The server may expect encryption: try with TLS Encryption on");
  return {};
}

void SessionCore::onSocketError(QAbstractSocket::SocketError error) {
  if (sender() != socket_ || !socket_) return;
  if (phase_ == Phase::Refused || phase_ == Phase::Closed) {
    discardSocket();
    return;
  }
  // The system's text goes to the log; the kind is what windows say.
  SessionReason::Kind kind = SessionReason::Kind::NetworkError;
  switch (error) {
  case QAbstractSocket::ConnectionRefusedError: kind = SessionReason::Kind::ConnectionRefused; break;
  case QAbstractSocket::RemoteHostClosedError: kind = SessionReason::Kind::ConnectionClosed; break;
  case QAbstractSocket::HostNotFoundError: kind = SessionReason::Kind::HostNotFound; break;
  case QAbstractSocket::SocketTimeoutError: kind = SessionReason::Kind::ConnectionTimedOut; break;
  case QAbstractSocket::SslHandshakeFailedError:
  case QAbstractSocket::SslInternalError:
  case QAbstractSocket::SslInvalidUserDataError: kind = SessionReason::Kind::TlsFailure; break;
  default: break;
  }
  // The reason is built first, while socket_ still exists to give its error text. When the server
  // closes the line, Qt reports this error before disconnected; dropping here cuts the socket's
  // signals, so onSocketDisconnected does not handle the same loss again.
  dropConnection(SessionReason::of(kind,
                                   QStringLiteral("Connection to the telephony server %1: %2")
                                       .arg(endpoint(address_), socket_->errorString()),
                                   endpoint(address_))
                     .withHint(encryptionHint(error)),
                 true);
}

void SessionCore::onAttemptTimeout() {
  if (phase_ == Phase::Connecting)
    dropConnection(SessionReason::of(SessionReason::Kind::ConnectionTimedOut,
                                     QStringLiteral("No connection to the telephony server %1 within %2 s")
                                         .arg(endpoint(address_))
                                         .arg(kAttemptTimeoutMs / 1000),
                                     endpoint(address_)),
                   true);
  else if (phase_ == Phase::LoggingIn)
    dropConnection(SessionReason::of(SessionReason::Kind::LoginTimedOut,
                                     QStringLiteral("No login answer from the telephony server %1 within %2 s")
                                         .arg(endpoint(address_))
                                         .arg(kAttemptTimeoutMs / 1000),
                                     endpoint(address_)),
                   true);
}

void SessionCore::onKeepAliveTick() {
  if (phase_ != Phase::LoggingIn && phase_ != Phase::LoggedIn) {
    keepAliveTimer_->stop();
    return;
  }
  const qint64 silent = sinceReceive_.elapsed();
  const int interval = keepAliveMs();
  // Looked at before the general rule because it is faster: with the default times a dead line is
  // found about 5 s after waking up and not after 45 s of silence.
  if (!wakeCheck_.isForever() && wakeCheck_.hasExpired() && pingOutstanding_) {
    wakeCheck_ = QDeadlineTimer(QDeadlineTimer::Forever);
    dropConnection(SessionReason::of(SessionReason::Kind::ServerSilent,
                                     QStringLiteral("No answer from the telephony server after waking up"),
                                     endpoint(address_)),
                   true);
  } else if (silent >= 3ll * interval) {
    // With a 15 s interval a Ping goes out after 15 s of silence and the connection is dropped
    // after 45 s. pingOutstanding_ keeps the ticks between from sending more Pings.
    dropConnection(SessionReason::of(SessionReason::Kind::ServerSilent,
                                     QStringLiteral("No message from the telephony server for %1 s").arg(silent / 1000),
                                     endpoint(address_)),
                   true);
  } else if (silent >= interval && !pingOutstanding_) {
    Packet ping;
    ping.root().setAttribute(QStringLiteral("Type"), QStringLiteral("Ping"));
    ping.root().setAttribute(QStringLiteral("RequestId"), p_->link->newRequestId());
    pingOutstanding_ = true;
    write(ping);
  }
}

void SessionCore::wake() {
  if (closed()) return;
  // Only a waiting or a logged-in session reacts. An attempt under way is left to its own timer.
  if (phase_ == Phase::WaitingRetry) {
    // Back from sleep or on a network again: try at once, from the start
    // of the backoff.
    retryTimer_->stop();
    failures_ = 0;
    connectNow();
  } else if (phase_ == Phase::LoggedIn && socket_) {
    // The connection may have died while asleep; a short answer tells.
    Packet ping;
    ping.root().setAttribute(QStringLiteral("Type"), QStringLiteral("Ping"));
    ping.root().setAttribute(QStringLiteral("RequestId"), p_->link->newRequestId());
    pingOutstanding_ = true;
    // The deadline works together with pingOutstanding_: any packet clears both in onReadyRead,
    // and onKeepAliveTick drops the connection only if both still stand when it expires. A
    // keep-alive time below 5 s shortens it.
    wakeCheck_ = QDeadlineTimer(qMin(kWakeCheckMs, keepAliveMs()));
    write(ping);
  }
}

void SessionCore::discardSocket() {
  if (!socket_) return;
  QTcpSocket *s = socket_;
  // The order matters: socket_ is cleared and the signals are cut before abort, which can emit
  // disconnected at once and would otherwise re-enter the handlers. Deletion waits for the event
  // loop because this may run inside a slot the socket itself has called.
  socket_ = nullptr;
  s->disconnect(this);
  s->abort();
  s->deleteLater();
  // Half a frame from the old connection must not be joined to the first bytes of the next.
  reader_.clear();
  pingFloodLogged_ = false;
}

void SessionCore::dropConnection(const SessionReason &reason, bool retry, bool userLog) {
  bool wasConnected = false;
  {
    QMutexLocker lock(&p_->state->mutex);
    // Read before it is cleared, as it decides the report below: Disconnected for a connection
    // that had stood, ConnectFailed for one that never came up.
    wasConnected = p_->state->connected;
    p_->state->connected = false;
    p_->state->loggedIn = false;
  }
  discardSocket();
  attemptTimer_->stop();
  keepAliveTimer_->stop();
  packets_->abandonSnapshot();
  // Set before requests are failed and states posted, since their callbacks may call back in. The
  // retry at the end is scheduled only if the phase is still Idle, so a restart made from a
  // callback is not overridden.
  phase_ = Phase::Idle;
  p_->devices->setPhase(false);
  noteFailure(reason);
  // Requests get the reason with the "not logged in" text in front, while the stored one stays
  // bare: whyNotLoggedInReason adds the same prefix for later requests and would otherwise repeat
  // it.
  SessionReason whyNotSent = reason;
  whyNotSent.text = RequestReasons::NotLoggedIn + QStringLiteral(": ") + reason.text;
  requests_->failAll(whyNotSent);
  log(reason.text, userLog);
  if (closed()) return;
  postState(wasConnected ? ServerStates::Disconnected : ServerStates::ConnectFailed);
  if (retry && !closed() && phase_ == Phase::Idle) scheduleRetry();
}

void SessionCore::scheduleRetry() {
  const int start = reconnectStartMs();
  // A configured start above 10 s raises the cap to itself, so the delay is never cut below the
  // setting.
  const int cap = qMax(kReconnectCapMs, start);
  qint64 delay = start;
  // From a start of 500 ms the delays are 500, 1000, 2000, 4000 and 8000, then 16000 cut to 10000.
  // Doubling stops at the cap, so a high failure count cannot overflow the delay.
  for (int i = 0; i < failures_ && delay < cap; ++i) delay *= 2;
  delay = qMin<qint64>(delay, cap);
  ++failures_;
  phase_ = Phase::WaitingRetry;
  retryTimer_->start(int(delay));
  postState(ServerStates::Reconnecting);
}

void SessionCore::shutdown() {
  // Closing twice is harmless: the second call returns here, so the last reports go out once.
  if (phase_ == Phase::Closed) return;
  bool wasStarted = phase_ != Phase::Idle;
  {
    QMutexLocker lock(&p_->state->mutex);
    // StartSessionWithServer sets started before the core has run start. A session closed between
    // the two still reports its end.
    wasStarted = wasStarted || p_->state->started;
  }
  const bool wasRefused = phase_ == Phase::Refused;
  const bool hadConnection = socket_ != nullptr;
  retryTimer_->stop();
  attemptTimer_->stop();
  keepAliveTimer_->stop();
  discardSocket();
  {
    QMutexLocker lock(&p_->state->mutex);
    p_->state->connected = false;
    p_->state->loggedIn = false;
  }
  phase_ = Phase::Closed;
  packets_->abandonSnapshot();
  // Detached before the requests are failed: a new request made from one of their callbacks then
  // finds no core and is answered with SessionEnded by the link, not posted to a core that is
  // closing.
  p_->link->detach();
  requests_->failAll(SessionReason::ofKind(SessionReason::Kind::SessionEnded));
  p_->devices->setPhase(false);
  if (hadConnection) log(QStringLiteral("Telephony session closed"), false);
  // The last reports of a closed session: its calls are over.
  if (!p_->connections->GetCopyOfEntities().isEmpty()) p_->connections->clear();
  // A refused login has already been reported as LoginFailed, so no Disconnected follows it.
  if (wasStarted && !wasRefused) hub()->PostServerState(ServerStates::Disconnected);
  p_->state->closed = true;
}

// ---- requests --------------------------------------------------------------

void SessionCore::submit(Packet request, const AnswerSlotPtr &givenSlot) {
  AnswerSlotPtr slot = givenSlot;
  if (request.Type() == QLatin1String("Consult")) {
    // Both legs of a consult are remembered so that completing or
    // cancelling it works from either.
    const QString held = request.root().childText(QStringLiteral("ConnectionID"));
    // Wraps the caller's slot: the pair of legs is recorded first and the outcome passed on after,
    // so a caller that completes the consult from its callback finds it recorded. Outcomes without
    // an answer pass through unchanged.
    slot = std::make_shared<AnswerSlot>(
        [this, held, givenSlot](const RequestOutcome &outcome) {
          if (outcome.ok() && outcome.answer) {
            const QString consult = outcome.answer->root().childText(QStringLiteral("ConsultID"));
            if (!held.isEmpty() && !consult.isEmpty()) packets_->recordConsult(held, consult);
          }
          givenSlot->fire(outcome);
        },
        givenSlot->type());
  }
  // Requests are held only while an attempt is under way. Between attempts, in WaitingRetry, they
  // fail at once with the reason of the last failure and do not wait for a connection that may not
  // come.
  RequestRouter::Accepting accepting = RequestRouter::Accepting::No;
  if (!closed() && phase_ == Phase::LoggedIn)
    accepting = RequestRouter::Accepting::Now;
  else if (!closed() && (phase_ == Phase::Connecting || phase_ == Phase::LoggingIn))
    accepting = RequestRouter::Accepting::AfterLogin;
  requests_->submit(std::move(request), slot, accepting,
                    accepting == RequestRouter::Accepting::No ? p_->link->whyNotLoggedInReason() : SessionReason());
}

// ---- packets in --------------------------------------------------------------

void SessionCore::handlePacket(const PacketPtr &packet) {
  const QString type = packet->Type();
  if (type == QLatin1String("Ping")) {
    // The window opens with the first Ping and lasts one second: the first 10 Pings in it are
    // answered, the 11th and later ones are not, and the first Ping after it starts a new count.
    if (!pongWindow_.isValid() || pongWindow_.elapsed() >= 1000) {
      pongWindow_.start();
      pongsInWindow_ = 0;
    }
    if (++pongsInWindow_ > kMaxPongsPerSecond) {
      // Logged once per connection, as discardSocket clears the flag; a line for each Ping would
      // flood the log too.
      if (!pingFloodLogged_)
        log(QStringLiteral("The telephony server %1 sends more than %2 Pings a second; those beyond are not answered")
                .arg(endpoint(address_))
                .arg(kMaxPongsPerSecond),
            true);
      pingFloodLogged_ = true;
      return;
    }
    Packet pong;
    pong.root().setAttribute(QStringLiteral("Type"), QStringLiteral("Pong"));
    if (!packet->RequestId().isEmpty()) pong.root().setAttribute(QStringLiteral("RequestId"), packet->RequestId());
    write(pong);
    return;
  }
  // Its value as a sign of life was already taken in onReadyRead, so all that is left is to tell
  // the router.
  if (type == QLatin1String("Pong")) {
    requests_->forget(packet->RequestId());
    return;
  }
  if (phase_ == Phase::LoggingIn) {
    if (type == QLatin1String("LoginResult")) handleLoginResult(*packet);
    return;  // nothing else counts before the login is answered
  }
  if (phase_ != Phase::LoggedIn) return;
  packets_->handlePacket(packet);
}

void SessionCore::handleLoginResult(const Packet &packet) {
  attemptTimer_->stop();
  const PacketNode &root = packet.root();
  const QString result = root.childText(QStringLiteral("Result")).trimmed();
  // Only an explicit refusal waits for the user; an answer that says
  // neither is a fault of the server and is tried again as a lost line is.
  if (result != QLatin1String("OK") && result != QLatin1String("FAILED")) {
    dropConnection(
        SessionReason::of(SessionReason::Kind::LoginNoResult,
                          QStringLiteral("The telephony server %1 answered the login without a result (\"%2\"); trying again")
                              .arg(endpoint(address_), GeneralHelpers::PrintableForLog(result.left(64))),
                          endpoint(address_)),
        true, true);
    return;
  }
  if (result != QLatin1String("OK")) {
    const QString reason = root.childText(QStringLiteral("Reason"));
    // connectNow does nothing in this phase and no retry is scheduled, so refused credentials are
    // not sent again and again.
    phase_ = Phase::Refused;
    discardSocket();
    keepAliveTimer_->stop();
    retryTimer_->stop();
    {
      QMutexLocker lock(&p_->state->mutex);
      p_->state->connected = false;
      p_->state->loggedIn = false;
    }
    // The account that was sent is named: a Linux account name the user
    // never typed is the first thing to check.
    const bool osAccount = config_.loginMode != 2;
    const QString account = osAccount ? QStringLiteral("the Linux user \"%1\"").arg(loginUser_)
                                      : QStringLiteral("\"%1\"").arg(loginUser_);
    const QString refusal = QStringLiteral("The telephony server %1 refused the login as %2%3")
                                .arg(endpoint(address_), account,
                                     reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    SessionReason why = SessionReason::of(SessionReason::Kind::LoginRefused, refusal, endpoint(address_), reason)
                            .withHint(osAccount ? QStringLiteral("The login was sent as the Linux user \"%1\"")
                                                : QStringLiteral("The login was sent as \"%1\""),
                                      loginUser_);
    noteFailure(why);
    why.text = RequestReasons::NotLoggedIn + QStringLiteral(": ") + refusal;
    requests_->failAll(why);
    log(refusal);
    p_->devices->setPhase(false);
    // Unlike a lost line, a refusal brings no reconnect that could refresh the calls, so they are
    // cleared here.
    if (!p_->connections->GetCopyOfEntities().isEmpty() && !closed()) p_->connections->clear();
    postState(ServerStates::LoginFailed);
    return;
  }

  // Gives the trimmed texts of the named children, or an empty list when the parent node is
  // missing.
  auto texts = [&root](const QString &parent, const QString &child) {
    QStringList out;
    if (const PacketNode *n = root.child(parent))
      for (const PacketNode *c : n->childrenNamed(child)) out << c->text.trimmed();
    return out;
  };
  {
    // The whole login result is stored under one lock, so another thread that sees loggedIn also
    // sees the versions, user and features that came with it.
    QMutexLocker lock(&p_->state->mutex);
    SessionState &st = *p_->state;
    st.loggedIn = true;
    st.serverVersion = root.childText(QStringLiteral("ServerVersion"));
    const QString base = root.childText(QStringLiteral("ServerBaseVersion")).trimmed();
    st.serverBaseVersion = base.isEmpty() ? QStringLiteral("0.0") : base;
    st.userId = root.childText(QStringLiteral("UserID"));
    const QString ext = root.childText(QStringLiteral("Extension")).trimmed();
    // A server that names no extension leaves the configured one in use.
    st.extension = ext.isEmpty() ? config_.extension : ext;
    // Keeps a missing Features node apart from an empty one: isMenuAvailable allows everything in
    // the first case and nothing in the second.
    st.featuresKnown = root.child(QStringLiteral("Features")) != nullptr;
    st.features = texts(QStringLiteral("Features"), QStringLiteral("Feature"));
    st.capabilities = texts(QStringLiteral("Capabilities"), QStringLiteral("Capability"));
    st.services.clear();
    for (const QString &service : texts(QStringLiteral("Services"), QStringLiteral("Service")))
      if (!service.isEmpty()) st.services.insert(service, true);
  }
  // From here submit writes new requests directly, while those held during the login wait for
  // releaseHeld at the end.
  phase_ = Phase::LoggedIn;
  packets_->beginSnapshot();

  if (const PacketNode *n = root.child(QStringLiteral("Policy"))) {
    auto policy = std::make_shared<Policy>();
    policy->merge(n->toMap());
    if (!closed()) hub()->PostPolicyUpdated(policy);
    // Listeners to the policy may have closed or restarted the session, and the held requests must
    // not be released into a connection that is gone.
    if (closed() || phase_ != Phase::LoggedIn) return;
  }

  // Requests made while logging in go out now.
  requests_->releaseHeld();
}
