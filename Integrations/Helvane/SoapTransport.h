#pragma once
// Posting SOAP requests and waiting for their answers on the calling
// thread, with a time-out. The searches run on the integrations handler's
// worker threads, which may block.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <atomic>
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
    bool tooLarge = false;  // the answer passed the bound and was dropped
  };
  virtual ~SoapTransport() = default;
  virtual Reply post(const QUrl &url, const QByteArray &body, int timeoutMs) = 0;
  // Several independent requests; answers in the order of bodies. Each
  // request has timeoutMs; what is unanswered at the deadline fails. The
  // base sends them one after the other.
  virtual QList<Reply> postAll(const QUrl &url, const QList<QByteArray> &bodies, int timeoutMs,
                               QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
};

// HTTP/1.1 over TLS sockets of the calling thread, kept open between
// searches (a few per server and thread), with the requests of a batch
// pipelined over them. The server's certificate and host name are verified;
// besides the system's authorities it trusts those in the PEM file named by
// $ORVALLE_SYSAID_CA_FILE (an in-house authority of a self-hosted account).
// Follows no redirects, sends and keeps no cookies. A request whose
// connection closes (or stalls behind another) before any of its answer
// came is sent once more on a new connection. timeoutMs is the longest wait
// for the next byte of an answer. At most MaxInFlight requests of a batch
// are out at once; an answer larger than MaxReplyBytes drops its connection
// and fails.
class NetworkSoapTransport : public SoapTransport {
public:
  static constexpr int DefaultConnections = 4;
  // A search's loads (SysaidSession::MaxUsersLoaded at most) go out at once
  // over the connections; a larger batch waits its turn instead of
  // flooding the server.
  static constexpr int MaxInFlight = 64;
  // Far above any answer of a SOAP service (a select naming 300,000 users
  // is about 7 MiB) and far below what hurts a desktop mid-call.
  static constexpr qint64 MaxReplyBytes = 8 * 1024 * 1024;
  explicit NetworkSoapTransport(int connectionsPerServer = DefaultConnections);
  ~NetworkSoapTransport() override;
  Reply post(const QUrl &url, const QByteArray &body, int timeoutMs) override;
  QList<Reply> postAll(const QUrl &url, const QList<QByteArray> &bodies, int timeoutMs,
                       QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) override;

  static QList<QSslCertificate> extraAuthorities();
  // The most requests out at once in any batch so far (diagnostics).
  int peakInFlight() const { return peakInFlight_.load(); }

private:
  int connections_;
  std::atomic<int> peakInFlight_{0};
};

}  // namespace Helvane
