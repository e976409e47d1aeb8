#include "browser/QVWebSockets.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <mutex>

#include <unistd.h>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "browser/BridgeIdentity.h"
#include "browser/WSFraming.h"
#include "platform/AlertPresenter.h"
#include "platform/CredentialStore.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

using namespace WSFraming;

namespace {

const QString kLogSource = QStringLiteral("Browser Bridge");

void logLine(const QString &text) { BackgroundHandler::SharedHandler()->AddItemToLog(kLogSource, text); }

// An alert in a window of its own, on the GUI thread: raised once the
// keyring has answered, so that it tells what became of the certificate and
// is not hidden under the keyring's own prompt.
void tellUser(const QString &text) {
  MainQueue::post([text] {
    AlertPresenter::shared().runModal({Translations::TranslatePhrase(QStringLiteral("The keyring has answered the browser bridge")),
                                       text, Translations::TranslatePhrase(QStringLiteral("OK")), {}, {}});
  });
}

// Lets a late answer of the keyring reach the bridge while it lives.
struct LateGuard {
  QMutex mutex;
  std::function<void()> reach;  // cleared at shut-down
};

class WSChannel;

// Lets other threads queue frames to a channel for as long as it lives.
struct SendGate {
  QMutex mutex;
  WSChannel *channel = nullptr;  // set and cleared on the channel's thread
  QList<QByteArray> frames;      // waiting for that thread
  bool queued = false;           // listed in the outbox
};

// Frames for the clients of one lane, written by its thread in one go: one
// event reaches all of them in one pass, instead of one wake-up per client.
struct Outbox {
  QMutex mutex;
  QList<std::shared_ptr<SendGate>> gates;
  bool scheduled = false;
  QObject *context = nullptr;
  std::function<void(int)> flushed;  // Options::afterWrites

  static void post(const std::shared_ptr<Outbox> &outbox, const std::shared_ptr<SendGate> &gate, QByteArray frame) {
    {
      QMutexLocker lock(&gate->mutex);
      if (!gate->channel) return;
      gate->frames << std::move(frame);
      if (gate->queued) return;
      gate->queued = true;
    }
    bool schedule = false;
    {
      QMutexLocker lock(&outbox->mutex);
      outbox->gates << gate;
      schedule = !outbox->scheduled;
      outbox->scheduled = true;
    }
    if (schedule) MainQueue::postTo(outbox->context, [outbox] { flush(outbox); });
  }

  static void flush(const std::shared_ptr<Outbox> &outbox);
};

// The socket side of one client: TLS socket, opening handshake, frames,
// limits and time-outs. Lives on the thread of its lane.
class WSChannel : public QObject {
public:
  WSChannel(QSslSocket *socket, std::shared_ptr<WSConnection> connection, std::shared_ptr<SendGate> gate,
            std::shared_ptr<std::atomic<int>> laneLoad, QVWebSockets *server, const OriginPolicy &policy,
            int handshakeMs, int writeMs)
      : socket_(socket), connection_(std::move(connection)), gate_(std::move(gate)), laneLoad_(std::move(laneLoad)),
        server_(server), policy_(policy) {
    socket_->setParent(this);
    // Events are small and should leave at once.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    handshakeTimer_.setSingleShot(true);
    handshakeTimer_.setInterval(handshakeMs);
    writeTimer_.setSingleShot(true);
    writeTimer_.setInterval(writeMs);
    QObject::connect(&handshakeTimer_, &QTimer::timeout, this, [this] {
      logLine(QStringLiteral("A client did not complete its handshake in time and was dropped."));
      socket_->abort();
    });
    QObject::connect(&writeTimer_, &QTimer::timeout, this, [this] {
      logLine(QStringLiteral("A client did not take its data in time and was dropped."));
      socket_->abort();
    });
    QObject::connect(socket_, &QSslSocket::readyRead, this, [this] { onRead(); });
    QObject::connect(socket_, &QSslSocket::encryptedBytesWritten, this, [this](qint64) { onWritten(); });
    QObject::connect(socket_, &QSslSocket::disconnected, this, [this] { finish(); });
    // A failed TLS handshake ends the client (not from inside the socket's
    // own error report).
    QObject::connect(socket_, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
      if (e != QAbstractSocket::SslHandshakeFailedError && e != QAbstractSocket::SslInternalError &&
          e != QAbstractSocket::SslInvalidUserDataError)
        return;
      MainQueue::postTo(this, [this] { if (!finished_) socket_->abort(); });
    });
    // Counts from the connection: it covers the TLS and the WebSocket
    // handshake together.
    handshakeTimer_.start();
    if (socket_->state() != QAbstractSocket::ConnectedState) MainQueue::postTo(this, [this] { finish(); });
    else if (socket_->bytesAvailable() > 0) MainQueue::postTo(this, [this] { onRead(); });
  }

