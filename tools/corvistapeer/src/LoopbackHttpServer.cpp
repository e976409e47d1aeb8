#include "corvistapeer/LoopbackHttpServer.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <atomic>
#include <future>

namespace CorvistaPeer {

QString HttpRequest::queryValue(const QString &name) const {
  for (const auto &[n, v] : query)
    if (n == name) return v;
  return {};
}

namespace {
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
  const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) return false;
  const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.target = first.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  const qsizetype length = request.headers.value("content-length", "0").toLongLong();
  if (buffer.size() < headEnd + 4 + length) return false;
  request.body = buffer.mid(headEnd + 4, length);
  const qsizetype q = request.target.indexOf('?');
  request.rawQuery = q >= 0 ? request.target.mid(q + 1) : QByteArray();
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

struct LoopbackHttpServer::Worker : QObject {
  Handler handler;
  QTcpServer *server = nullptr;
  std::shared_ptr<QMutex> logMutex;
  std::shared_ptr<QList<HttpRequest>> log;
  QSslCertificate cert;
  QSslKey key;

  bool listen(quint16 port) {
    if (!cert.isNull()) {
      auto *ssl = new QSslServer(this);
      QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
      conf.setLocalCertificate(cert);
      conf.setPrivateKey(key);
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
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
      QByteArray buffer = socket->property("buf").toByteArray() + socket->readAll();
      socket->setProperty("buf", buffer);
      HttpRequest request;
      if (!parse(buffer, request)) return;
      socket->setProperty("buf", QByteArray());
      {
        QMutexLocker lock(logMutex.get());
        log->append(request);
      }
      const HttpResponse r = handler ? handler(request) : HttpResponse{404, "text/plain", "no handler", {}, false};
      if (r.hang) return;
      QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
      out += "Content-Type: " + r.contentType + "\r\n";
      for (const auto &[n, v] : r.headers) out += n + ": " + v + "\r\n";
      out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
      socket->write(out);
      socket->disconnectFromHost();
    });
  }
};

LoopbackHttpServer::LoopbackHttpServer() { thread_.setObjectName(QStringLiteral("LoopbackHttpServer")); }
LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

bool LoopbackHttpServer::start(Handler handler, quint16 port, const QSslCertificate &cert, const QSslKey &key) {
  stop();
  tls_ = !cert.isNull();
  worker_ = new Worker;
  worker_->handler = std::move(handler);
  worker_->logMutex = logMutex_;
  worker_->log = log_;
  worker_->cert = cert;
  worker_->key = key;
  worker_->moveToThread(&thread_);
  thread_.start();
  bool ok = false;
  QMetaObject::invokeMethod(worker_, [this, port] { return worker_->listen(port); }, Qt::BlockingQueuedConnection, &ok);
  if (!ok) {
    stop();
    return false;
  }
  QMetaObject::invokeMethod(worker_, [this] { return worker_->server->serverPort(); }, Qt::BlockingQueuedConnection,
                            &port_);
  return true;
}

void LoopbackHttpServer::stop() {
  if (!worker_) return;
  QMetaObject::invokeMethod(worker_, [this] { delete worker_; }, Qt::BlockingQueuedConnection);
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
  return *log_;
}

void LoopbackHttpServer::clearRequests() {
  QMutexLocker lock(logMutex_.get());
  log_->clear();
}

}  // namespace CorvistaPeer
