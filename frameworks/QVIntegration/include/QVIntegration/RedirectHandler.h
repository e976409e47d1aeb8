#pragma once
// The loopback listener of an OAuth authorisation request: it waits for the
// browser's redirect, answers it with a short page, hands the outcome to its
// delegate and closes. It listens on 127.0.0.1 only, takes one outcome (a
// redirect carrying "code" or "error"), ignores other requests (a favicon,
// a probe) and gives up after a time-out. Lives on the thread that made it;
// the delegate is called there.
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class QTcpServer;
class QTcpSocket;
class QTimer;

class RedirectHandlerDelegate {
public:
  virtual ~RedirectHandlerDelegate() = default;
  // A redirect with a code: the code and the state it carried ("" when none).
  virtual void handleCode(const QString &code, const QString &state) = 0;
  // Any other outcome: the redirect's parameters ("error", "state", ...), or
  // {"error": "timeout"} when no redirect came in time.
  virtual void redirectResponse(const QVariantMap &parameters) = 0;
};

class RedirectHandler : public QObject {
  Q_OBJECT
public:
  static constexpr quint16 kDefaultPort = 21083;

  explicit RedirectHandler(RedirectHandlerDelegate *delegate, QObject *parent = nullptr);
  ~RedirectHandler() override;

  // Starts listening on 127.0.0.1:port (0: any free port); false when the
  // port cannot be had. TLS is not offered: the redirect is plain http to
  // this machine.
  bool listenOnPort(quint16 port, bool withTLS = false);
  // Stops listening; no delegate call follows.
  void cancel();
  bool isListening() const;
  quint16 port() const;
  QHostAddress listenAddress() const;
  // Time allowed for the redirect (default 5 minutes).
  void setTimeoutMs(int ms);

  // Redirects carrying one of these states belong to sign-ins a newer one
  // has replaced: their browser is told so, and the listener goes on
  // waiting for its own.
  void setReplacedStates(const QStringList &states);
  // The browser that brought the outcome waits for its page until the
  // delegate has concluded and calls answerBrowser (at most
  // kBrowserWaitMs), so that the page says what the application concluded.
  void setDeferBrowserAnswer(bool on) { deferAnswer_ = on; }
  static constexpr int kBrowserWaitMs = 60000;
  // The browser of the last outcome, while deferred and unanswered; it
  // outlives the listener.
  QPointer<QTcpSocket> outcomeBrowser() const { return outcomeBrowser_; }
  // Refused: this client did not take the sign-in (a wrong state, a failed
  // exchange); ServiceRefused: the service itself refused it (error=...).
  enum class Verdict { Granted, Refused, ServiceRefused };
  static void answerBrowser(QTcpSocket *browser, Verdict verdict);

private:
  void onConnection();
  void onReadable(QTcpSocket *socket);
  void finish();

  RedirectHandlerDelegate *delegate_;
  QTcpServer *server_ = nullptr;
  QTimer *timer_ = nullptr;
  bool done_ = false;
  bool deferAnswer_ = false;
  QStringList replacedStates_;
  QPointer<QTcpSocket> outcomeBrowser_;
};