  void writeFrames(const QList<QByteArray> &frames) {
    if (closing_ || !upgraded_ || finished_) return;
    for (const QByteArray &f : frames) {
      if (!queue(f)) return;
    }
    socket_->flush();
    armWriteTimer();
  }

private:
  qint64 pending() const { return socket_->bytesToWrite() + socket_->encryptedBytesToWrite(); }

  // False when the client is dropped for being too far behind.
  bool queue(const QByteArray &bytes) {
    if (pending() + bytes.size() > kMaxPendingOutput) {
      logLine(QStringLiteral("A client fell too far behind and was dropped."));
      closing_ = true;
      socket_->abort();
      return false;
    }
    socket_->write(bytes);
    return true;
  }

  void write(const QByteArray &bytes) {
    if (queue(bytes)) armWriteTimer();
  }

  // Only output the kernel has not taken yet is timed: a client that keeps up
  // costs no timer per event.
  void armWriteTimer() {
    if (!writeTimer_.isActive() && !closing_ && pending() > 0) writeTimer_.start();
  }

  // The time-out counts from the last progress: a client that takes its data,
  // however slowly, is kept.
  void onWritten() {
    if (pending() == 0) writeTimer_.stop();
    else writeTimer_.start();
  }

  void closeWith(const QByteArray &bytes) {
    write(bytes);
    closing_ = true;
    socket_->disconnectFromHost();
  }

  void onRead() {
    if (finished_) return;
    QByteArray bytes = socket_->readAll();
    if (closing_) return;
    if (!upgraded_) {
      handshake_ += bytes;
      const HandshakeResult r = ParseHandshake(handshake_, policy_);
      if (r.state == HandshakeResult::State::NeedMore) return;
      handshakeTimer_.stop();
      if (r.state == HandshakeResult::State::Refused) {
        logLine(QStringLiteral("A client was refused (%1): %2").arg(r.status).arg(r.reason));
        closeWith(r.reply);
        return;
      }
      write(r.reply);
      upgraded_ = true;
      bytes = handshake_.mid(r.consumed);
      handshake_.clear();
      if (bytes.isEmpty()) return;
    }
    for (const Incoming &in : decoder_.Feed(bytes)) {
      switch (in.kind) {
      case Incoming::Kind::Text:
        if (!cutter_.Append(in.text)) {
          closeWith(EncodeClose(CloseTooBig));
          return;
        }
        for (const QString &packet : cutter_.TakePackets()) connection_->wsCallBack(packet);
        break;
      case Incoming::Kind::Ping: write(EncodeFrame(in.payload, 0xA)); break;
      case Incoming::Kind::Pong: break;
      case Incoming::Kind::Close:
        closeWith(EncodeFrame(in.code == 1005 ? QByteArray() : in.payload.left(2), 0x8));
        return;
      case Incoming::Kind::Fail:
        logLine(QStringLiteral("A client's connection failed (%1): %2").arg(in.code).arg(in.reason));
        closeWith(EncodeClose(in.code));
        return;
      }
      if (closing_ || finished_) return;
    }
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    handshakeTimer_.stop();
    writeTimer_.stop();
    {
      QMutexLocker lock(&gate_->mutex);
      gate_->channel = nullptr;
    }
    --*laneLoad_;
    const QString id = connection_->ID();
    connection_->Detach();
    connection_.reset();
    server_->WSSocketComplete(id);
    deleteLater();
  }

