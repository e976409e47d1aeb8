// The control port: a line of command in, its answer out, and the log
// streamed on request.
#include <QTcpServer>

#include "TelSimServerPrivate.h"

namespace TelSim {

namespace {
// Collects each control client's bytes until a newline, then answers the lines one by one.
// Switching the log stream is handled here; other commands go to the server's command method. The
// clients in controlClients are also what writeLog walks to stream its lines, so a client must
// leave that list before it is freed.
constexpr int kMaxControlLine = 64 * 1024;
}  // namespace

// A negative port means no control port and counts as success. A listening one is left alone; stop
// doesn't close it either.
bool TelSimServer::Private::listenControl(QString *error) {
  if (options.controlPort < 0 || (control && control->isListening())) return true;
  if (!control) {
    control = new QTcpServer(q);
    QObject::connect(control, &QTcpServer::newConnection, q, [this] {
      while (QTcpSocket *s = control->nextPendingConnection()) acceptControl(s);
    });
  }
  if (!control->listen(options.address, quint16(options.controlPort))) {
    const QString why = QStringLiteral("control listener on port %1: %2").arg(options.controlPort).arg(control->errorString());
    if (error) *error = why;
    q->writeLog(QStringLiteral("error %1").arg(why));
    return false;
  }
  controlPort = control->serverPort();
  options.controlPort = controlPort;
  q->writeLog(QStringLiteral("listen control %1:%2").arg(options.address.toString()).arg(controlPort.load()));
  return true;
}

void TelSimServer::Private::acceptControl(QTcpSocket *s) {
  auto *cc = new ControlClient;
  cc->socket = s;
  controlClients.append(cc);
  auto done = [this, cc] {
    // This can run twice for one client, as abort may emit disconnected before the explicit call.
    // The pointer is only compared here, so the second run ends without touching freed memory.
    if (!controlClients.contains(cc)) return;
    controlClients.removeAll(cc);
    if (cc->socket) cc->socket->deleteLater();
    delete cc;
  };
  QObject::connect(s, &QTcpSocket::disconnected, q, done);
  QObject::connect(s, &QTcpSocket::readyRead, q, [this, cc, done] {
    if (!cc->socket) return;
    cc->buffer.append(cc->socket->readAll());
    for (;;) {
      const qsizetype nl = cc->buffer.indexOf('\n');
      // What is left has no newline yet and waits for the next read; the limit applies to this
      // unfinished rest alone.
      if (nl < 0) {
        if (cc->buffer.size() > kMaxControlLine) {
          q->writeLog(QStringLiteral("error control line too long"));
          cc->socket->abort();
          done();
        }
        return;
      }
      const QString line = QString::fromUtf8(cc->buffer.left(nl)).trimmed();
      cc->buffer.remove(0, nl + 1);
      if (line.isEmpty()) continue;
      QString answer;
      const QString lower = line.toLower();
      if (lower == QLatin1String("log on") || lower == QLatin1String("log off")) {
        cc->streamLog = lower.endsWith(QLatin1String("on"));
        answer = QStringLiteral("ok");
      } else {
        answer = q->command(line);
      }
      // If the client ended while the command ran, cc is already freed, so the list is asked
      // first.
      if (!controlClients.contains(cc) || !cc->socket) return;
      cc->socket->write(answer.toUtf8() + '\n');
      if (lower == QLatin1String("quit")) return;
    }
  });
}

quint16 TelSimServer::controlPort() const { return d->controlPort; }

}  // namespace TelSim
