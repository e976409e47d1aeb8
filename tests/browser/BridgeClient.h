#pragma once
// A blocking test client of the bridge: TLS, the opening handshake, masked
// frames out, server frames in.
#include <QCoreApplication>
#include <QSslSocket>
#include <functional>
#include <optional>
#include <QtTest>

#include "WSTestFrames.h"
#include "ZEZeda/Packet.h"

namespace WSTest {

struct ServerFrame {
  quint8 opcode = 0;
  bool fin = false;
  QByteArray payload;
};

class BridgeClient {
public:
  QSslSocket socket;
  QByteArray buffer;
  QByteArray response;  // the handshake's answer

  bool connectTls(quint16 port, const QSslCertificate &trusted, const QString &host = QStringLiteral("127.0.0.1")) {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setCaCertificates({trusted});
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket.setSslConfiguration(c);
    socket.setPeerVerifyName(QStringLiteral("localhost"));
    socket.connectToHostEncrypted(host, port);
    return socket.waitForEncrypted(10000);
  }

  QByteArray request(const QByteArray &extra = {}) {
    return "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
  }

  // Sends the handshake; returns the status line's code.
  int upgrade(const QByteArray &extra = {}) {
    socket.write(request(extra));
    QElapsedTimer t;
    t.start();
    while (!buffer.contains("\r\n\r\n") && t.elapsed() < 10000) {
      if (!socket.waitForReadyRead(200) && socket.state() != QAbstractSocket::ConnectedState) break;
      buffer += socket.readAll();
    }
    buffer += socket.readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return 0;
    response = buffer.left(end + 4);
    buffer.remove(0, end + 4);
    return response.mid(9, 3).toInt();
  }

  void send(const QByteArray &frame) {
    socket.write(frame);
    socket.flush();
  }
  void sendText(const QString &text) { send(clientFrame(text.toUtf8())); }

  std::optional<ServerFrame> take() {
    if (buffer.size() < 2) return std::nullopt;
    const auto *d = reinterpret_cast<const uchar *>(buffer.constData());
    if (d[1] & 0x80) return std::nullopt;  // servers never mask: treat as broken
    quint64 n = d[1] & 0x7F;
    qsizetype h = 2;
    if (n == 126) {
      if (buffer.size() < 4) return std::nullopt;
      n = (quint64(d[2]) << 8) | d[3];
      h = 4;
    } else if (n == 127) {
      if (buffer.size() < 10) return std::nullopt;
      n = 0;
      for (int i = 0; i < 8; ++i) n = (n << 8) | d[2 + i];
      h = 10;
    }
    if (quint64(buffer.size()) < h + n) return std::nullopt;
    ServerFrame f;
    f.fin = d[0] & 0x80;
    f.opcode = d[0] & 0x0F;
    f.payload = buffer.mid(h, qsizetype(n));
    buffer.remove(0, h + qsizetype(n));
    return f;
  }

  // The next frame, waiting up to ms.
  std::optional<ServerFrame> next(int ms = 10000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      if (auto f = take()) return f;
      if (t.elapsed() > ms) return std::nullopt;
      if (!socket.waitForReadyRead(100) && socket.state() != QAbstractSocket::ConnectedState) {
        buffer += socket.readAll();
        if (auto f = take()) return f;
        return std::nullopt;
      }
      buffer += socket.readAll();
    }
  }

  QString nextText(int ms = 10000) {
    auto f = next(ms);
    return f && f->opcode == 1 ? QString::fromUtf8(f->payload) : QString();
  }

  // Over TLS without an Origin (a local program): logged in and monitoring
  // connections once this returns true.
  bool openMonitor(quint16 port, const QSslCertificate &trusted) {
    if (!connectTls(port, trusted)) return false;
    if (upgrade() != 101) return false;
    sendText(QStringLiteral("<Packet RequestId=\"l\"><Command>login</Command></Packet>"));
    if (!nextText().contains(QLatin1String("SUCCESS"))) return false;
    sendText(QStringLiteral("<Packet><Command>monitor</Command><Entity>CONNECTION</Entity></Packet>"));
    // Answered once the monitor before it is registered.
    sendText(QStringLiteral("<Packet RequestId=\"sync\"><Command>login</Command></Packet>"));
    return nextText().contains(QLatin1String("<RequestId>sync</RequestId>"));
  }

  // A command, on its way before the test waits for the simulator.
  void command(const QString &text) {
    sendText(text);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
    }
  }

  bool waitClosed(int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (socket.state() != QAbstractSocket::UnconnectedState && t.elapsed() < ms) {
      socket.waitForDisconnected(100);
      buffer += socket.readAll();
    }
    return socket.state() == QAbstractSocket::UnconnectedState;
  }
};

// The text frames of one client, read until one parses as a packet that
// matches. The thread's events run between reads, so that what the test
// waits for meanwhile (the session's state changes) arrives.
struct EventReader {
  BridgeClient &client;
  QStringList seen;

  std::optional<Packet> until(const std::function<bool(const Packet &)> &wanted, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents();
      const QString text = client.nextText(100);
      if (text.isEmpty()) continue;
      seen << text;
      std::optional<Packet> p = Packet::Parse(text.toUtf8());
      if (p && wanted(*p)) return p;
    }
    return std::nullopt;
  }
};

}  // namespace WSTest