  QSslSocket *socket_;
  std::shared_ptr<WSConnection> connection_;
  std::shared_ptr<SendGate> gate_;
  std::shared_ptr<std::atomic<int>> laneLoad_;
  QVWebSockets *server_;
  OriginPolicy policy_;
  QTimer handshakeTimer_, writeTimer_;
  QByteArray handshake_;
  FrameDecoder decoder_;
  PacketCutter cutter_;
  bool upgraded_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

// An event goes to every monitoring client one after another on the
// session's thread, mostly with the same text: it is framed once and the
// clients share the bytes. Large texts (rare, one client's replies) are not
// kept.
QByteArray sharedFrame(const QString &packet) {
  constexpr qsizetype kMaxShared = 64 * 1024;
  thread_local QString lastText;
  thread_local QByteArray lastFrame;
  const bool same = !lastFrame.isEmpty() && packet.size() == lastText.size() &&
                    (packet.constData() == lastText.constData() || packet == lastText);
  if (same) return lastFrame;
  QByteArray frame = EncodeText(packet);
  if (packet.size() <= kMaxShared) {
    lastText = packet;
    lastFrame = frame;
  }
  return frame;
}

// Stays scheduled while it writes and takes what was queued meanwhile: the
// rest of one event's clients joins the running flush instead of waking
// this thread once per client. A few passes at most, so that reads are not
// starved by a steady stream of events.
void Outbox::flush(const std::shared_ptr<Outbox> &outbox) {
  constexpr int kPasses = 16;
  for (int pass = 0;; ++pass) {
    QList<std::shared_ptr<SendGate>> due;
    {
      QMutexLocker lock(&outbox->mutex);
      if (outbox->gates.isEmpty()) {
        outbox->scheduled = false;
        return;
      }
      if (pass == kPasses) {
        MainQueue::postTo(outbox->context, [outbox] { flush(outbox); });
        return;
      }
      due.swap(outbox->gates);
    }
    int written = 0;
    for (const std::shared_ptr<SendGate> &gate : due) {
      QList<QByteArray> frames;
      WSChannel *channel = nullptr;
      {
        QMutexLocker lock(&gate->mutex);
        frames.swap(gate->frames);
        gate->queued = false;
        channel = gate->channel;  // alive: only this thread clears and deletes it
      }
      if (channel && !frames.isEmpty()) {
        channel->writeFrames(frames);
        ++written;
      }
    }
    if (outbox->flushed) outbox->flushed(written);
  }
}

// Hands each accepted connection's descriptor on: the TLS socket is made
// on the thread that is to serve it.
class BridgeListener : public QTcpServer {
public:
  BridgeListener(QObject *parent, std::function<void(qintptr)> incoming)
      : QTcpServer(parent), incoming_(std::move(incoming)) {}

protected:
  void incomingConnection(qintptr descriptor) override { incoming_(descriptor); }

private:
  std::function<void(qintptr)> incoming_;
};

// A thread serving some of the clients: their sockets, reads and writes.
// The first lane is the bridge thread itself; more lanes spread the writes
// of one event to many clients over several cores.
struct Lane {
  QObject *context = nullptr;       // on the lane's thread; parent of its channels
  std::unique_ptr<QThread> thread;  // none for the bridge thread's own lane
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
  std::shared_ptr<std::atomic<int>> load = std::make_shared<std::atomic<int>>(0);  // its clients
};

}  // namespace

