#pragma once
// Blocking HTTP requests for plug-in work that already runs on a worker
// thread (searches, token exchanges). Each request has a time-out, follows
// no redirects and never runs the GUI thread's event loop: called on the GUI
// thread, it is carried out on a pool thread while the caller waits.
// HTTP/1.1 over a socket of the calling thread, one connection per request,
// TLS verified against the system's authorities (and those added here),
// through the proxy the system names. The socket is read only as far as the
// answer is taken: a body past MaxBodyBytes, by its declared length before
// any of it is read or by what arrives (chunks included), drops the
// connection and fails the request.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <atomic>

class SyncHttp {
public:
  using Headers = QList<QPair<QByteArray, QByteArray>>;
  struct Response {
    bool ok = false;   // an answer came (any HTTP status)
    int status = 0;
    QByteArray body;
    QString error;     // transport error text when !ok
    bool tooLarge = false;  // the body passed MaxBodyBytes; the connection was dropped
    bool timedOut = false;  // its time-out (or the thread's deadline) ended it
  };

  // The largest body read: a full page of the organisation's service (5,000
  // records of a few hundred bytes each) fits with room to spare, and a
  // host that sends more cannot fill the memory of a desktop mid-call.
  static constexpr qint64 MaxBodyBytes = 16 * 1024 * 1024;

  static Response request(const QByteArray &method, const QUrl &url, const Headers &headers,
                          const QByteArray &body = {}, int timeoutMs = defaultTimeoutMs());
  static Response get(const QUrl &url, const Headers &headers, int timeoutMs = defaultTimeoutMs()) {
    return request("GET", url, headers, {}, timeoutMs);
  }
  static Response post(const QUrl &url, const Headers &headers, const QByteArray &body,
                       int timeoutMs = defaultTimeoutMs()) {
    return request("POST", url, headers, body, timeoutMs);
  }

  static int defaultTimeoutMs() { return 30000; }

  // Certificate authorities trusted beside the system's (a private CA, the
  // tests' throwaway one). Verification itself is never turned off.
  static void setExtraCaCertificates(const QList<QSslCertificate> &certificates);

  // While a scope lives, requests made on its thread end at once, as
  // failures, when *abandoned turns true: the work they serve is gone and
  // must not hold its thread (nor the pool at exit) for a whole time-out.
  class AbandonScope {
  public:
    explicit AbandonScope(const std::atomic<bool> *abandoned);
    ~AbandonScope();
    AbandonScope(const AbandonScope &) = delete;
    AbandonScope &operator=(const AbandonScope &) = delete;

  private:
    const std::atomic<bool> *previous_;
  };

  // The calling thread's work has been abandoned (see AbandonScope).
  static bool currentThreadAbandoned();
  // The flag of the calling thread's AbandonScope (null without one), for
  // work it hands to other threads.
  static const std::atomic<bool> *currentAbandonFlag();

  // While a scope lives, every request made on its thread ends by the
  // deadline, whatever its own time-out: one bound for all the requests of
  // a piece of work (a search and its pages, a token renewal within it).
  // One made after the deadline fails at once, as timed out.
  class DeadlineScope {
  public:
    explicit DeadlineScope(QDeadlineTimer deadline);
    ~DeadlineScope();
    DeadlineScope(const DeadlineScope &) = delete;
    DeadlineScope &operator=(const DeadlineScope &) = delete;

  private:
    QDeadlineTimer previous_;
  };
  // The calling thread's deadline (Forever without a scope).
  static QDeadlineTimer currentDeadline();

  // Credentials may travel only over https, or plain http to this machine.
  static bool isSecureOrLoopback(const QUrl &url);
};
