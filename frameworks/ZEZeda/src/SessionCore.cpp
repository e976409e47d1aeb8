#include "SessionCore.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include "PacketReader.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/ModelCodec.h"
#include "ZEZeda/Session.h"
#include "platform/SystemAccount.h"
#include "platform/UserDefaults.h"

namespace {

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
constexpr qsizetype kMaxNoted = 64;

// A device state as the server writes it is never negative; none is fine.
bool negativeState(const QString &text) {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  return ok && v < 0;
}

int envMs(const char *name, int fallback, int minimum) {
  bool ok = false;
  const int v = qEnvironmentVariableIntValue(name, &ok);
  return ok && v >= minimum ? v : fallback;
}

BackgroundHandler *hub() { return BackgroundHandler::SharedHandler(); }

QString endpoint(const SessionAddress::Address &a) {
  return a.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(a.host).arg(a.port)
                                           : QStringLiteral("%1:%2").arg(a.host).arg(a.port);
}

// Contacts keep a link to the session so that their own operations
// (Delete) reach the server.
ContactList contactsIn(const PacketNode &parent, const std::weak_ptr<SessionLink> &link) {
  ContactList out = ModelCodec::contactsIn(parent);
  for (const ContactPtr &c : out) {
    c->setLink(link);
    if (c->TYPE().isEmpty()) c->setTYPE(ContactSources::SharedAddressBook);
  }
  return out;
}

}  // namespace

int SessionCore::reconnectStartMs() { return envMs("ORVALLE_RECONNECT_MS", 500, 1); }
int SessionCore::requestTimeoutMs() { return envMs("ORVALLE_REQUEST_TIMEOUT_MS", 15000, 1); }
int SessionCore::keepAliveMs() { return envMs("ORVALLE_KEEPALIVE_MS", 15000, 10); }

SessionCore::SessionCore(Session::Private *p) : p_(p) {
  retryTimer_ = new QTimer(this);
  retryTimer_->setSingleShot(true);
  connect(retryTimer_, &QTimer::timeout, this, &SessionCore::connectNow);

  attemptTimer_ = new QTimer(this);
  attemptTimer_->setSingleShot(true);
  connect(attemptTimer_, &QTimer::timeout, this, &SessionCore::onAttemptTimeout);

  keepAliveTimer_ = new QTimer(this);
  keepAliveTimer_->setInterval(qBound(10, keepAliveMs() / 3, 1000));
  connect(keepAliveTimer_, &QTimer::timeout, this, &SessionCore::onKeepAliveTick);

  requestTimer_ = new QTimer(this);
  requestTimer_->setInterval(qBound(10, requestTimeoutMs() / 4, 1000));
  connect(requestTimer_, &QTimer::timeout, this, &SessionCore::onRequestTick);
}

SessionCore::~SessionCore() = default;

bool SessionCore::closed() const { return phase_ == Phase::Closed || p_->state->closed.load(); }

void SessionCore::postState(const QString &state) {
  if (closed()) return;
  hub()->PostServerState(state);
}

void SessionCore::noteFailure(const QString &reason) {
  QMutexLocker lock(&p_->state->mutex);
  p_->state->failure = reason;
}

void SessionCore::log(const QString &text, bool userLog) {
  hub()->Log(userLog ? QStringLiteral("USER_LOG") : QStringLiteral("SESSION"), text);
}

void SessionCore::noteDropped(const QString &kind, const QString &text) {
  if (noted_.contains(kind) || noted_.size() >= kMaxNoted) return;
  noted_.insert(kind);
  log(text + QStringLiteral(" (dropped; said once)"), false);
}

bool SessionCore::isLocalShortName(const QString &shortName) const {
  QMutexLocker lock(&p_->state->mutex);
  return !shortName.isEmpty() && shortName == p_->state->extension;
}

bool SessionCore::isLocalDevice(const DevicePtr &device) const {
  return device && isLocalShortName(device->ShortName()) && p_->devices->DeviceWithShortname(device->ShortName()) == device;
}

// ---- connection life -------------------------------------------------------