struct QVWebSockets::Private {
  QVWebSockets *q = nullptr;
  std::atomic<bool> shutDown{false};
  Options options;
  QThread thread;
  QObject *context = nullptr;  // lives on the bridge thread
  std::vector<std::unique_ptr<Lane>> lanes;  // [0] is the bridge thread's
  BridgeListener *v4 = nullptr;
  BridgeListener *v6 = nullptr;
  QSslConfiguration tls;
  bool haveIdentity = false;
  bool renewable = false;  // the identity is the per-install one
  bool runOnlyWaiting = false;  // a run-only identity while the keyring has not answered
  bool closedWaiting = false;   // no identity until the keyring answers (the user's own file)
  std::shared_ptr<LateGuard> late = std::make_shared<LateGuard>();
  std::atomic<quint16> port{0};
  std::atomic<bool> listening{false};

  mutable QMutex mutex;  // clients, addresses, certificate
  QHash<QString, std::shared_ptr<WSConnection>> clients;
  QList<QHostAddress> addresses;
  QSslCertificate certificate;

  UserDefaults *defaults() const {
    return options.defaults ? options.defaults : BackgroundHandler::SharedHandler()->GetUserDefaults();
  }

  // A list, or one text of origins separated by commas or blanks (as a
  // hand-edited settings file gives it).
  QStringList allowedOrigins() const {
    UserDefaults *store = defaults();
    if (!store) return {};
    const QString key = SettingsKey::BridgeAllowedOrigins;
    QStringList list = store->stringArrayForKey(key);
    if (list.isEmpty()) {
      static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
      list = store->stringForKey(key).split(separators, Qt::SkipEmptyParts);
    }
    return list;
  }

