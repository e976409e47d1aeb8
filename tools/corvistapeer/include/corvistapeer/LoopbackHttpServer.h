#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests and manual runs: plain or
// TLS, one request per connection, answered by a handler on the server's own
// thread (so a client blocking the GUI thread still gets its answer).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

namespace CorvistaPeer {

struct HttpRequest {
  QByteArray method;
  QByteArray target;                  // as sent ("/path?query")
  QString path;                       // decoded
  QByteArray rawQuery;                // as sent, without "?"
  QList<QPair<QString, QString>> query;  // decoded items, in order
  QMap<QByteArray, QByteArray> headers;  // lower-case names
  QByteArray body;
  QString queryValue(const QString &name) const;
};

struct HttpResponse {
  int status = 200;
  QByteArray contentType = "application/json; charset=utf-8";
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;
  bool hang = false;  // never answer (time-out tests)
  // When above 0: the whole answer goes out this long after the request
  // came (an endpoint that is slow to answer, the connection kept open).
  int delayMs = 0;
  // When above 0: the answer goes out one byte every dripMs milliseconds
  // (a server at the end of a very slow line).
  int dripMs = 0;
  // When above 0: a body of this many bytes made while it is sent (never
  // held whole), with chunks or a declared length (-1: streamBytes).
  qint64 streamBytes = 0;
  bool chunked = false;
  qint64 declaredLength = -1;
  // When set: sent as it is instead of an answer, then the connection
  // closes (framings and answers no well-behaved server would send).
  QByteArray raw = {};
  static HttpResponse stream(qint64 bytes, bool chunked, qint64 declaredLength = -1) {
    HttpResponse r;
    r.streamBytes = bytes;
    r.chunked = chunked;
    r.declaredLength = declaredLength;
    return r;
  }
  static HttpResponse json(const QByteArray &body, int status = 200) { return {status, "application/json; charset=utf-8", body, {}, false}; }
  static HttpResponse redirect(const QByteArray &location) {
    HttpResponse r{302, "text/plain", {}, {{"Location", location}}, false};
    return r;
  }
};

class LoopbackHttpServer {
public:
  using Handler = std::function<HttpResponse(const HttpRequest &)>;

  LoopbackHttpServer();
  ~LoopbackHttpServer();

  // TLS when a certificate and key are given. port 0: any free port.
  bool start(Handler handler, quint16 port = 0, const QSslCertificate &cert = QSslCertificate(), const QSslKey &key = QSslKey());
  void stop();
  quint16 port() const;
  bool tls() const { return tls_; }
  // "http(s)://127.0.0.1:<port>"
  QString baseUrl() const;

  QList<HttpRequest> requests() const;
  void clearRequests();
  // Body bytes of streamed answers handed to the sockets so far, and the
  // streams sent to their end.
  qint64 streamedBytes() const { return streamed_->load(); }
  int streamsCompleted() const { return streamsCompleted_->load(); }
  // Requests whose client closed the connection before the answer was out.
  int closedBeforeAnswer() const { return closedEarly_->load(); }

  struct Worker;

private:
  QThread thread_;
  Worker *worker_ = nullptr;
  bool tls_ = false;
  quint16 port_ = 0;
  std::shared_ptr<QMutex> logMutex_ = std::make_shared<QMutex>();
  std::shared_ptr<QList<HttpRequest>> log_ = std::make_shared<QList<HttpRequest>>();
  std::shared_ptr<std::atomic<qint64>> streamed_ = std::make_shared<std::atomic<qint64>>(0);
  std::shared_ptr<std::atomic<int>> streamsCompleted_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> closedEarly_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace CorvistaPeer
