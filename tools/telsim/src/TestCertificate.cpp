/*
 * Runs the openssl program to write a self-signed certificate and its key into a directory, then
 * reads the certificate back. Each failure ends up as a text in error, so a caller checks that
 * before using the paths. The calling thread blocks meanwhile, up to 10 seconds for the start and
 * 30 for the run.
 */
#include "telsim/TestCertificate.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace TelSim {

TestCertificate makeTestCertificate(const QString &directory) {
  TestCertificate t;
  const QDir dir(directory);
  t.certFile = dir.filePath(QStringLiteral("telsim-cert.pem"));
  t.keyFile = dir.filePath(QStringLiteral("telsim-key.pem"));
  QProcess openssl;
  // openssl reports its errors on stderr; merged, they are part of what readAll returns for the
  // error text.
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), t.keyFile, QStringLiteral("-out"), t.certFile, QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
  if (!openssl.waitForStarted(10000)) {
    t.error = QStringLiteral("openssl did not start: %1").arg(openssl.errorString());
    return t;
  }
  if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
    t.error = QStringLiteral("openssl failed: %1").arg(QString::fromLocal8Bit(openssl.readAll()).trimmed());
    return t;
  }
  QFile f(t.certFile);
  if (f.open(QIODevice::ReadOnly)) {
    const QList<QSslCertificate> certs = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
    if (!certs.isEmpty()) t.certificate = certs.first();
  }
  // Also reached when the file can't be opened or holds no PEM certificate, as certificate then
  // stays null.
  if (t.certificate.isNull()) t.error = QStringLiteral("openssl wrote no certificate");
  return t;
}

}  // namespace TelSim