  bool loadIdentity() {
    // A long run outlives the per-install certificate: it is made anew
    // before browsers refuse it.
    if (haveIdentity && renewable && BridgeIdentity::ExpiresSoon(tls.localCertificate())) haveIdentity = false;
    if (haveIdentity) return true;
    CredentialStore &store = options.credentials ? *options.credentials : CredentialStore::shared();
    // What became of a new identity waiting for the store: said where the
    // user looks, once the store has answered.
    auto told = [](const QString &text) {
      logLine(text);
      tellUser(text);
    };
    auto answered = [guard = late] {
      QMutexLocker lock(&guard->mutex);
      if (guard->reach) guard->reach();
    };
    const BridgeIdentity id = BridgeIdentity::Load(defaults(), store, options.identityFolder, told, answered);
    if (!id.notice.isEmpty()) logLine(id.notice);
    if (!id.ok()) {
      logLine(QStringLiteral("The browser bridge has no TLS identity: %1").arg(id.error));
      closedWaiting = id.readPending;
      if (closedWaiting)
        logLine(QStringLiteral("The browser bridge opens once the keyring answers."));
      return false;
    }
    if (closedWaiting)
      logLine(QStringLiteral("The keyring has answered: the browser bridge opens with the identity from its file."));
    closedWaiting = false;
    tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(id.certificate);
    tls.setLocalCertificateChain(QList<QSslCertificate>{id.certificate} + id.chain);
    tls.setPrivateKey(id.key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    const QList<QSslCipher> ciphers = GeneralHelpers::CipherSuites();
    if (!ciphers.isEmpty()) tls.setCiphers(ciphers);
    haveIdentity = true;
    renewable = id.renewable;
    if (runOnlyWaiting && !id.readPending)
      logLine(QStringLiteral("The keyring has answered: the browser bridge now serves its kept certificate to new "
                             "connections."));
    runOnlyWaiting = id.readPending;
    QMutexLocker lock(&mutex);
    certificate = id.certificate;
    return true;
  }

  // The keyring answered a read the identity waited for: the kept identity
  // is loaded for the connections from now on, and a bridge that could not
  // open without it opens.
  void keyringAnswered() {
    if (closedWaiting) {
      listen();
      return;
    }
    if (!runOnlyWaiting) return;
    haveIdentity = false;
    loadIdentity();
  }

  bool listenOn(BridgeListener *&server, const QHostAddress &address, quint16 wanted) {
    if (!server) server = new BridgeListener(context, [this](qintptr descriptor) { accept(descriptor); });
    if (server->isListening()) return true;
    if (server->listen(address, wanted)) return true;
    logLine(QStringLiteral("The browser bridge cannot listen on %1 port %2: %3")
                .arg(address.toString())
                .arg(wanted)
                .arg(server->errorString()));
    return false;
  }

  void listen() {
    const bool open = v4 && v4->isListening() && v6 && v6->isListening();
    if (!loadIdentity() || open) return;
    quint16 wanted = port.load() ? port.load() : options.port;
    const bool ok4 = listenOn(v4, QHostAddress(QHostAddress::LocalHost), wanted);
    if (ok4) wanted = v4->serverPort();
    bool ok6 = false;
    if (wanted != 0 || !ok4) ok6 = listenOn(v6, QHostAddress(QHostAddress::LocalHostIPv6), wanted);
    if (ok4 || ok6) port = ok4 ? v4->serverPort() : v6->serverPort();
    listening = ok4 || ok6;
    QMutexLocker lock(&mutex);
    addresses.clear();
    if (ok4) addresses << v4->serverAddress();
    if (ok6) addresses << v6->serverAddress();
  }

  // On the bridge thread: the client goes to the least busy lane, which
  // makes its socket and starts TLS.
  void accept(qintptr descriptor) {
    loadIdentity();  // renewed when it runs out; else the one in use
    Lane *lane = leastLoaded();
    ++*lane->load;
    auto gate = std::make_shared<SendGate>();
    const QString id = QVWebSockets::GenerateGUID();
    auto connection = std::make_shared<WSConnection>(
        id, [gate, outbox = lane->outbox](const QString &packet) { Outbox::post(outbox, gate, sharedFrame(packet)); },
        options.access);
    const OriginPolicy policy(allowedOrigins());
    {
      QMutexLocker lock(&mutex);
      clients.insert(id, connection);
    }
    auto open = [this, descriptor, config = tls, lane, gate, connection, policy] {
      auto *socket = new QSslSocket;
      socket->setSslConfiguration(config);
      const bool adopted = socket->setSocketDescriptor(descriptor);
      if (!adopted) {
        logLine(QStringLiteral("A client's connection could not be taken over: %1").arg(socket->errorString()));
        ::close(int(descriptor));
      }
      // Not connected: the channel removes the client at once.
      auto *channel = new WSChannel(socket, connection, gate, lane->load, q, policy, options.handshakeTimeoutMs,
                                    options.writeTimeoutMs);
      channel->setParent(lane->context);
      {
        QMutexLocker lock(&gate->mutex);
        gate->channel = channel;
      }
      if (adopted) socket->startServerEncryption();
    };
    if (lane->context == context) open();
    else MainQueue::postTo(lane->context, open);
  }

  Lane *leastLoaded() const {
    Lane *best = lanes.front().get();
    for (const auto &lane : lanes)
      if (lane->load->load() < best->load->load()) best = lane.get();
    return best;
  }

  static void abortClients(QObject *laneContext) {
    const QList<QSslSocket *> sockets = laneContext->findChildren<QSslSocket *>();
    for (QSslSocket *s : sockets) s->abort();
  }

  void stop() {
    if (v4) v4->close();
    if (v6) v6->close();
    listening = false;
    // Each channel's disconnect handling unregisters and removes its client.
    for (const auto &lane : lanes) {
      if (lane->context == context) continue;
      QObject *other = lane->context;
      MainQueue::callOn(other, [other] {
        abortClients(other);
        delete other;
      });
      lane->context = nullptr;
    }
    abortClients(context);
    delete context;
    context = nullptr;
  }
};

QVWebSockets *QVWebSockets::SharedHandler() {
  static std::once_flag once;
  static QVWebSockets *server = nullptr;
  std::call_once(once, [] {
    Options options;
    bool ok = false;
    const uint p = qEnvironmentVariableIntValue("ORVALLE_BRIDGE_PORT", &ok);
    if (ok && p > 0 && p < 65536) options.port = quint16(p);
    server = new QVWebSockets(std::move(options));
    qAddPostRoutine([] { server->Shutdown(); });
  });
  return server;
}

QVWebSockets::QVWebSockets(Options options) : d(std::make_unique<Private>()) {
  d->q = this;
  d->options = std::move(options);
  d->thread.setObjectName(QStringLiteral("browser bridge"));
  d->context = new QObject;
  d->context->moveToThread(&d->thread);
  int laneCount = d->options.clientThreads;
  if (laneCount <= 0) laneCount = std::clamp(QThread::idealThreadCount(), 1, 4);
  for (int i = 0; i < laneCount; ++i) {
    auto lane = std::make_unique<Lane>();
    if (i == 0) {
      lane->context = d->context;
    } else {
      lane->thread = std::make_unique<QThread>();
      lane->thread->setObjectName(QStringLiteral("browser bridge %1").arg(i));
      lane->context = new QObject;
      lane->context->moveToThread(lane->thread.get());
      lane->thread->start();
    }
    lane->outbox->context = lane->context;
    lane->outbox->flushed = d->options.afterWrites;
    d->lanes.push_back(std::move(lane));
  }
  d->thread.start();
  {
    QMutexLocker lock(&d->late->mutex);
    d->late->reach = [d = d.get()] {
      MainQueue::postTo(d->context, [d] { d->keyringAnswered(); });
    };
  }

  BackgroundHandler::SharedHandler()->AddServerMonitorDelegate(this);
}

QVWebSockets::~QVWebSockets() { Shutdown(); }

void QVWebSockets::Shutdown() {
  if (d->shutDown.exchange(true)) return;
  {
    QMutexLocker lock(&d->late->mutex);
    d->late->reach = nullptr;
  }
  BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(this);
  if (d->thread.isRunning())
    MainQueue::callOn(d->context, [this] { d->stop(); });
  for (const auto &lane : d->lanes) {
    if (!lane->thread) continue;
    lane->thread->quit();
    lane->thread->wait();
  }
  d->thread.quit();
  d->thread.wait();
}

void QVWebSockets::ServerState(const QString &state) {
  if (d->shutDown) return;
  // The clients hear what became of the calls they were told of: a session
  // that is not logged in reports no ends, and one logged in again reports
  // the calls that are live.
  const bool back = state == ServerStates::LoginSucceed;
  const bool lost = state == ServerStates::Disconnected || state == ServerStates::ConnectFailed ||
                    state == ServerStates::LoginFailed;
  if (back || lost) {
    QList<std::shared_ptr<WSConnection>> clients;
    {
      QMutexLocker lock(&d->mutex);
      clients = d->clients.values();
    }
    // The disconnection of a session the application replaces (a Save)
    // is no loss: the new login tells which calls went on.
    const bool replaced = state == ServerStates::Disconnected && Session::ReplacingSharedSession();
    for (const std::shared_ptr<WSConnection> &client : std::as_const(clients)) {
      if (back) client->SessionBack();
      else if (replaced) client->HoldEnds();
      else client->SessionLost();
    }
  }
  if (!back) return;
  MainQueue::postTo(d->context, [this] { d->listen(); });
}

bool QVWebSockets::IsListening() const { return d->listening; }
quint16 QVWebSockets::Port() const { return d->port; }

QList<QHostAddress> QVWebSockets::ListeningAddresses() const {
  QMutexLocker lock(&d->mutex);
  return d->addresses;
}

int QVWebSockets::ClientCount() const {
  QMutexLocker lock(&d->mutex);
  return int(d->clients.size());
}

QStringList QVWebSockets::ClientIds() const {
  QMutexLocker lock(&d->mutex);
  return d->clients.keys();
}

QSslCertificate QVWebSockets::Certificate() const {
  QMutexLocker lock(&d->mutex);
  return d->certificate;
}

QString QVWebSockets::GenerateGUID() { return GeneralHelpers::GenerateUUID(); }

void QVWebSockets::WSSocketComplete(const QString &clientId) {
  std::shared_ptr<WSConnection> gone;
  QMutexLocker lock(&d->mutex);
  gone = d->clients.take(clientId);
  lock.unlock();
  gone.reset();  // outside the lock
}
