/*
 * Creates a certificate authority and a server certificate by running openssl three times: a
 * self-signed authority, a server key with its request, then the signing. The steps build on each
 * other's files in the caller's folder, so the first failure ends the work with its text in error.
 * The authority's certificate is finally read back for callers that want it in memory.
 */
#include "TestAuthority.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace SoapPeerTools {

namespace {
// Blocks until openssl ends and returns an empty string on success, otherwise the reason. It waits
// up to 10 seconds for the start and 30 for the end.
QString run(const QStringList &arguments) {
  QProcess openssl;
  // Merged, so that what openssl writes to stderr ends up in the error text.
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start(QStringLiteral("openssl"), arguments);
  if (!openssl.waitForStarted(10000)) return QStringLiteral("openssl did not start: %1").arg(openssl.errorString());
  if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
    return QStringLiteral("openssl %1 failed: %2")
        .arg(arguments.value(0), QString::fromLocal8Bit(openssl.readAll()).trimmed());
  return {};
}
}  // namespace

TestAuthority makeTestAuthority(const QString &directory) {
  TestAuthority t;
  const QDir dir(directory);
  t.caFile = dir.filePath(QStringLiteral("test-ca.pem"));
  const QString caKey = dir.filePath(QStringLiteral("test-ca-key.pem"));
  t.certFile = dir.filePath(QStringLiteral("server-cert.pem"));
  t.keyFile = dir.filePath(QStringLiteral("server-key.pem"));
  const QString csr = dir.filePath(QStringLiteral("server.csr"));
  const QString ext = dir.filePath(QStringLiteral("server.ext"));

  QFile extFile(ext);
  // Also fails when the folder does not exist; it is not created here.
  if (!extFile.open(QIODevice::WriteOnly)) {
    t.error = QStringLiteral("cannot write %1").arg(ext);
    return t;
  }
  extFile.write("basicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // Closed now so that the text is on disk before openssl reads it.
  extFile.close();

  // SoapPeer::listen reads the key as an elliptic-curve one, so another key type would be refused
  // there.
  const QString ec = QStringLiteral("ec_paramgen_curve:prime256v1");
  t.error = run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), ec, QStringLiteral("-nodes"), QStringLiteral("-keyout"), caKey,
                 QStringLiteral("-out"), t.caFile, QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=Orvalle Test Authority"), QStringLiteral("-addext"),
                 QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                 QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
  if (!t.error.isEmpty()) return t;
  // -nodes leaves the key unencrypted, as listen() passes no passphrase.
  t.error = run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), ec, QStringLiteral("-nodes"), QStringLiteral("-keyout"), t.keyFile,
                 QStringLiteral("-out"), csr, QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
  if (!t.error.isEmpty()) return t;
  // The extensions are supplied here, at signing, from the file written above.
  t.error = run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"),
                 t.caFile, QStringLiteral("-CAkey"), caKey, QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                 t.certFile, QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), ext});
  if (!t.error.isEmpty()) return t;

  QFile f(t.caFile);
  if (f.open(QIODevice::ReadOnly)) {
    const QList<QSslCertificate> certs = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
    if (!certs.isEmpty()) t.ca = certs.first();
  }
  // Catches a run that reported success but left no readable certificate.
  if (t.ca.isNull()) t.error = QStringLiteral("openssl wrote no authority certificate");
  return t;
}

}  // namespace SoapPeerTools
