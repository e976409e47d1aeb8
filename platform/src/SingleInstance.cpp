#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QDeadlineTimer>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A request line longer than this is refused whole, with its connection:
// a cut piece of it (part of a number) must never be acted on.
constexpr qint64 kMaxLine = SingleInstance::MaxRequestLine;
// Launches hand over one request each; more connections at once than this
// are not launches, and are closed unread.
constexpr int kMaxConnections = 16;
// Between two tries of a launch whose connection was closed unanswered
// (the places were taken): long enough not to spin, short beside the wait.
constexpr int kRetryPauseMs = 50;
const QByteArray kAck = "ok\n";
const QByteArray kRefusedTooLong = "refused too-long\n";
}  // namespace

SingleInstance::SingleInstance(QString key, QObject *parent)
    : QObject(parent), key_(std::move(key)) {
  path_ = socketPath(key_, &problem_);
}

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

namespace {
// The lock file and the socket can be made in dir: tried by writing what
// the lock file holds (an empty file is made even on a full disk, where
// the lock's write then fails), not judged from the mode bits, which do not
// tell for every user and file system. *why tells why not.
bool canCreateIn(const QString &dir, QString *why = nullptr) {
  const auto fail = [why](const QString &text) {
    if (why) *why = text;
    return false;
  };
  if (dir.isEmpty()) return fail(QStringLiteral("it is not set"));
  if (!QDir(dir).exists()) return fail(QStringLiteral("it does not exist"));
  QTemporaryFile probe(dir + QStringLiteral("/.orvalle-probe-XXXXXX"));
  if (!probe.open()) return fail(probe.errorString());
  // As much as a lock file holds (process id, program and host names).
  const QByteArray content = QByteArray::number(qint64(::getpid())) + '\n' +
                             QByteArray(256, 'x') + '\n' + QByteArray(64, 'h') + '\n';
  if (probe.write(content) != content.size() || !probe.flush() || ::fsync(probe.handle()) != 0)
    return fail(probe.error() != QFileDevice::NoError ? probe.errorString() : QString::fromLocal8Bit(std::strerror(errno)));
  return true;
}

// A folder of the user's own in the temporary folder, which only the user
// can enter; "" when it cannot be made or is not the user's alone.
QString privateTempFolder() {
  const QString dir = QDir::tempPath() + QStringLiteral("/orvalle-%1").arg(getuid());
  const QByteArray native = QFile::encodeName(dir);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return canCreateIn(dir) ? dir : QString();
}
}  // namespace

QString SingleInstance::socketPath(const QString &key, QString *problem) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // A relative path is ignored, as the base-directory rules say: it would
  // put the lock beside the working folder of each launch.
  const bool relative = !runtime.isEmpty() && !QDir::isAbsolutePath(runtime);
  QString cause;
  if (!relative && canCreateIn(runtime, &cause)) return runtime + QLatin1Char('/') + key + QStringLiteral(".sock");
  const QString fallback = privateTempFolder();
  if (problem) {
    const QString why =
        runtime.isEmpty() ? QStringLiteral("XDG_RUNTIME_DIR is not set")
        : relative        ? QStringLiteral("XDG_RUNTIME_DIR is the relative path %1, which is ignored").arg(runtime)
                          : QStringLiteral("the runtime folder %1 is not writable (%2)").arg(runtime, cause);
    *problem = fallback.isEmpty()
                   ? QStringLiteral("%1, nor is a private folder in %2: it starts without the single-instance socket; "
                                    "a later launch starts another instance")
                         .arg(why, QDir::tempPath())
                   : QStringLiteral("%1: the single-instance socket is in %2 instead").arg(why, fallback);
  }
  return fallback.isEmpty() ? QString() : fallback + QLatin1Char('/') + key + QStringLiteral(".sock");
}

QByteArray SingleInstance::encodeUrl(const QString &url) {
  return "url " + url.toUtf8().toPercentEncoding() + '\n';
}

QByteArray SingleInstance::encodeReopen() { return "reopen\n"; }

