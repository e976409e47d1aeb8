// The chat file server: the files chat items link to, over plain HTTP on
// loopback.
#include <QFile>
#include <QUrl>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "telsim/ChatFiles.h"

namespace TelSim {

ChatFileServer::ChatFileServer(const QString &folder, QObject *parent) : QObject(parent), folder_(folder) {}

// The server object is made on the first call and kept, so a second try after a failed port
// neither makes another one nor connects newConnection twice. Port 0 lets the system choose a free
// port; the log line and port() then give the real one.
bool ChatFileServer::listen(quint16 port, QString *error) {
  if (!server_) {
    server_ = new QTcpServer(this);
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    connect(server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *s = server_->nextPendingConnection()) serve(s);
    });
  }
  if (server_->listen(QHostAddress::LocalHost, port)) {
    addLog(QStringLiteral("listen files 127.0.0.1:%1 %2").arg(server_->serverPort()).arg(folder_.path()));
    return true;
  }
  if (error) *error = QStringLiteral("file server on port %1: %2").arg(port).arg(server_->errorString());
  return false;
}

quint16 ChatFileServer::port() const { return server_ ? server_->serverPort() : 0; }

void ChatFileServer::addLog(const QString &line) {
  // The oldest lines go once MaxLogLines is passed; the sink still gets each line as it comes.
  log_.append(line);
  while (log_.size() > MaxLogLines) log_.removeFirst();
  if (logSink) logSink(line);
}

// An empty name is logged as a pair of quotes, so that its field in the line stays visible. The
// cut to 256 characters comes before the escaping, so the result can be longer: "a b%" becomes
// "a%20b%25".
QString ChatFileServer::nameForLog(const QString &name) {
  if (name.isEmpty()) return QStringLiteral("\"\"");
  // Printable ASCII stays as it is; "%", blanks, control characters and
  // the rest are escaped, so that a name can neither forge a line nor hide.
  return QString::fromLatin1(QUrl::toPercentEncoding(name.left(256), "!$&'()*+,;=:@[]<>{}|^`\"#"));
}

void ChatFileServer::serve(QTcpSocket *s) {
  // A refused socket is dropped before it is counted and before the destroyed handler is
  // connected, so open_ stays right.
  if (open_ >= MaxConnections) {
    s->abort();
    s->deleteLater();
    return;
  }
  ++open_;
  // The count falls when the socket object is destroyed, which covers a normal close, a timeout
  // and an abort alike.
  connect(s, &QObject::destroyed, this, [this] { --open_; });
  connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
  // A connection that sends no request head in time is closed.
  QTimer::singleShot(IdleTimeoutMs, s, [s] {
    if (!s->property("answered").toBool()) {
      s->abort();
      s->deleteLater();
    }
  });
  connect(s, &QTcpSocket::readyRead, s, [this, s] {
    if (s->property("answered").toBool()) return;
    // peek leaves the bytes in the socket, so a head that comes in pieces is seen from its start
    // at each readyRead. At 8192 bytes the wait ends even without a blank line.
    QByteArray head = s->peek(8192);
    if (!head.contains("\r\n\r\n") && head.size() < 8192) return;
    // Set before the answer is written: later readyRead signals and the idle timer then leave the
    // connection alone.
    s->setProperty("answered", true);
    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray method = words.value(0), target = words.value(1);
    QString name;
    int status = 404;
    QByteArray body;
    if (method != "GET" && method != "HEAD") {
      status = 405;
    } else if (target.startsWith("/files/")) {
      // The query is cut off before decoding, so an escaped "?" stays part of the name.
      // "/files/a%20b.png?x=1" gives "a b.png".
      name = QUrl::fromPercentEncoding(target.mid(7).split('?').value(0));
      // Tested on the decoded name, since "%2F" turns into a slash only then. Making the QFile
      // opens nothing; a name that fails the test ends as 404, like a file that isn't there.
      const bool oneSegment = !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
                              !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
      QFile f(folder_.filePath(name));
      if (oneSegment && f.open(QIODevice::ReadOnly)) {
        body = f.readAll();
        status = 200;
      }
    }
    // One arg() call: a "%" in the name is never read as a place holder.
    addLog(QStringLiteral("files %1 %2 %3 bytes=%4")
               .arg(nameForLog(QString::fromLatin1(method.left(16))), nameForLog(name), QString::number(status),
                    QString::number(body.size())));
    QByteArray type = name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? "image/png" : "application/octet-stream";
    const QByteArray reason = status == 200 ? " OK" : status == 405 ? " Method Not Allowed" : " Not Found";
    // HEAD gets the same head as GET, with the length of the file, but no body.
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + reason + "\r\nContent-Type: " + type +
                        (status == 405 ? "\r\nAllow: GET, HEAD" : "") + "\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (method != "HEAD") answer += body;
    s->write(answer);
    // Qt sends what is still buffered before it closes; the disconnected signal then deletes the
    // socket.
    s->disconnectFromHost();
  });
}

}  // namespace TelSim
