// The session clients' connections: accepting, reading frames, sending,
// dropping.
#include <QSslSocket>
#include <QTimer>
#include <QtEndian>

#include "TelSimServerPrivate.h"

namespace TelSim {

namespace {
// Carries client connections from accept to deletion. Bytes read collect in the client's buffer,
// whole frames are cut out, parsed and given to handle(), and answers go back through send() and
// sendFramed(), which drops a client once more than 64 MiB waits unsent. Drops and closed sockets
// both end in forget(), which takes the client off the list but keeps the object until the event
// loop comes round.
constexpr qint64 kMaxPendingWrite = 64 * 1024 * 1024;
}  // namespace

void TelSimServer::Private::send(Client *c, const Packet &p) {
  const QByteArray xml = p.toXml();
  if (quint32(xml.size()) > Wire::kMaxFrame) {
    // Never above the protocol's limit: the client would drop the link.
    q->writeLog(QStringLiteral("err %1 %2 not sent: %3 bytes, over the packet limit")
                    .arg(c->id, p.Type())
                    .arg(xml.size()));
    return;
  }
  sendFramed(c, Wire::frame(xml));
}

void TelSimServer::Private::sendFramed(Client *c, const QByteArray &framed) {
  // Once closing is set nothing more is queued, so a last answer has to be sent before
  // closeGracefully() is called.
  if (!c->socket || c->closing || c->dead) return;
  c->socket->write(framed);
  // write() only queues, so without this bound a client that stops reading would make the queue
  // grow without end. The drop marks c dead before this returns, which callers have to expect.
  if (c->socket->bytesToWrite() > kMaxPendingWrite) drop(c, QStringLiteral("the client does not read"));
}

// An empty error means success. The extra fields are written to the packet either way, but the log
// shows them only for an OK and the reason otherwise.
void TelSimServer::Private::answerResult(Client *c, const QString &rid, const QString &error, const QVariantMap &extra) {
  Packet p;
  p.root().setAttribute(QStringLiteral("Type"), QStringLiteral("Result"));
  if (!rid.isEmpty()) p.root().setAttribute(QStringLiteral("RequestId"), rid);
  p.root().add(QStringLiteral("Result"), error.isEmpty() ? QStringLiteral("OK") : QStringLiteral("ERROR"));
  if (!error.isEmpty()) p.root().add(QStringLiteral("Reason"), error);
  Wire::writeMap(p.root(), extra);
  q->writeLog(QStringLiteral("ans %1 Result %2 %3%4")
                  .arg(c->id, Wire::kv(QStringLiteral("rid"), rid), error.isEmpty() ? QStringLiteral("OK") : QStringLiteral("ERROR"),
                       error.isEmpty() ? (extra.isEmpty() ? QString() : u' ' + mapSummary(extra))
                                       : u' ' + Wire::kv(QStringLiteral("reason"), error)));
  send(c, p);
}

Packet TelSimServer::Private::packet(const QString &type, const QString &rid) {
  Packet p;
  p.root().setAttribute(QStringLiteral("Type"), type);
  if (!rid.isEmpty()) p.root().setAttribute(QStringLiteral("RequestId"), rid);
  return p;
}

void TelSimServer::Private::accept(QTcpSocket *socket, bool isTls) {
  auto *c = new Client;
  c->id = QStringLiteral("c%1").arg(nextClient++);
  c->socket = socket;
  c->tls = isTls;
  socket->setParent(q);
  clients.append(c);
  q->writeLog(QStringLiteral("conn %1 open %2:%3 %4")
                  .arg(c->id, socket->peerAddress().toString())
                  .arg(socket->peerPort())
                  .arg(isTls ? QStringLiteral("tls") : QStringLiteral("plain")));
  // The slots hold the bare pointer c and have q as their receiver, so a single
  // socket->disconnect(q) cuts them all before c is deleted.
  QObject::connect(socket, &QTcpSocket::readyRead, q, [this, c] { onRead(c); });
  QObject::connect(socket, &QTcpSocket::disconnected, q, [this, c] { forget(c, QStringLiteral("closed")); });
  if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
    QObject::connect(ssl, &QSslSocket::sslErrors, q, [this, c](const QList<QSslError> &errors) {
      QStringList texts;
      for (const QSslError &e : errors) texts << e.errorString();
      drop(c, QStringLiteral("TLS: ") + texts.join(QStringLiteral("; ")));
    });
    QObject::connect(ssl, &QSslSocket::errorOccurred, q, [this, c](QAbstractSocket::SocketError e) {
      // An ordinary close by the other end also raises disconnected, and forget() logs it there;
      // dropping here would record it as a socket error.
      if (e == QAbstractSocket::RemoteHostClosedError) return;
      if (!c->socket) return;
      drop(c, QStringLiteral("socket error: ") + c->socket->errorString());
    });
  }
}

