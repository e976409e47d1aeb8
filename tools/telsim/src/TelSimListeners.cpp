// The session listeners, plain and TLS.
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "TelSimServerPrivate.h"

namespace TelSim {

// Accepts TLS connections: each socket starts its server handshake with the
// listener's certificate and key.
class TlsListener : public QTcpServer {
public:
  // Copied to each socket as it connects, so it must be set before listening starts; a later
  // change affects new connections only.
  QSslConfiguration config;

protected:
  void incomingConnection(qintptr descriptor) override {
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    // The configuration must be in place before the handshake starts. The handshake finishes
    // later, so the socket is handed on before it is encrypted.
    socket->setSslConfiguration(config);
    addPendingConnection(socket);
    socket->startServerEncryption();
  }
};

bool TelSimServer::Private::listenAll(QString *error) {
  // Closes both listeners, so a failure with TLS also takes down a plain listener that had just
  // opened.
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    q->writeLog(QStringLiteral("error %1").arg(why));
    closeListeners();
    return false;
  };
  // Ports held since the last stop must be let go first, or this server's own sockets would block
  // its listeners.
  releasePorts();
  if (options.plainPort >= 0) {
    // The listener is created once and reused after a stop, so its signal isn't connected a second
    // time.
    if (!plain) {
      plain = new QTcpServer(q);
      QObject::connect(plain, &QTcpServer::newConnection, q, [this] {
        while (QTcpSocket *s = plain->nextPendingConnection()) accept(s, false);
      });
    }
    if (!plain->listen(options.address, quint16(options.plainPort)))
      return fail(QStringLiteral("plain listener on port %1: %2").arg(options.plainPort).arg(plain->errorString()));
    plainPort = plain->serverPort();
    // Port 0 lets the system choose. Keeping the chosen number means that stop can hold that port
    // and start can listen on it again.
    options.plainPort = plainPort;
    q->writeLog(QStringLiteral("listen plain %1:%2").arg(options.address.toString()).arg(plainPort.load()));
  }
  if (options.tlsPort >= 0) {
    QFile certFile(options.tlsCertFile), keyFile(options.tlsKeyFile);
    if (!certFile.open(QIODevice::ReadOnly)) return fail(QStringLiteral("can't read certificate %1").arg(options.tlsCertFile));
    if (!keyFile.open(QIODevice::ReadOnly)) return fail(QStringLiteral("can't read key %1").arg(options.tlsKeyFile));
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QByteArray keyPem = keyFile.readAll();
    // The PEM data is tried as an RSA key and then as an elliptic curve one; a null key means that
    // it didn't parse.
    QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty()) return fail(QStringLiteral("no certificate in %1").arg(options.tlsCertFile));
    if (key.isNull()) return fail(QStringLiteral("no usable private key in %1").arg(options.tlsKeyFile));
    if (!QSslSocket::supportsSsl()) return fail(QStringLiteral("TLS is not available"));
    if (!tls) {
      tls = new TlsListener;
      tls->setParent(q);
      QObject::connect(tls, &QTcpServer::newConnection, q, [this] {
        while (QTcpSocket *s = tls->nextPendingConnection()) accept(s, true);
      });
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    tls->config = config;
    if (!tls->listen(options.address, quint16(options.tlsPort)))
      return fail(QStringLiteral("TLS listener on port %1: %2").arg(options.tlsPort).arg(tls->errorString()));
    tlsPort = tls->serverPort();
    options.tlsPort = tlsPort;
    q->writeLog(QStringLiteral("listen tls %1:%2").arg(options.address.toString()).arg(tlsPort.load()));
  }
  listening = true;
  return true;
}

// Connections already accepted stay open; stop drops them itself.
void TelSimServer::Private::closeListeners() {
  if (plain) plain->close();
  if (tls) tls->close();
  listening = false;
}

namespace {
// A socket bound to the port and never listening. Not shared, so that no
// one can bind it beside; shared only when sockets closed a moment ago
// still linger on the port (a port the system picks avoids those too).
int holdPort(const QHostAddress &address, quint16 port) {
  const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
  sockaddr_storage where{};
  socklen_t size = 0;
  if (v6) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&where);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    const Q_IPV6ADDR ip = address.toIPv6Address();
    std::memcpy(&a->sin6_addr, &ip, sizeof ip);
    size = sizeof *a;
  } else {
    auto *a = reinterpret_cast<sockaddr_in *>(&where);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    // toIPv4Address gives the host's byte order and needs converting, while the IPv6 bytes are
    // already in network order and are copied as they are.
    a->sin_addr.s_addr = htonl(address.toIPv4Address());
    size = sizeof *a;
  }
  // Close-on-exec keeps a child process from inheriting the descriptor and holding the port after
  // it is closed here.
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&where), size) == 0) return fd;
  const int on = 1;
  if (errno == EADDRINUSE && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      ::bind(fd, reinterpret_cast<sockaddr *>(&where), size) == 0)
    return fd;
  ::close(fd);
  return -1;
}
}  // namespace

// Keeps other programs off the ports between stop and the next listen. Disabled ports are skipped,
// and a hold that fails leaves -1, which releasePorts ignores.
void TelSimServer::Private::holdPorts() {
  releasePorts();
  if (options.plainPort > 0) plainHold = holdPort(options.address, quint16(options.plainPort));
  if (options.tlsPort > 0) tlsHold = holdPort(options.address, quint16(options.tlsPort));
}

void TelSimServer::Private::releasePorts() {
  // Each descriptor is reset to -1 as it is closed, so a repeated call can't close an unrelated
  // file that was given the same number.
  for (int *hold : {&plainHold, &tlsHold})
    if (*hold >= 0) ::close(std::exchange(*hold, -1));
}

bool TelSimServer::listen(const ListenOptions &options, QString *error) {
  return onThread([&] {
    d->closeListeners();
    d->options = options;
    return d->listenAll(error) && d->listenControl(error);
  });
}

bool TelSimServer::listen(quint16 port, QString *error) {
  ListenOptions o;
  o.plainPort = port;
  return listen(o, error);
}

// The -1 turns the plain listener off, as port 0 would open one on a port of the system's choice.
bool TelSimServer::listenTls(const QString &certFile, const QString &keyFile, quint16 port, QString *error) {
  ListenOptions o;
  o.plainPort = -1;
  o.tlsPort = port;
  o.tlsCertFile = certFile;
  o.tlsKeyFile = keyFile;
  return listen(o, error);
}

// The order matters: closing the listeners first keeps dropped clients from reconnecting, and the
// ports can be held only once the listeners have let go of them.
void TelSimServer::stop() {
  onThread([&] {
    d->closeListeners();
    for (Client *c : QList<Client *>(d->clients)) d->drop(c, QStringLiteral("server stopped"));
    d->holdPorts();
    writeLog(QStringLiteral("stopped"));
  });
}

// Reuses the options of the last listen, including ports the system chose, and does nothing if
// already listening.
bool TelSimServer::start(QString *error) {
  return onThread([&] {
    if (d->listening) return true;
    return d->listenAll(error);
  });
}

bool TelSimServer::isListening() const { return d->listening; }
// After a stop this still gives the last port, as closing the listeners doesn't reset it.
quint16 TelSimServer::port() const { return d->plainPort; }
quint16 TelSimServer::tlsPort() const { return d->tlsPort; }

}  // namespace TelSim
