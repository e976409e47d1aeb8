#pragma once
// A throw-away certificate authority and a server certificate it signed
// for 127.0.0.1 and localhost, made with the openssl command into a folder
// the caller owns. Clients trust caFile; the server presents certFile.
#include <QSslCertificate>
#include <QString>

namespace SoapPeerTools {

struct TestAuthority {
  QString caFile;    // the authority's certificate, PEM
  QString certFile;  // the server's certificate, PEM
  QString keyFile;   // the server's key, PEM, unencrypted
  QSslCertificate ca;
  QString error;     // why it failed ("" on success)
  bool ok() const { return error.isEmpty(); }
};

// Valid for two days. Needs openssl on PATH.
TestAuthority makeTestAuthority(const QString &directory);

}  // namespace SoapPeerTools