void TelSimServer::Private::forget(Client *c, const QString &why) {
  if (!clients.contains(c)) return;
  clients.removeAll(c);
  q->writeLog(QStringLiteral("conn %1 %2").arg(c->id, why));
  // What it sent and "late" holds is never carried out: nobody is there
  // for the answer.
  for (qsizetype i = 0; i < heldRequests.size();) {
    // The index moves on only past entries that stay, because takeAt() shifts the next one into
    // the freed place.
    if (heldRequests[i].clientId != c->id) {
      ++i;
      continue;
    }
    const HeldRequest h = heldRequests.takeAt(i);
    h.timer->deleteLater();
    q->writeLog(QStringLiteral("late %1 %2 %3 dropped: the connection is gone")
                    .arg(c->id, h.packet.Type(), Wire::kv(QStringLiteral("rid"), h.packet.RequestId())));
  }
  c->dead = true;
  if (c->socket) {
    c->socket->disconnect(q);
    c->socket->deleteLater();
  }
  // Deletion waits for the event loop because onRead() still looks at c->dead after handle() has
  // dropped the client. Only the first entry schedules reap(); clients added before it runs are
  // deleted with it.
  if (graveyard.isEmpty()) QTimer::singleShot(0, q, [this] { reap(); });
  graveyard.append(c);
}

void TelSimServer::Private::reap() {
  qDeleteAll(graveyard);
  graveyard.clear();
}

void TelSimServer::Private::drop(Client *c, const QString &why) {
  if (!clients.contains(c)) return;
  q->writeLog(QStringLiteral("drop %1 %2").arg(c->id, why));
  if (c->socket) {
    c->socket->disconnect(q);
    c->socket->abort();
  }
  forget(c, QStringLiteral("closed"));
}

void TelSimServer::Private::closeGracefully(Client *c) {
  // The flag goes up first, so no further frame is handled or queued while the socket writes out
  // what it holds. The signals stay connected, and disconnected then leads to forget().
  c->closing = true;
  if (c->socket) c->socket->disconnectFromHost();
}

void TelSimServer::Private::onRead(Client *c) {
  if (!c->socket || c->dead) return;
  c->buffer.append(c->socket->readAll());
  // handle() can drop or close this client, so both flags are tested again before each frame left
  // in the buffer.
  while (!c->dead && !c->closing) {
    if (c->buffer.size() < 4) return;
    // A frame is a four-byte big-endian length and then the payload: 00 00 01 00 announces 256
    // bytes, so the frame is taken once 260 are buffered.
    const quint32 len = qFromBigEndian<quint32>(c->buffer.constData());
    if (len == 0 || len > Wire::kMaxFrame) {
      drop(c, QStringLiteral("bad frame length %1").arg(len));
      return;
    }
    if (quint32(c->buffer.size()) < 4 + len) return;
    const QByteArray payload = c->buffer.mid(4, len);
    c->buffer.remove(0, 4 + len);
    QString error;
    const std::optional<Packet> p = Packet::Parse(payload, &error);
    if (!p) {
      drop(c, QStringLiteral("malformed packet: %1").arg(error.left(200)));
      return;
    }
    handle(c, *p);
  }
}

void TelSimServer::dropAll() {
  onThread([&] {
    // The loop runs over a copy because drop() removes each client from d->clients.
    const QList<Client *> all = d->clients;
    writeLog(QStringLiteral("dropall clients=%1").arg(all.size()));
    for (Client *c : all) d->drop(c, QStringLiteral("dropall"));
  });
}

int TelSimServer::clientCount() const {
  return onThread([&] { return int(d->clients.size()); });
}

int TelSimServer::loggedInCount() const {
  return onThread([&] {
    int n = 0;
    for (const Client *c : d->clients) n += c->loggedIn ? 1 : 0;
    return n;
  });
}

}  // namespace TelSim
