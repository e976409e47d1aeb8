// The session listeners, plain and TLS.
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include "TelSimServerPrivate.h"

namespace TelSim {

// Accepts TLS connections: each socket starts its server handshake with the
// listener's certificate and key.
class TlsListener : public QTcpServer {
public:
  QSslConfiguration config;

protected:
  void incomingConnection(qintptr descriptor) override {
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    socket->setSslConfiguration(config);
    addPendingConnection(socket);
    socket->startServerEncryption();
  }
};

bool TelSimServer::Private::listenAll(QString *error) {
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    q->writeLog(QStringLiteral("error %1").arg(why));
    closeListeners();
    return false;
  };
  if (options.plainPort >= 0) {
    if (!plain) {
      plain = new QTcpServer(q);
      QObject::connect(plain, &QTcpServer::newConnection, q, [this] {
        while (QTcpSocket *s = plain->nextPendingConnection()) accept(s, false);
      });
    }
    if (!plain->listen(options.address, quint16(options.plainPort)))
      return fail(QStringLiteral("plain listener on port %1: %2").arg(options.plainPort).arg(plain->errorString()));
    plainPort = plain->serverPort();
    options.plainPort = plainPort;
    q->writeLog(QStringLiteral("listen plain %1:%2").arg(options.address.toString()).arg(plainPort.load()));
  }
  if (options.tlsPort >= 0) {
    QFile certFile(options.tlsCertFile), keyFile(options.tlsKeyFile);
    if (!certFile.open(QIODevice::ReadOnly)) return fail(QStringLiteral("can't read certificate %1").arg(options.tlsCertFile));
    if (!keyFile.open(QIODevice::ReadOnly)) return fail(QStringLiteral("can't read key %1").arg(options.tlsKeyFile));
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QByteArray keyPem = keyFile.readAll();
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

void TelSimServer::Private::closeListeners() {
  if (plain) plain->close();
  if (tls) tls->close();
  listening = false;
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

bool TelSimServer::listenTls(const QString &certFile, const QString &keyFile, quint16 port, QString *error) {
  ListenOptions o;
  o.plainPort = -1;
  o.tlsPort = port;
  o.tlsCertFile = certFile;
  o.tlsKeyFile = keyFile;
  return listen(o, error);
}

void TelSimServer::stop() {
  onThread([&] {
    d->closeListeners();
    for (Client *c : QList<Client *>(d->clients)) d->drop(c, QStringLiteral("server stopped"));
    writeLog(QStringLiteral("stopped"));
  });
}

bool TelSimServer::start(QString *error) {
  return onThread([&] {
    if (d->listening) return true;
    return d->listenAll(error);
  });
}

bool TelSimServer::isListening() const { return d->listening; }
quint16 TelSimServer::port() const { return d->plainPort; }
quint16 TelSimServer::tlsPort() const { return d->tlsPort; }

}  // namespace TelSim