bool SingleInstance::sendToRunning(const QStringList &urls, int timeoutMs) {
  // One wait for the whole hand-over: a connection that the instance closes
  // unanswered (its places taken for now) is tried again until it ends.
  const QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    bool again = false;
    if (sendOnce(urls, deadline, &again)) return true;
    if (!again || deadline.hasExpired()) return false;
    QThread::msleep(qMin<qint64>(kRetryPauseMs, deadline.remainingTime()));
  }
}

bool SingleInstance::sendOnce(const QStringList &urls, const QDeadlineTimer &deadline, bool *again) {
  lastSend_ = SendResult::NotRunning;
  refusal_.clear();
  if (path_.isEmpty()) return false;
  const auto left = [&deadline] { return int(qMax<qint64>(1, deadline.remainingTime())); };
  QLocalSocket socket;
  socket.connectToServer(path_);
  if (!socket.waitForConnected(left())) return false;
  lastSend_ = SendResult::NoAnswer;
  *again = true;
  QByteArray payload;
  if (urls.isEmpty()) payload = encodeReopen();
  for (const QString &url : urls) {
    const QByteArray line = encodeUrl(url);
    // Refused whole by the instance: said here, not sent.
    if (line.size() - 1 > kMaxLine) {
      lastSend_ = SendResult::Refused;
      refusal_ = QStringLiteral("the link is longer than %1 characters").arg(kMaxLine);
      *again = false;
      return false;
    }
    payload += line;
  }
  socket.write(payload);
  if (!socket.waitForBytesWritten(left())) return false;
  // One answer per request line.
  const int expected = urls.isEmpty() ? 1 : int(urls.size());
  int acks = 0;
  QByteArray buffer;
  while (acks < expected) {
    if (!socket.bytesAvailable() && (deadline.hasExpired() || !socket.waitForReadyRead(left()))) {
      buffer += socket.readAll();
      break;
    }
    buffer += socket.readAll();
    acks = int(buffer.count(kAck));
  }
  if (buffer.contains(kRefusedTooLong)) {
    lastSend_ = SendResult::Refused;
    refusal_ = QStringLiteral("the link is longer than %1 characters").arg(kMaxLine);
    *again = false;
    return false;
  }
  // Closed before any line was taken: tried again. Once some were taken,
  // nothing is sent again (it would dial twice).
  *again = acks == 0;
  if (acks < expected) return false;
  socket.disconnectFromServer();
  lastSend_ = SendResult::Delivered;
  return true;
}

bool SingleInstance::listen() {
  if (server_ && server_->isListening()) return true;
  if (path_.isEmpty()) return false;  // nowhere to listen: see problem()
  // The lock decides which launch is the instance (a crashed one's lock is
  // taken over); the socket only carries the requests.
  if (!lock_) {
    lock_ = std::make_unique<QLockFile>(path_ + QStringLiteral(".lock"));
    lock_->setStaleLockTime(0);
  }
  if (!lock_->isLocked() && !lock_->tryLock(0)) {
    // Held by another instance: it is the running one.
    if (lock_->error() == QLockFile::LockFailedError) return false;
    // The lock could not be written where the socket belongs (the folder
    // filled up since it was tried): the private folder instead, once.
    const QString fallback = privateTempFolder();
    if (fallback.isEmpty() || QFileInfo(path_).absolutePath() == fallback) return false;
    problem_ = QStringLiteral("the lock file %1 could not be written: the single-instance socket is in %2 instead")
                   .arg(path_ + QStringLiteral(".lock"), fallback);
    path_ = fallback + QLatin1Char('/') + key_ + QStringLiteral(".sock");
    lock_.reset();
    return listen();
  }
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
    // A connection holds one of the few places: it has one deadline for its
    // whole request, whatever it sends meanwhile.
    QTimer::singleShot(RequestDeadlineMs, socket, [socket] { socket->abort(); });
    const auto refuse = [socket] {
      socket->setProperty("refused", true);
      socket->write(kRefusedTooLong);
      socket->flush();
      socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, refuse] {
      // Nothing after a refused line is acted on.
      if (socket->property("refused").toBool()) return;
      while (socket->canReadLine()) {
        // At most kMaxLine characters and the newline.
        const QByteArray raw = socket->readLine(kMaxLine + 2);
        if (!raw.endsWith('\n')) {
          refuse();
          return;
        }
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
