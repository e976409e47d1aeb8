/*
 * Waits on the loopback address for the browser to come back from a sign-in, and passes the
 * outcome to the delegate. Each connection is buffered until its request headers are complete,
 * then the query is searched for a code or an error. The first such outcome, or the timeout, ends
 * the listening; done_ then stays set until listenOnPort() starts another round. With deferAnswer_
 * set, the browser is kept waiting for a verdict given through answerBrowser().
 */
#include "QVIntegration/RedirectHandler.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {
constexpr int kMaxRequestBytes = 16 * 1024;

const QByteArray kGrantedText = "Authorisation received. You can close this window and return to Orvalle.";
const QByteArray kRefusedText = "Request denied: Orvalle did not accept this sign-in. You can close this window.";
const QByteArray kServiceRefusedText = "Request denied: the service refused this sign-in. You can close this window.";
const QByteArray kReplacedText = "This sign-in was replaced by a newer one. You can close this window.";

QByteArray page(int status, const QByteArray &reason, const QByteArray &text) {
  // The length sent is that of the whole body in bytes, so the text has to be put in before it is
  // measured.
  const QByteArray body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Orvalle</title></head><body><p>" +
                          text + "</p></body></html>";
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
         "Content-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
}  // namespace

RedirectHandler::RedirectHandler(RedirectHandlerDelegate *delegate, QObject *parent)
    : QObject(parent), delegate_(delegate) {
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(5 * 60 * 1000);
  connect(timer_, &QTimer::timeout, this, [this] {
    if (done_ || !isListening()) return;
    finish();
    if (delegate_) delegate_->redirectResponse({{QStringLiteral("error"), QStringLiteral("timeout")}});
  });
}

RedirectHandler::~RedirectHandler() { cancel(); }

// An earlier listener is dropped first, which frees its port for this one. With port 0 the system
// picks a free port, and port() reports it. When listening fails, no server is kept and the
// timeout is not started.
bool RedirectHandler::listenOnPort(quint16 port, bool) {
  cancel();
  done_ = false;
  server_ = new QTcpServer(this);
  if (!server_->listen(QHostAddress(QHostAddress::LocalHost), port)) {
    delete server_;
    server_ = nullptr;
    return false;
  }
  connect(server_, &QTcpServer::newConnection, this, &RedirectHandler::onConnection);
  timer_->start();
  return true;
}

// May be called repeatedly. Sockets already accepted have no parent, so deleting the server does
// not cut off their answers.
void RedirectHandler::cancel() {
  timer_->stop();
  if (!server_) return;
  server_->close();
  server_->deleteLater();
  server_ = nullptr;
}

bool RedirectHandler::isListening() const { return server_ && server_->isListening(); }
quint16 RedirectHandler::port() const { return server_ ? server_->serverPort() : 0; }
QHostAddress RedirectHandler::listenAddress() const { return server_ ? server_->serverAddress() : QHostAddress(); }
// A countdown under way starts again at the full new length.
void RedirectHandler::setTimeoutMs(int ms) {
  timer_->setInterval(ms);
  if (timer_->isActive()) timer_->start();
}

void RedirectHandler::onConnection() {
  // One signal may stand for several waiting connections, so the queue is emptied here.
  while (server_ && server_->hasPendingConnections()) {
    QTcpSocket *socket = server_->nextPendingConnection();
    // The answer must reach the browser even when the listener is dropped
    // right after its outcome: the socket outlives it until it is closed.
    socket->setParent(nullptr);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Upper limit for a browser that never closes its connection. It lies 30 seconds beyond the
    // verdict wait, so a deferred answer can still go out.
    QTimer::singleShot(kBrowserWaitMs + 30000, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
  }
}

void RedirectHandler::onReadable(QTcpSocket *socket) {
  QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
  if (buffer.size() > kMaxRequestBytes) {
    socket->write(page(431, "Request Header Fields Too Large", "Request too large."));
    socket->disconnectFromHost();
    return;
  }
  const qsizetype lineEnd = buffer.indexOf("\r\n");
  // A request may arrive in pieces. What has come so far stays with the socket until the blank
  // line that ends the headers is there.
  if (lineEnd < 0 || !buffer.contains("\r\n\r\n")) {
    socket->setProperty("buffer", buffer);
    return;
  }
  const QList<QByteArray> parts = buffer.left(lineEnd).split(' ');
  QVariantMap parameters;
  // "GET /?code=abc&state=xyz HTTP/1.1" splits into three parts and yields code "abc" and state
  // "xyz". Any other form leaves the parameters empty and ends in the 404 below. If a name is
  // repeated, its last value stays.
  if (parts.size() == 3 && parts[0] == "GET") {
    const QUrl target = QUrl::fromEncoded(parts[1]);
    const QUrlQuery query(target.query(QUrl::FullyEncoded));
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) parameters.insert(name, value);
  }
  const bool outcome = parameters.contains(QStringLiteral("code")) || parameters.contains(QStringLiteral("error"));
  const QString state = parameters.value(QStringLiteral("state")).toString();
  // Tested before done_, and without calling finish(): a tab left from a replaced sign-in gets its
  // explanation while the current one goes on waiting.
  if (outcome && !state.isEmpty() && replacedStates_.contains(state)) {
    socket->write(page(200, "OK", kReplacedText));
    socket->disconnectFromHost();
    return;
  }
  // Browsers also ask for things such as a site icon; those requests must not use up the one
  // outcome.
  if (!outcome || done_) {
    socket->write(page(404, "Not Found", "Nothing here."));
    socket->disconnectFromHost();
    return;
  }
  const bool granted = parameters.contains(QStringLiteral("code"));
  if (deferAnswer_) {
    outcomeBrowser_ = socket;
    QPointer<QTcpSocket> browser(socket);
    // Without a verdict in this time the browser is told of a refusal. The guarded pointer turns
    // null if the socket is gone by then.
    QTimer::singleShot(kBrowserWaitMs, socket, [browser] { answerBrowser(browser, Verdict::Refused); });
  } else {
    socket->write(page(200, "OK",
                       granted ? kGrantedText : QByteArray("Authorisation was not granted. You can close this window.")));
    socket->disconnectFromHost();
  }
  // Comes before the delegate is called, so that a delegate starting a new listenOnPort() from its
  // callback does not have that listener closed.
  finish();
  if (!delegate_) return;
  if (granted)
    delegate_->handleCode(parameters.value(QStringLiteral("code")).toString(),
                          parameters.value(QStringLiteral("state")).toString());
  else
    delegate_->redirectResponse(parameters);
}

void RedirectHandler::setReplacedStates(const QStringList &states) { replacedStates_ = states; }

void RedirectHandler::answerBrowser(QTcpSocket *browser, Verdict verdict) {
  // The first verdict wins; the fallback timer that fires later finds the mark and does nothing.
  if (!browser || browser->property("answered").toBool()) return;
  browser->setProperty("answered", true);
  browser->write(page(200, "OK",
                      verdict == Verdict::Granted          ? kGrantedText
                      : verdict == Verdict::ServiceRefused ? kServiceRefusedText
                                                           : kRefusedText));
  browser->disconnectFromHost();
}

void RedirectHandler::finish() {
  done_ = true;
  cancel();
}
