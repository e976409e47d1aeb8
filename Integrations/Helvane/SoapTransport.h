#pragma once
// Posting one SOAP request and waiting for its answer on the calling
// thread, with a time-out. The searches run on the integrations handler's
// worker threads, which may block.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

namespace Helvane {

class SoapTransport {
public:
  struct Reply {
    bool received = false;  // an HTTP answer came (any status)
    int status = 0;
    QByteArray body;
    QString error;          // why nothing usable came
  };
  virtual ~SoapTransport() = default;
  virtual Reply post(const QUrl &url, const QByteArray &body, int timeoutMs) = 0;
  // Several independent requests; answers in the order of bodies. Each
  // request has timeoutMs. The base sends them one after the other.
  virtual QList<Reply> postAll(const QUrl &url, const QList<QByteArray> &bodies, int timeoutMs);
};

// Over one QNetworkAccessManager per thread, made on first use and kept
// with the thread, so that searches reuse their connections; several
// requests run side by side on up to six connections. Follows no
// redirects. Besides the
// system's authorities it trusts those in the PEM file named by
// $ORVALLE_SYSAID_CA_FILE (an in-house authority of a self-hosted
// account).
class NetworkSoapTransport : public SoapTransport {
public:
  NetworkSoapTransport();
  ~NetworkSoapTransport() override;
  Reply post(const QUrl &url, const QByteArray &body, int timeoutMs) override;
  QList<Reply> postAll(const QUrl &url, const QList<QByteArray> &bodies, int timeoutMs) override;

  static QList<QSslCertificate> extraAuthorities();
};

}  // namespace Helvane
