#pragma once
// Silent HTTP requests: asynchronous, always from the network (no cache),
// with a transfer time-out. Safe from any thread; the request runs on the
// GUI thread's event loop and never blocks the caller.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;

class HttpClient {
public:
  struct Reply {
    int status = 0;          // HTTP status; 0 when none came
    QByteArray body;
    QString error;           // "" on success
  };
  using Done = std::function<void(const Reply &)>;

  virtual ~HttpClient() = default;
  // GET url; done (optional) runs on the GUI thread with the outcome.
  virtual void get(const QUrl &url, Done done = {}) = 0;

  static HttpClient &shared();
  static void setShared(HttpClient *client);  // nullptr restores the default
};

class NetworkHttpClient : public HttpClient {
public:
  explicit NetworkHttpClient(int timeoutMs = 30000);
  ~NetworkHttpClient() override;
  void get(const QUrl &url, Done done = {}) override;
  int timeoutMs() const { return timeoutMs_; }

private:
  int timeoutMs_;
  QNetworkAccessManager *manager_ = nullptr;  // made on the GUI thread on first use
};
