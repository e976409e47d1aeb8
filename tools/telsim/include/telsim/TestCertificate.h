#pragma once
// A throw-away self-signed certificate for tests of the TLS listener, made
// with the openssl command into a directory the caller owns (a
// QTemporaryDir). Never commit the files it writes.
#include <QSslCertificate>
#include <QString>

namespace TelSim {

struct TestCertificate {
  QString certFile;  // PEM
  QString keyFile;   // PEM, unencrypted
  QSslCertificate certificate;
  QString error;     // why it failed; empty on success
  bool ok() const { return error.isEmpty(); }
};

// CN "localhost", subject alternative names 127.0.0.1 and localhost, valid
// for two days.
TestCertificate makeTestCertificate(const QString &directory);

}  // namespace TelSim
