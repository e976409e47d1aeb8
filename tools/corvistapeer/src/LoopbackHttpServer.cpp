#include "corvistapeer/LoopbackHttpServer.h"

#include "platform/MainQueue.h"

#include <QTimer>
#include <memory>

#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QHash>
#include <QUrlQuery>
#include <atomic>
#include <future>

namespace CorvistaPeer {

// The first of several equal names wins. A missing name and an empty value look the same to the
// caller.
QString HttpRequest::queryValue(const QString &name) const {
  for (const auto &[n, v] : query)
    if (n == name) return v;
  return {};
}

namespace {
// What the socket still holds to send, encrypted or not.
qint64 pendingOut(QTcpSocket *socket) {
  // A TLS socket moves data from a plain buffer to an encrypted one, so counting just the first
  // would make a slow client look drained.
  const auto *tls = qobject_cast<QSslSocket *>(socket);
  return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}
QByteArray reason(int status) {
  switch (status) {
  case 200: return "OK";
  case 302: return "Found";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 404: return "Not Found";
  case 500: return "Internal Server Error";
  default: return "Status";
  }
}

// Parses one complete request from buffer; false while incomplete.
bool parse(const QByteArray &buffer, HttpRequest &request) {
  // Until the blank line and the whole body are there, the caller keeps the bytes and starts again
  // from the beginning with more of them.
  const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) return false;
  const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.target = first.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    // Names are stored in lower case, so lookups such as "authorization" work however the client
    // wrote them.
    if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  // Without this header the body counts as empty. With the head ending at 100 and a length of 20,
  // at least 124 bytes must be there: the blank line takes four.
  const qsizetype length = request.headers.value("content-length", "0").toLongLong();
  if (buffer.size() < headEnd + 4 + length) return false;
  request.body = buffer.mid(headEnd + 4, length);
  const qsizetype q = request.target.indexOf('?');
  request.rawQuery = q >= 0 ? request.target.mid(q + 1) : QByteArray();
  // Decoded only after the split at "?", so an encoded question mark stays part of the path.
  request.path = QUrl::fromPercentEncoding(q >= 0 ? request.target.left(q) : request.target);
  // Decode each item by hand: "+" stays a plus, as OData reads it.
  for (const QByteArray &item : request.rawQuery.split('&')) {
    if (item.isEmpty()) continue;
    const qsizetype eq = item.indexOf('=');
    const QByteArray name = eq >= 0 ? item.left(eq) : item;
    const QByteArray value = eq >= 0 ? item.mid(eq + 1) : QByteArray();
    request.query.append({QUrl::fromPercentEncoding(name), QUrl::fromPercentEncoding(value)});
  }
  return true;
}
}  // namespace

// Does the socket work on the server's thread. It owns the listening server and, through accept(),
// the sockets, so deleting it closes every connection.
struct LoopbackHttpServer::Worker : QObject {
  Handler handler;
  QTcpServer *server = nullptr;
  std::shared_ptr<QMutex> logMutex;
  std::shared_ptr<QList<HttpRequest>> log;
  QSslCertificate cert;
  QSslKey key;
  std::shared_ptr<std::atomic<qint64>> streamed;
  std::shared_ptr<std::atomic<int>> streamsCompleted;
  std::shared_ptr<std::atomic<int>> closedEarly;
  struct Streaming {
    qint64 left = 0;
    bool chunked = false;
  };
  QHash<QTcpSocket *, Streaming> streams;

