/*
 * Bytes from the socket pass through read(), which cuts them into length-prefixed frames and
 * appends the parsed packets to one list. take() and the waits built on it search that list from a
 * shared cursor and move it past the match, so packets skipped by one wait are lost to the next;
 * all() reads the list without moving the cursor. connectTo() has to come first, because it
 * creates the socket the other calls use. A successful login() leaves the cursor just behind
 * SyncComplete.
 */
#pragma once
// A bare protocol client for the simulator's tests: a socket, the framing,
// and the packets received in order. Waits run the event loop, so the
// server may live on the same thread.
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>
#include <functional>
#include <memory>

#include "ZEZeda/Packet.h"

class RawClient {
public:
  std::unique_ptr<QTcpSocket> socket;
  QByteArray buffer;
  QList<Packet> received;
  qsizetype cursor = 0;  // where take() looks from
  // Stays true once a length is out of range or a payload does not parse; nothing here clears it.
  bool badFrame = false;
  // Counts from 1 for each client, so the first request of a new client has RequestId "1".
  int nextRid = 1;

  bool connectTo(quint16 port, const QSslCertificate &trusted = QSslCertificate()) {
    if (trusted.isNull()) {
      socket = std::make_unique<QTcpSocket>();
      socket->connectToHost(QHostAddress::LocalHost, port);
    } else {
      auto *ssl = new QSslSocket;
      socket.reset(ssl);
      QSslConfiguration config = ssl->sslConfiguration();
      // Replaces the default authorities, so the peer has to present a chain to this certificate.
      config.setCaCertificates({trusted});
      ssl->setSslConfiguration(config);
      ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }
    // The handler holds this, so the object must stay at its address while the socket lives.
    QObject::connect(socket.get(), &QTcpSocket::readyRead, [this] { read(); });
    // A TLS socket is connected before the handshake ends, so the wait is for encryption instead.
    if (auto *ssl = qobject_cast<QSslSocket *>(socket.get()))
      return QTest::qWaitFor([ssl] { return ssl->isEncrypted(); }, 10000);
    return QTest::qWaitFor([this] { return socket->state() == QAbstractSocket::ConnectedState; }, 10000);
  }

  void read() {
    buffer.append(socket->readAll());
    while (buffer.size() >= 4) {
      const quint32 len = qFromBigEndian<quint32>(buffer.constData());
      // The bad length stays at the head of the buffer, so later reads stop here too.
      if (len == 0 || len > 1024 * 1024) {
        badFrame = true;
        return;
      }
      // A frame of 10 payload bytes needs 14 in the buffer; until then the part is kept for the
      // next read.
      if (quint32(buffer.size()) < 4 + len) return;
      QString error;
      auto p = Packet::Parse(buffer.mid(4, len), &error);
      buffer.remove(0, 4 + len);
      if (!p) {
        badFrame = true;
        return;
      }
      received.append(*p);
    }
  }

  void sendRaw(const QByteArray &bytes) {
    socket->write(bytes);
    socket->flush();
  }
  static QByteArray frame(const QByteArray &payload) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    return out + payload;
  }
  void send(const Packet &p) { sendRaw(frame(p.toXml())); }

  // Sends a request with the given leaf children; returns its RequestId.
  QString request(const QString &type, const QList<QPair<QString, QString>> &children = {}) {
    Packet p;
    const QString rid = QString::number(nextRid++);
    p.root().setAttribute(QStringLiteral("Type"), type);
    p.root().setAttribute(QStringLiteral("RequestId"), rid);
    for (const auto &c : children) p.root().add(c.first, c.second);
    send(p);
    return rid;
  }

  // The next packet (after the last one taken) that matches.
  std::optional<Packet> take(const std::function<bool(const Packet &)> &match, int timeoutMs = 5000) {
    std::optional<Packet> found;
    (void)QTest::qWaitFor(
        [&] {
          for (qsizetype i = cursor; i < received.size(); ++i)
            if (match(received[i])) {
              found = received[i];
              // Later searches start behind the match: a hit at index 4 sets the cursor to 5.
              cursor = i + 1;
              return true;
            }
          return false;
        },
        timeoutMs);
    return found;
  }
  std::optional<Packet> take(const QString &type, int timeoutMs = 5000) {
    return take([&](const Packet &p) { return p.Type() == type; }, timeoutMs);
  }
  std::optional<Packet> answer(const QString &rid, int timeoutMs = 5000) {
    return take([&](const Packet &p) { return p.RequestId() == rid; }, timeoutMs);
  }
  // The next ConnectionEvent whose leg has this state (and event, if given).
  std::optional<Packet> connection(int state, int event = -1, int timeoutMs = 5000) {
    return take(
        [&](const Packet &p) {
          if (p.Type() != QLatin1String("ConnectionEvent")) return false;
          const PacketNode *c = p.root().child(QStringLiteral("Connection"));
          return c && c->childText(QStringLiteral("State")).toInt() == state &&
                 (event < 0 || c->childText(QStringLiteral("Event")).toInt() == event);
        },
        timeoutMs);
  }
  QList<Packet> all(const QString &type) const {
    QList<Packet> out;
    for (const Packet &p : received)
      if (p.Type() == type) out.append(p);
    return out;
  }

  bool waitClosed(int timeoutMs = 5000) {
    return QTest::qWaitFor([this] { return socket->state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
  }

  // Logs in and waits for the whole snapshot. Returns the LoginResult.
  std::optional<Packet> login(const QString &user, const QString &password, const QString &extension, int mode = 2) {
    request(QStringLiteral("Login"), {{QStringLiteral("Mode"), QString::number(mode)},
                                      {QStringLiteral("User"), user},
                                      {QStringLiteral("Password"), password},
                                      {QStringLiteral("Extension"), extension},
                                      {QStringLiteral("AppVersion"), QStringLiteral("1.0")}});
    auto result = take(QStringLiteral("LoginResult"));
    // Without an OK there is no snapshot to wait for, and the refusal itself goes back to the
    // caller.
    if (!result || result->root().childText(QStringLiteral("Result")) != QLatin1String("OK")) return result;
    if (!take(QStringLiteral("SyncComplete"))) return std::nullopt;
    return result;
  }
};

// An absent Connection reads as an empty string, so a comparison fails instead of dereferencing
// null.
inline QString connField(const Packet &p, const QString &name) {
  const PacketNode *c = p.root().child(QStringLiteral("Connection"));
  return c ? c->childText(name) : QString();
}
