#pragma once
// Posting one SOAP request and waiting for its answer on the calling
// thread, with a time-out. The searches run on the integrations handler's
// worker threads, which may block.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;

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
};

// Over QNetworkAccessManager, made on first use on the calling thread and
// kept for this object's lifetime so that one search reuses its
// connection. One thread per object. Follows no redirects. Besides the
// system's authorities it trusts those in the PEM file named by
// $ORVALLE_SYSAID_CA_FILE (an in-house authority of a self-hosted
// account).
class NetworkSoapTransport : public SoapTransport {
public:
  NetworkSoapTransport();
  ~NetworkSoapTransport() override;
  Reply post(const QUrl &url, const QByteArray &body, int timeoutMs) override;

  static QList<QSslCertificate> extraAuthorities();

private:
  std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace Helvane