  // Tops up a streamed answer. respond() calls it once to begin, then each bytesWritten signal
  // calls it again; for sockets without a stream it returns at once.
  void pump(QTcpSocket *socket) {
    auto it = streams.find(socket);
    if (it == streams.end()) return;
    // A page of records, for as long as it lasts.
    static const QByteArray piece = [] {
      QByteArray p;
      while (p.size() < 64 * 1024) p += "{\"fullname\":\"Filler Record\",\"telephone1\":\"555-0100\"},";
      return p.left(64 * 1024);
    }();
    // Made as the socket drains: the server never holds more than this.
    while (it->left > 0 && pendingOut(socket) < 512 * 1024 && socket->state() == QAbstractSocket::ConnectedState) {
      // A stream of 100000 bytes goes out as 65536 and then 34464. When chunked, each piece is led
      // by its size in hex, here 10000 and 86a0.
      const qint64 n = std::min<qint64>(it->left, piece.size());
      if (it->chunked) socket->write(QByteArray::number(n, 16) + "\r\n");
      socket->write(piece.constData(), n);
      if (it->chunked) socket->write("\r\n");
      it->left -= n;
      *streamed += n;
    }
    // Either the socket is full and a later signal goes on from here, or it is gone and the
    // disconnected handler drops the entry.
    if (it->left > 0) return;
    // Copied first, because erase() makes the iterator invalid.
    const bool chunked = it->chunked;
    streams.erase(it);
    ++*streamsCompleted;
    if (chunked) socket->write("0\r\n\r\n");
    // Set before closing, since the disconnected handler counts an asked but unanswered socket as
    // closed early. disconnectFromHost() still sends what is waiting.
    socket->setProperty("answered", true);
    socket->disconnectFromHost();
  }

  bool listen(quint16 port) {
    if (!cert.isNull()) {
      auto *ssl = new QSslServer(this);
      QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
      conf.setLocalCertificate(cert);
      conf.setPrivateKey(key);
      // Clients are not asked for a certificate of their own.
      conf.setPeerVerifyMode(QSslSocket::VerifyNone);
      ssl->setSslConfiguration(conf);
      server = ssl;
    } else {
      server = new QTcpServer(this);
    }
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), port)) return false;
    connect(server, &QTcpServer::pendingConnectionAvailable, this, [this] {
      while (server->hasPendingConnections()) accept(server->nextPendingConnection());
    });
    return true;
  }

  void accept(QTcpSocket *socket) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      streams.remove(socket);
      // The client went before its answer was out (it gave up on it).
      if (socket->property("asked").toBool() && !socket->property("answered").toBool()) ++*closedEarly;
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
    // For TLS, room also appears when encrypted bytes leave, which bytesWritten does not report.
    if (auto *tls = qobject_cast<QSslSocket *>(socket))
      connect(tls, &QSslSocket::encryptedBytesWritten, this, [this, socket] { pump(socket); });
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
      // A request may arrive in several pieces, so what has come so far is kept on the socket
      // itself and goes away with it.
      QByteArray buffer = socket->property("buf").toByteArray() + socket->readAll();
      socket->setProperty("buf", buffer);
      HttpRequest request;
      if (!parse(buffer, request)) return;
      socket->setProperty("buf", QByteArray());
      socket->setProperty("asked", true);
      {
        QMutexLocker lock(logMutex.get());
        // Logged before the handler runs, so requests that are never answered show up as well.
        log->append(request);
      }
      const HttpResponse r = handler ? handler(request) : HttpResponse{404, "text/plain", "no handler", {}, false};
      // The connection stays open without an answer; when the client gives up, it counts as closed
      // early.
      if (r.hang) return;
      // Held back on this connection only: the others are answered meanwhile.
      if (r.delayMs > 0)
        QTimer::singleShot(r.delayMs, socket, [this, socket, r] { respond(socket, r); });
      else
        respond(socket, r);
    });
  }

  // The first form that applies wins: raw bytes, then a stream, then a drip, then the whole answer
  // at once. Each of them marks the socket as answered only when its last byte is handed over.
  void respond(QTcpSocket *socket, const HttpResponse &r) {
    {
      if (!r.raw.isEmpty()) {
        socket->write(r.raw);
        socket->setProperty("answered", true);
        socket->disconnectFromHost();
        return;
      }
      if (r.streamBytes > 0) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
        head += "Content-Type: " + r.contentType + "\r\n";
        // A declaredLength of 0 or more is announced in place of the true size, so a client can be
        // promised more or less than it gets.
        if (r.chunked)
          head += "Transfer-Encoding: chunked\r\n";
        else
          head += "Content-Length: " + QByteArray::number(r.declaredLength >= 0 ? r.declaredLength : r.streamBytes) + "\r\n";
        socket->write(head + "Connection: close\r\n\r\n");
        // Has to be entered before pump(), which looks the socket up here.
        streams.insert(socket, {r.streamBytes, r.chunked});
        pump(socket);
        return;
      }
      QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
      out += "Content-Type: " + r.contentType + "\r\n";
      for (const auto &[n, v] : r.headers) out += n + ": " + v + "\r\n";
      out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
      if (r.dripMs > 0) {
        // A child of the socket, so it ends with the connection if the client leaves halfway.
        auto *drip = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        connect(drip, &QTimer::timeout, socket, [socket, drip, out, sent] {
          // Head and body both drip, one byte a tick: an answer of 300 bytes at 10 ms takes about
          // three seconds.
          socket->write(out.mid((*sent)++, 1));
          if (*sent < out.size()) return;
          drip->stop();
          socket->setProperty("answered", true);
          socket->disconnectFromHost();
        });
        drip->start(r.dripMs);
        return;
      }
      socket->write(out);
      socket->setProperty("answered", true);
      socket->disconnectFromHost();
    }
  }
};

