#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <unistd.h>

namespace {
// A request line longer than this is refused whole, with its connection:
// a cut piece of it (part of a number) must never be acted on.
constexpr qint64 kMaxLine = SingleInstance::MaxRequestLine;
// Launches hand over one request each; more connections at once than this
// are not launches, and are closed unread.
constexpr int kMaxConnections = 16;
const QByteArray kAck = "ok\n";
const QByteArray kRefusedTooLong = "refused too-long\n";
}  // namespace

SingleInstance::SingleInstance(QString key, QObject *parent)
    : QObject(parent), key_(std::move(key)), path_(socketPath(key_)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  if (lock_ && lock_->isLocked()) {
    QLocalServer::removeServer(path_);
    lock_->unlock();
  }
}

QString SingleInstance::defaultKey() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QByteArray hash =
      QCryptographicHash::hash(QDir(config).absolutePath().toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
  return QStringLiteral("orvalle-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash));
}

QString SingleInstance::socketPath(const QString &key) {
  QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (dir.isEmpty() || !QDir(dir).exists()) dir = QDir::tempPath();
  return dir + QLatin1Char('/') + key + QStringLiteral(".sock");
}

QByteArray SingleInstance::encodeUrl(const QString &url) {
  return "url " + url.toUtf8().toPercentEncoding() + '\n';
}

QByteArray SingleInstance::encodeReopen() { return "reopen\n"; }

bool SingleInstance::sendToRunning(const QStringList &urls, int timeoutMs) {
  lastSend_ = SendResult::NotRunning;
  refusal_.clear();
  QLocalSocket socket;
  socket.connectToServer(path_);
  if (!socket.waitForConnected(timeoutMs)) return false;
  lastSend_ = SendResult::NoAnswer;
  QByteArray payload;
  if (urls.isEmpty()) payload = encodeReopen();
  for (const QString &url : urls) {
    const QByteArray line = encodeUrl(url);
    // Refused whole by the instance: said here, not sent.
    if (line.size() - 1 > kMaxLine) {
      lastSend_ = SendResult::Refused;
      refusal_ = QStringLiteral("the link is longer than %1 characters").arg(kMaxLine);
      return false;
    }
    payload += line;
  }
  socket.write(payload);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // One answer per request line.
  const int expected = urls.isEmpty() ? 1 : int(urls.size());
  int acks = 0;
  QByteArray buffer;
  while (acks < expected) {
    if (!socket.bytesAvailable() && !socket.waitForReadyRead(timeoutMs)) {
      buffer += socket.readAll();
      break;
    }
    buffer += socket.readAll();
    acks = int(buffer.count(kAck));
  }
  if (buffer.contains(kRefusedTooLong)) {
    lastSend_ = SendResult::Refused;
    refusal_ = QStringLiteral("the link is longer than %1 characters").arg(kMaxLine);
    return false;
  }
  if (acks < expected) return false;
  socket.disconnectFromServer();
  lastSend_ = SendResult::Delivered;
  return true;
}

bool SingleInstance::listen() {
  if (server_ && server_->isListening()) return true;
  // The lock decides which launch is the instance (a crashed one's lock is
  // taken over); the socket only carries the requests.
  if (!lock_) {
    lock_ = std::make_unique<QLockFile>(path_ + QStringLiteral(".lock"));
    lock_->setStaleLockTime(0);
  }
  if (!lock_->isLocked() && !lock_->tryLock(0)) return false;
  if (!server_) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
  }
  // What is left at the path belongs to an instance that is gone.
  QLocalServer::removeServer(path_);
  if (server_->listen(path_)) return true;
  lock_->unlock();
  return false;
}

bool SingleInstance::isListening() const { return server_ && server_->isListening(); }

void SingleInstance::onNewConnection() {
  while (QLocalSocket *socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (connections_ >= kMaxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++connections_;
    connect(socket, &QObject::destroyed, this, [this] { --connections_; });
    // A connection that idles holds one of the few places: closed when no
    // complete line came for a while.
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(IdleTimeoutMs);
    connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    idle->start();
    const auto refuse = [socket] {
      socket->setProperty("refused", true);
      socket->write(kRefusedTooLong);
      socket->flush();
      socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, idle, refuse] {
      // Nothing after a refused line is acted on.
      if (socket->property("refused").toBool()) return;
      while (socket->canReadLine()) {
        // At most kMaxLine characters and the newline.
        const QByteArray raw = socket->readLine(kMaxLine + 2);
        if (!raw.endsWith('\n')) {
          refuse();
          return;
        }
        idle->start();
        socket->write(kAck);
        handleLine(raw.trimmed());
      }
      if (socket->bytesAvailable() > kMaxLine) refuse();
    });
  }
}

void SingleInstance::handleLine(const QByteArray &line) {
  if (line == "reopen") {
    emit reopenReceived();
  } else if (line.startsWith("url ")) {
    emit urlReceived(QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(4))));
  }
}