void SessionCore::start(const SessionConfig &config) {
  if (closed()) return;
  if (socket_) discardSocket();
  retryTimer_->stop();
  attemptTimer_->stop();
  keepAliveTimer_->stop();
  failPending();
  {
    QMutexLocker lock(&p_->state->mutex);
    p_->state->connected = false;
    p_->state->loggedIn = false;
  }
  config_ = config;
  failures_ = 0;
  address_ = SessionAddress::parse(config.server);
  if (!address_.valid) {
    phase_ = Phase::Idle;
    const QString reason =
        QStringLiteral("Cannot connect to the telephony server \"%1\": %2").arg(config.server, address_.error);
    noteFailure(reason);
    log(reason);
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
  if (closed()) return;

  if (config_.tls) {
    auto *ssl = new QSslSocket(this);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    const QList<QSslCipher> ciphers = GeneralHelpers::CipherSuites();
    if (!ciphers.isEmpty()) conf.setCiphers(ciphers);
    // A telephony server with a certificate of its own (self-signed or from
    // a private CA) is trusted through the CA file setting, beside the
    // system's CAs; verification itself stays on.
    const QString caFile = hub()->GetUserDefaults()->stringForKey(QStringLiteral("QVMainCAFile"));
    if (!caFile.isEmpty()) {
      const QList<QSslCertificate> extra =
          QSslCertificate::fromPath(caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
      if (extra.isEmpty()) {
        log(QStringLiteral("No certificate could be read from the CA file \"%1\"").arg(caFile));
      } else {
        conf.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
      }
    }
    ssl->setSslConfiguration(conf);
    connect(ssl, &QSslSocket::encrypted, this, &SessionCore::onSocketConnected);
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
  sinceReceive_.start();
  pingOutstanding_ = false;
  keepAliveTimer_->start();
  attemptTimer_->start(kAttemptTimeoutMs);
  sendLogin();
  postState(ServerStates::Connected);
}

void SessionCore::sendLogin() {
  Packet login;
  login.root().setAttribute(QStringLiteral("Type"), QStringLiteral("Login"));
  login.root().setAttribute(QStringLiteral("RequestId"), p_->link->newRequestId());
  const bool osAccount = config_.loginMode != 2;
  const QString user = osAccount ? SystemAccount::LoginName() : config_.userName;
  login.AddNode(QStringLiteral("Mode"), osAccount ? QStringLiteral("1") : QStringLiteral("2"));
  login.AddNode(QStringLiteral("User"), user);
  if (!osAccount) login.AddNode(QStringLiteral("Password"), config_.password);
  login.AddNode(QStringLiteral("Extension"), config_.extension);
  login.AddNode(QStringLiteral("AppVersion"), Session::AppBaseVersion());
  log(QStringLiteral("Logging in to %1 as \"%2\" with extension %3%4")
          .arg(endpoint(address_), user, config_.extension, encrypted_ ? QStringLiteral(" over TLS") : QString()),
      false);
  write(login);
}

bool SessionCore::write(const Packet &packet) {
  if (!socket_) return false;
  const QByteArray xml = packet.toXml();
  const QByteArray framed = Framing::frame(xml);
  if (Session::PacketLogging()) log(QStringLiteral("Packet out: %1").arg(Framing::redactedForLog(xml, kPacketLogChars)), false);
  if (framed.isEmpty()) {
    log(QStringLiteral("A %1 request was not sent: it exceeds the packet size limit").arg(packet.Type()));
    return false;
  }
  const qint64 waiting = socket_->bytesToWrite();
  if (waiting + framed.size() > kMaxPendingOutput) {
    dropConnection(QStringLiteral("The telephony server %1 does not read what is sent (%2 bytes waiting); reconnecting")
                       .arg(endpoint(address_))
                       .arg(waiting),
                   true, true);
    return false;
  }
  return socket_->write(framed) == framed.size();
}

void SessionCore::onReadyRead() {
  QTcpSocket *s = socket_;
  if (sender() != s || !s) return;
  reader_.append(s->readAll());
  for (;;) {
    QByteArray payload;
    QString error;
    const auto status = reader_.next(&payload, &error);
    if (status == Framing::Reader::Status::NeedMore) return;
    if (status == Framing::Reader::Status::Error) {
      const QString text = QStringLiteral("Bad packet from the telephony server (%1); reconnecting").arg(error);
      qWarning("%s", qPrintable(text));
      dropConnection(text, true, true);
      return;
    }
    if (Session::PacketLogging())
      log(QStringLiteral("Packet in: %1").arg(Framing::redactedForLog(payload, kPacketLogChars)), false);
    sinceReceive_.restart();
    pingOutstanding_ = false;
    wakeCheck_ = QDeadlineTimer(QDeadlineTimer::Forever);
    // Packets in the plain form (all the server writes) are scanned once;
    // the general reader decides on the others.
    static const QString root = QStringLiteral("Packet");
    PacketPtr packet;
    if (scan_.read(payload, root)) {
      if (handleScanned()) {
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
        dropConnection(text, true, true);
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
  dropConnection(QStringLiteral("The telephony server %1 closed the connection").arg(endpoint(address_)), true);
}

void SessionCore::onSocketError(QAbstractSocket::SocketError) {
  if (sender() != socket_ || !socket_) return;
  if (phase_ == Phase::Refused || phase_ == Phase::Closed) {
    discardSocket();
    return;
  }
  dropConnection(QStringLiteral("Connection to the telephony server %1: %2").arg(endpoint(address_), socket_->errorString()),
                 true);
}

void SessionCore::onAttemptTimeout() {
  if (phase_ == Phase::Connecting)
    dropConnection(QStringLiteral("No connection to the telephony server %1 within %2 s")
                       .arg(endpoint(address_))
                       .arg(kAttemptTimeoutMs / 1000),
                   true);
  else if (phase_ == Phase::LoggingIn)
    dropConnection(QStringLiteral("No login answer from the telephony server %1 within %2 s")
                       .arg(endpoint(address_))
                       .arg(kAttemptTimeoutMs / 1000),
                   true);
}

void SessionCore::onKeepAliveTick() {
  if (phase_ != Phase::LoggingIn && phase_ != Phase::LoggedIn) {
    keepAliveTimer_->stop();
    return;
  }
  const qint64 silent = sinceReceive_.elapsed();
  const int interval = keepAliveMs();
  if (!wakeCheck_.isForever() && wakeCheck_.hasExpired() && pingOutstanding_) {
    wakeCheck_ = QDeadlineTimer(QDeadlineTimer::Forever);
    dropConnection(QStringLiteral("No answer from the telephony server after waking up"), true);
  } else if (silent >= 3ll * interval) {
    dropConnection(QStringLiteral("No message from the telephony server for %1 s").arg(silent / 1000), true);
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
    wakeCheck_ = QDeadlineTimer(qMin(kWakeCheckMs, keepAliveMs()));
    write(ping);
  }
}

void SessionCore::onRequestTick() {
  QList<AnswerSlotPtr> expired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->deadline.hasExpired()) {
      if (it->slot->wantsAnswer())
        log(QStringLiteral("No answer to a %1 request within %2 ms").arg(it->type).arg(requestTimeoutMs()), false);
      expired.append(it->slot);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = queued_.begin(); it != queued_.end();) {
    if (it->deadline.hasExpired()) {
      expired.append(it->slot);
      it = queued_.erase(it);
    } else {
      ++it;
    }
  }
  if (pending_.isEmpty() && queued_.isEmpty()) requestTimer_->stop();
  for (const AnswerSlotPtr &slot : expired) slot->fire(nullptr);
}

void SessionCore::discardSocket() {
  if (!socket_) return;
  QTcpSocket *s = socket_;
  socket_ = nullptr;
  s->disconnect(this);
  s->abort();
  s->deleteLater();
  reader_.clear();
  pingFloodLogged_ = false;
}

void SessionCore::failPending() {
  QList<AnswerSlotPtr> waiting;
  for (const Pending &pending : std::as_const(pending_)) waiting.append(pending.slot);
  for (const Queued &queued : std::as_const(queued_)) waiting.append(queued.slot);
  pending_.clear();
  queued_.clear();
  requestTimer_->stop();
  for (const AnswerSlotPtr &slot : waiting) slot->fire(nullptr);
}

void SessionCore::dropConnection(const QString &reason, bool retry, bool userLog) {
  bool wasConnected = false;
  {
    QMutexLocker lock(&p_->state->mutex);
    wasConnected = p_->state->connected;
    p_->state->connected = false;
    p_->state->loggedIn = false;
  }
  discardSocket();
  attemptTimer_->stop();
  keepAliveTimer_->stop();
  inSnapshot_ = false;
  phase_ = Phase::Idle;
  p_->devices->setPhase(false);
  failPending();
  noteFailure(reason);
  log(reason, userLog);
  if (closed()) return;
  postState(wasConnected ? ServerStates::Disconnected : ServerStates::ConnectFailed);
  if (retry && !closed() && phase_ == Phase::Idle) scheduleRetry();
}

void SessionCore::scheduleRetry() {
  const int start = reconnectStartMs();
  const int cap = qMax(kReconnectCapMs, start);
  qint64 delay = start;
  for (int i = 0; i < failures_ && delay < cap; ++i) delay *= 2;
  delay = qMin<qint64>(delay, cap);
  ++failures_;
  phase_ = Phase::WaitingRetry;
  retryTimer_->start(int(delay));
  postState(ServerStates::Reconnecting);
}

void SessionCore::shutdown() {
  if (phase_ == Phase::Closed) return;
  bool wasStarted = phase_ != Phase::Idle;
  {
    QMutexLocker lock(&p_->state->mutex);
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
  inSnapshot_ = false;
  p_->link->detach();
  failPending();
  p_->devices->setPhase(false);
  if (hadConnection) log(QStringLiteral("Telephony session closed"), false);
  // The last reports of a closed session: its calls are over.
  if (!p_->connections->GetCopyOfEntities().isEmpty()) p_->connections->clear();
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
    slot = std::make_shared<AnswerSlot>([this, held, givenSlot](const PacketPtr &answer) {
      if (answer && answer->root().childText(QStringLiteral("Result")) == QLatin1String("OK")) {
        const QString consult = answer->root().childText(QStringLiteral("ConsultID"));
        if (!held.isEmpty() && !consult.isEmpty()) recordConsult(held, consult);
      }
      givenSlot->fire(answer);
    });
  }
  if (closed() || (phase_ != Phase::Connecting && phase_ != Phase::LoggingIn && phase_ != Phase::LoggedIn)) {
    slot->fire(nullptr);
    return;
  }
  const QDeadlineTimer deadline(requestTimeoutMs());
  if (phase_ == Phase::LoggedIn) {
    writeNow(std::move(request), slot, deadline);
  } else {
    queued_.append({std::move(request), slot, deadline});
    if (!requestTimer_->isActive()) requestTimer_->start();
  }
}

void SessionCore::writeNow(Packet request, const AnswerSlotPtr &slot, QDeadlineTimer deadline) {
  const QString id = request.RequestId();
  const QString type = request.Type();
  if (!write(request)) {
    slot->fire(nullptr);
    return;
  }
  // Kept also without a callback: the request type tells where an answer
  // nobody waits for belongs.
  pending_.insert(id, {slot, deadline, type});
  if (!requestTimer_->isActive()) requestTimer_->start();
}

bool SessionCore::routeAnswer(const PacketPtr &packet) {
  auto it = pending_.find(packet->RequestId());
  if (it == pending_.end()) return false;
  const Pending pending = *it;
  pending_.erase(it);
  if (pending_.isEmpty() && queued_.isEmpty()) requestTimer_->stop();
  if ((pending.type == QLatin1String("SaveContact") || pending.type == QLatin1String("DeleteContact")) &&
      packet->root().childText(QStringLiteral("Result")) == QLatin1String("OK"))
    addressBookChanged(true);
  if (pending.slot->wantsAnswer()) {
    pending.slot->fire(packet);
    return true;
  }
  return false;  // nobody waits: deliver by its type
}

// Whoever holds names looked up in the shared address book looks them up
// again: one announcement per change.
void SessionCore::addressBookChanged(bool byOwnRequest) {
  addressBookEchoDue_ = byOwnRequest;
  if (!closed()) hub()->ContactSearchRequest();
}

void SessionCore::routeUnclaimedAnswer(const PacketPtr &packet) {
  // The collections wait for the answers to their own requests; an address
  // book answer nobody waited for still goes to the contact collection,
  // which drops what it did not ask for.
  if (packet->Type() == QLatin1String("ContactSearchResult"))
    p_->contacts->deliverSharedAddressBook(packet->RequestId(), contactsIn(packet->root(), p_->link));
}

void SessionCore::recordConsult(const QString &heldId, const QString &consultId) {
  QMutexLocker lock(&p_->state->mutex);
  p_->state->consultCache.insert(heldId, consultId);
  p_->state->consultCache.insert(consultId, heldId);
}

void SessionCore::forgetConsult(const QString &connectionId) {
  if (connectionId.isEmpty()) return;
  QMutexLocker lock(&p_->state->mutex);
  QVariantMap &cache = p_->state->consultCache;
  const QString other = cache.take(connectionId).toString();
  if (!other.isEmpty() && cache.value(other).toString() == connectionId) cache.remove(other);
}

// ---- server packets ----------------------------------------------------------

bool SessionCore::handleScanned() {
  // As handlePacket would: only once logged in, and not for answers.
  if (phase_ != Phase::LoggedIn || !scan_.attribute(0, QLatin1StringView("RequestId")).isEmpty()) return false;
  const QString type = scan_.attribute(0, QLatin1StringView("Type"));
  if (type == QLatin1String("DeviceList")) {
    QString ext;
    {
      QMutexLocker lock(&p_->state->mutex);
      ext = p_->state->extension;
    }
    // The changed devices of the list are reported together.
    QList<DevicePtr> changed;
    bool local = false;
    // A device with a negative state is left out (and said once, after the
    // collection's lock is let go).
    QStringList negative;
    p_->devices->applyList(scan_, 0, ext, &changed, &local, [this, &negative](qsizetype element) {
      const qsizetype state = scan_.child(element, QLatin1StringView("State"));
      if (state < 0 || !negativeState(scan_.leafText(state))) return false;
      negative << scan_.leafText(state);
      return true;
    });
    for (const QString &state : std::as_const(negative)) noteNegativeState(state);
    if (!closed()) hub()->PostDevicesChanged(changed, local);
    return true;
  }
  if (type == QLatin1String("UserList")) {
    QList<UserPtr> changed;
    p_->users->applyList(scan_, 0, &changed);
    if (!closed()) hub()->PostUsersChanged(changed);
    return true;
  }
  if (type == QLatin1String("DeviceEvent") || type == QLatin1String("UserEvent")) {
    const bool isDevice = type == QLatin1String("DeviceEvent");
    const qsizetype element = scan_.child(0, isDevice ? QLatin1StringView("Device") : QLatin1StringView("User"));
    if (element < 0) return true;
    bool changed = false;
    if (isDevice) {
      const qsizetype state = scan_.child(element, QLatin1StringView("State"));
      if (state >= 0 && negativeState(scan_.leafText(state))) {
        noteNegativeState(scan_.leafText(state));
        return true;
      }
      DevicePtr device = p_->devices->apply(scan_, element, &changed);  // none without an ID
      if (device && !closed()) hub()->PostDeviceChanged(device, isLocalDevice(device));
    } else {
      const qsizetype id = scan_.child(element, QLatin1StringView("ID"));
      if (id >= 0 && !p_->users->UserWithID(scan_.leafText(id))) {
        noteUnknownUser(scan_.leafText(id));
        return true;
      }
      UserPtr user = p_->users->apply(scan_, element, &changed);
      if (user && !closed()) hub()->PostUserChanged(user);
    }
    return true;
  }
  return false;
}

void SessionCore::handlePacket(const PacketPtr &packet) {
  const QString type = packet->Type();
  if (type == QLatin1String("Ping")) {
    if (!pongWindow_.isValid() || pongWindow_.elapsed() >= 1000) {
      pongWindow_.start();
      pongsInWindow_ = 0;
    }
    if (++pongsInWindow_ > kMaxPongsPerSecond) {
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
  if (type == QLatin1String("Pong")) {
    pending_.remove(packet->RequestId());
    return;
  }
  if (phase_ == Phase::LoggingIn) {
    if (type == QLatin1String("LoginResult")) handleLoginResult(*packet);
    return;  // nothing else counts before the login is answered
  }
  if (phase_ != Phase::LoggedIn) return;
  const bool addressBookEchoDue = std::exchange(addressBookEchoDue_, false);
  if (!packet->RequestId().isEmpty() && routeAnswer(packet)) return;

  const PacketNode &root = packet->root();
  if (type == QLatin1String("DeviceEvent")) {
    if (const PacketNode *n = root.child(QStringLiteral("Device"))) applyDevice(*n, false);
  } else if (type == QLatin1String("UserEvent")) {
    if (const PacketNode *n = root.child(QStringLiteral("User"))) applyUser(*n, false);
  } else if (type == QLatin1String("ConnectionEvent")) {
    if (const PacketNode *n = root.child(QStringLiteral("Connection"))) applyConnection(*packet, *n, false);
  } else if (type == QLatin1String("DeviceList")) {
    handleDeviceList(*packet);
  } else if (type == QLatin1String("UserList")) {
    handleUserList(*packet);
  } else if (type == QLatin1String("ConnectionList")) {
    handleConnectionList(*packet);
  } else if (type == QLatin1String("SyncComplete")) {
    handleSyncComplete();
  } else if (type == QLatin1String("ChatEvent")) {
    handleChat(*packet, false);
  } else if (type == QLatin1String("AlertEvent")) {
    handleChat(*packet, true);
  } else if (type == QLatin1String("MessageEvent")) {
    handleMessage(*packet);
  } else if (type == QLatin1String("CallHistoryEvent")) {
    handleCallHistory(*packet);
  } else if (type == QLatin1String("ContactsEvent")) {
    const QString action = root.childText(QStringLiteral("Action"));
    if (!closed() && p_->contacts) p_->contacts->notifyContactsChanged(action == QLatin1String("Clear"));
    if (!(addressBookEchoDue && action == QLatin1String("Update"))) addressBookChanged(false);
  } else if (!packet->RequestId().isEmpty()) {
    routeUnclaimedAnswer(packet);
  } else {
    const QString shown = GeneralHelpers::PrintableForLog(type.left(64));
    noteDropped(QStringLiteral("type ") + shown, QStringLiteral("A packet of the unknown type \"%1\"").arg(shown));
  }
}

void SessionCore::handleLoginResult(const Packet &packet) {
  attemptTimer_->stop();
  const PacketNode &root = packet.root();
  const QString result = root.childText(QStringLiteral("Result")).trimmed();
  // Only an explicit refusal waits for the user; an answer that says
  // neither is a fault of the server and is tried again as a lost line is.
  if (result != QLatin1String("OK") && result != QLatin1String("FAILED")) {
    dropConnection(QStringLiteral("The telephony server %1 answered the login without a result (\"%2\"); trying again")
                       .arg(endpoint(address_), GeneralHelpers::PrintableForLog(result.left(64))),
                   true, true);
    return;
  }
  if (result != QLatin1String("OK")) {
    const QString reason = root.childText(QStringLiteral("Reason"));
    phase_ = Phase::Refused;
    discardSocket();
    keepAliveTimer_->stop();
    retryTimer_->stop();
    {
      QMutexLocker lock(&p_->state->mutex);
      p_->state->connected = false;
      p_->state->loggedIn = false;
    }
    failPending();
    const QString refusal = QStringLiteral("The telephony server %1 refused the login%2")
                                .arg(endpoint(address_), reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    noteFailure(refusal);
    log(refusal);
    p_->devices->setPhase(false);
    if (!p_->connections->GetCopyOfEntities().isEmpty() && !closed()) p_->connections->clear();
    postState(ServerStates::LoginFailed);
    return;
  }

  auto texts = [&root](const QString &parent, const QString &child) {
    QStringList out;
    if (const PacketNode *n = root.child(parent))
      for (const PacketNode *c : n->childrenNamed(child)) out << c->text.trimmed();
    return out;
  };
  {
    QMutexLocker lock(&p_->state->mutex);
    SessionState &st = *p_->state;
    st.loggedIn = true;
    st.serverVersion = root.childText(QStringLiteral("ServerVersion"));
    const QString base = root.childText(QStringLiteral("ServerBaseVersion")).trimmed();
    st.serverBaseVersion = base.isEmpty() ? QStringLiteral("0.0") : base;
    st.userId = root.childText(QStringLiteral("UserID"));
    const QString ext = root.childText(QStringLiteral("Extension")).trimmed();
    st.extension = ext.isEmpty() ? config_.extension : ext;
    st.featuresKnown = root.child(QStringLiteral("Features")) != nullptr;
    st.features = texts(QStringLiteral("Features"), QStringLiteral("Feature"));
    st.capabilities = texts(QStringLiteral("Capabilities"), QStringLiteral("Capability"));
    st.services.clear();
    for (const QString &service : texts(QStringLiteral("Services"), QStringLiteral("Service")))
      if (!service.isEmpty()) st.services.insert(service, true);
  }
  phase_ = Phase::LoggedIn;
  inSnapshot_ = true;
  // What a snapshot can drop was there before it: with empty collections
  // (the first login) there is nothing to look for afterwards.
  hadDevicesAtLogin_ = p_->devices->count() > 0;
  hadUsersAtLogin_ = !p_->users->GetCopyOfEntities().isEmpty();
  p_->devices->setPhase(false);
  p_->devices->beginResync();
  p_->users->beginResync();
  p_->connections->beginResync();

  if (const PacketNode *n = root.child(QStringLiteral("Policy"))) {
    auto policy = std::make_shared<Policy>();
    policy->merge(n->toMap());
    if (!closed()) hub()->PostPolicyUpdated(policy);
    if (closed() || phase_ != Phase::LoggedIn) return;
  }

  // Requests made while logging in go out now.
  const QList<Queued> queued = std::exchange(queued_, {});
  for (const Queued &q : queued) {
    if (q.deadline.hasExpired())
      q.slot->fire(nullptr);
    else
      writeNow(q.request, q.slot, q.deadline);
  }
}

void SessionCore::handleDeviceList(const Packet &packet) {
  // The changed devices of the list are reported together.
  static const QString device = QStringLiteral("Device");
  QList<DevicePtr> changedDevices;
  changedDevices.reserve(packet.root().children.size());
  bool local = false;
  for (const PacketNode &n : packet.root().children) {
    if (n.name != device) continue;
    if (const QString state = n.childText(QStringLiteral("State")); negativeState(state)) {
      noteNegativeState(state);
      continue;
    }
    bool changed = false;
    DevicePtr d = p_->devices->apply(n, &changed);  // none without an ID
    if (!d || !changed) continue;
    local = local || isLocalShortName(d->ShortName());
    changedDevices.append(std::move(d));
  }
  if (closed()) return;
  hub()->PostDevicesChanged(changedDevices, local);
}

void SessionCore::handleUserList(const Packet &packet) {
  static const QString user = QStringLiteral("User");
  QList<UserPtr> changedUsers;
  changedUsers.reserve(packet.root().children.size());
  for (const PacketNode &n : packet.root().children) {
    if (n.name != user) continue;
    bool changed = false;
    UserPtr u = p_->users->apply(n, &changed);
    if (u && changed) changedUsers.append(std::move(u));
  }
  if (closed()) return;
  hub()->PostUsersChanged(changedUsers);
}

void SessionCore::handleConnectionList(const Packet &packet) {
  for (const PacketNode *n : packet.root().childrenNamed(QStringLiteral("Connection"))) {
    applyConnection(packet, *n, true);
    if (closed() || phase_ != Phase::LoggedIn) return;
  }
}

void SessionCore::applyDevice(const PacketNode &node, bool onlyWhenChanged) {
  const QString state = node.childText(QStringLiteral("State"));
  if (negativeState(state)) {
    noteNegativeState(state);
    return;
  }
  bool changed = false;
  DevicePtr device = p_->devices->apply(node, &changed);  // none without an ID
  if (!device || (onlyWhenChanged && !changed) || closed()) return;
  hub()->PostDeviceChanged(device, isLocalDevice(device));
}

void SessionCore::noteNegativeState(const QString &state) {
  noteDropped(QStringLiteral("negative state"), QStringLiteral("A device with the negative state %1")
                                                    .arg(GeneralHelpers::PrintableForLog(state.left(32))));
}

void SessionCore::noteUnknownUser(const QString &id) {
  noteDropped(QStringLiteral("unknown user"),
              QStringLiteral("An event of the user %1, whom the directory does not hold")
                  .arg(GeneralHelpers::PrintableForLog(id.left(64))));
}

void SessionCore::applyUser(const PacketNode &node, bool onlyWhenChanged) {
  // The directory's users come with the snapshot; an event cannot add one.
  if (!onlyWhenChanged) {
    const QString id = node.childText(QStringLiteral("ID"));
    if (!id.isEmpty() && !p_->users->UserWithID(id)) {
      noteUnknownUser(id);
      return;
    }
  }
  bool changed = false;
  UserPtr user = p_->users->apply(node, &changed);
  if (!user || (onlyWhenChanged && !changed) || closed()) return;
  hub()->PostUserChanged(user);
}

void SessionCore::applyConnection(const Packet &packet, const PacketNode &node, bool onlyWhenChanged) {
  const QVariantMap fields = node.toMap();
  QString uniqueId = fields.value(QStringLiteral("UniqueID")).toString();
  if (uniqueId.isEmpty()) uniqueId = fields.value(QStringLiteral("ID")).toString();
  if (uniqueId.isEmpty()) return;
  // The server tells the legs of the logged-in extension only.
  const QString device = fields.value(QStringLiteral("Device")).toString();
  if (!device.isEmpty() && !isLocalShortName(device)) {
    noteDropped(QStringLiteral("leg of another device"),
                QStringLiteral("A call leg of the device %1, not of this extension").arg(GeneralHelpers::PrintableForLog(device.left(64))));
    return;
  }
  // The leg keeps a packet of its own (the call values are read from it by
  // path), also when it came in a list with others.
  auto own = Packet::New();
  own->root().attributes = packet.root().attributes;
  own->root().children = {node};

  const ConnectionPtr before = p_->connections->ConnectionWithUniqueID(uniqueId);
  const QVariantMap beforeValues = before ? before->values() : QVariantMap();
  ConnectionPtr connection = p_->connections->apply(own, fields);
  if (!connection) return;
  if (onlyWhenChanged && before == connection && beforeValues == connection->values()) return;
  if (connection->Event() == ConnectionEventEnded) forgetConsult(connection->ID());
  if (closed()) return;
  hub()->PostConnectionChanged(connection);
}

void SessionCore::handleSyncComplete() {
  if (!inSnapshot_) return;
  inSnapshot_ = false;

  // What the new snapshot no longer holds is gone: no stale presence. A
  // dropped device is reported once more, as missing, so that views holding
  // it let it go.
  const EntityMap<Device> devicesBefore = hadDevicesAtLogin_ ? p_->devices->GetCopyOfEntities() : EntityMap<Device>();
  const QStringList droppedDevices = p_->devices->endResync();
  const EntityMap<User> usersBefore = hadUsersAtLogin_ ? p_->users->GetCopyOfEntities() : EntityMap<User>();
  const QStringList droppedUsers = p_->users->endResync();
  const QList<ConnectionPtr> endedLegs = p_->connections->endResync();
  p_->devices->setPhase(true);
  failures_ = 0;
  const bool reconnected = everSynced_;
  everSynced_ = true;

  for (const QString &id : droppedDevices) {
    const DevicePtr device = devicesBefore.value(id);
    if (!device || closed()) continue;
    device->setState(DeviceStateMissing);
    hub()->PostDeviceChanged(device, isLocalShortName(device->ShortName()));
  }
  for (const QString &id : droppedUsers) {
    const UserPtr user = usersBefore.value(id);
    if (user && !closed()) hub()->PostUserChanged(user);
  }
  for (const ConnectionPtr &leg : endedLegs) {
    forgetConsult(leg->ID());
    if (!closed()) hub()->PostConnectionChanged(leg);
  }
  if (closed() || phase_ != Phase::LoggedIn) return;

  // The local device is told again now that the load is complete, so that
  // what was drawn while loading is redrawn with the real state.
  QString ext;
  {
    QMutexLocker lock(&p_->state->mutex);
    ext = p_->state->extension;
  }
  if (DevicePtr local = p_->devices->DeviceWithShortname(ext)) hub()->PostDeviceChanged(local, true);
  if (reconnected && !closed()) {
    hub()->PostRefreshCallHistory();
    hub()->PostChatReceived(QStringLiteral("*"));
  }
  if (closed() || phase_ != Phase::LoggedIn) return;
  log(QStringLiteral("Logged in to the telephony server %1: %2 devices, %3 users in %4 ms")
          .arg(endpoint(address_))
          .arg(p_->devices->count())
          .arg(p_->users->GetCopyOfEntities().size())
          .arg(sinceAttempt_.elapsed()),
      false);
  noteFailure({});
  postState(ServerStates::LoginSucceed);
}

void SessionCore::handleChat(const Packet &packet, bool alert) {
  const PacketNode *n = packet.root().child(QStringLiteral("Chat"));
  if (!n) return;
  ChatPtr chat = ModelCodec::chatFrom(*n);
  chat->setLink(p_->link);
  if (alert)
    p_->chats->applyAlert(chat);
  else
    p_->chats->applyChat(chat);
  if (closed()) return;
  QString thread = chat->ThreadChatID();
  if (thread.isEmpty()) thread = chat->ID();
  if (alert)
    hub()->PostAlertReceived(thread);
  else
    hub()->PostChatReceived(thread);
}

void SessionCore::handleMessage(const Packet &packet) {
  const PacketNode *n = packet.root().child(QStringLiteral("Message"));
  if (!n) return;
  MessagePtr message = ModelCodec::messageFrom(*n);
  message->setLink(p_->link);
  if (!closed()) hub()->PostMessageReceived(message);
}

void SessionCore::handleCallHistory(const Packet &packet) {
  const PacketNode *n = packet.root().child(QStringLiteral("CallHistory"));
  if (!n) return;
  CallHistoryObjectPtr record = ModelCodec::callHistoryFrom(*n);
  record->setLink(p_->link);
  if (!closed()) hub()->PostCallHistoryObjectUpdate(record);
}