LoopbackHttpServer::LoopbackHttpServer() { thread_.setObjectName(QStringLiteral("LoopbackHttpServer")); }
LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

bool LoopbackHttpServer::start(Handler handler, quint16 port, const QSslCertificate &cert, const QSslKey &key) {
  // Makes a second start() a restart; without a running worker it does nothing.
  stop();
  tls_ = !cert.isNull();
  worker_ = new Worker;
  worker_->handler = std::move(handler);
  worker_->logMutex = logMutex_;
  worker_->log = log_;
  worker_->cert = cert;
  worker_->key = key;
  worker_->streamed = streamed_;
  worker_->streamsCompleted = streamsCompleted_;
  worker_->closedEarly = closedEarly_;
  worker_->moveToThread(&thread_);
  thread_.start();
  bool ok = false;
  // The call has to be finished when it returns, as it writes to the local variable ok, which is
  // read next.
  MainQueue::callOn(worker_, [this, port, &ok] { ok = worker_->listen(port); });
  if (!ok) {
    stop();
    return false;
  }
  // Read back from the socket, because port 0 lets the system choose.
  MainQueue::callOn(worker_, [this] { port_ = worker_->server->serverPort(); });
  return true;
}

void LoopbackHttpServer::stop() {
  if (!worker_) return;
  // The worker is deleted on its own thread, where its sockets and timers live, and before quit(),
  // while that thread can still run the call.
  MainQueue::callOn(worker_, [this] { delete worker_; });
  worker_ = nullptr;
  thread_.quit();
  thread_.wait();
}

quint16 LoopbackHttpServer::port() const { return worker_ ? port_ : 0; }

QString LoopbackHttpServer::baseUrl() const {
  return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port());
}

QList<HttpRequest> LoopbackHttpServer::requests() const {
  QMutexLocker lock(logMutex_.get());
  // An array of the caller's own: one shared with the log would let the
  // server's next append move the entries the caller still reads, as the
  // list reads its share count without ordering.
  return QList<HttpRequest>(log_->cbegin(), log_->cend());
}

// Log and counters start again together; a stream still under way goes on adding to them.
void LoopbackHttpServer::clearRequests() {
  QMutexLocker lock(logMutex_.get());
  log_->clear();
  *streamed_ = 0;
  *streamsCompleted_ = 0;
  *closedEarly_ = 0;
}

}  // namespace CorvistaPeer
