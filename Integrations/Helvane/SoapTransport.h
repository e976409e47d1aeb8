#pragma once
// Posting SOAP requests and waiting for their answers on the calling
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

// HTTP/1.1 over TLS sockets of the calling thread, kept open between
// searches (a few per server and thread), with the requests of a batch
// pipelined over them. The server's certificate and host name are verified;
// besides the system's authorities it trusts those in the PEM file named by
// $ORVALLE_SYSAID_CA_FILE (an in-house authority of a self-hosted account).
// Follows no redirects, sends and keeps no cookies. A request whose
// connection closes (or stalls behind another) before any of its answer
// came is sent once more on a new connection. timeoutMs is the longest wait
// for the next byte of an answer.
class NetworkSoapTransport : public SoapTransport {
public:
  static constexpr int DefaultConnections = 4;
  explicit NetworkSoapTransport(int connectionsPerServer = DefaultConnections);
  ~NetworkSoapTransport() override;
  Reply post(const QUrl &url, const QByteArray &body, int timeoutMs) override;
  QList<Reply> postAll(const QUrl &url, const QList<QByteArray> &bodies, int timeoutMs) override;

  static QList<QSslCertificate> extraAuthorities();

private:
  int connections_;
};

}  // namespace Helvane
