#include "QVIntegration/SyncHttp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QMutex>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <future>
#include <memory>
#include <optional>

#include "QVIntegration/HttpResponseReader.h"
#include "platform/MainQueue.h"
#include "platform/SystemLog.h"

namespace {
QMutex caMutex;
QList<QSslCertificate> extraCas;
bool environmentRead = false;

// A private CA named by $ORVALLE_EXTRA_CA_FILE (PEM) is trusted as well.
void readEnvironmentLocked() {
  if (environmentRead) return;
  environmentRead = true;
  const QString file = qEnvironmentVariable("ORVALLE_EXTRA_CA_FILE");
  if (!file.isEmpty()) extraCas += QSslCertificate::fromPath(file, QSsl::Pem);
}

thread_local const std::atomic<bool> *abandonFlag = nullptr;
thread_local QDeadlineTimer threadDeadline{QDeadlineTimer::Forever};

// What is taken from the socket at a time: the bound is judged between
// two reads, so at most this much passes it.
constexpr qint64 kReadChunk = 256 * 1024;
// The socket's own buffers, fixed when it connects instead of grown by the
// system to tens of MiB: what a flooding host sends past the bound waits on
// its side of the connection.
constexpr int kSocketBuffer = 256 * 1024;

bool onGuiThread() {
  QCoreApplication *app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

QSslConfiguration tlsConfiguration() {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  {
    QMutexLocker lock(&caMutex);
    readEnvironmentLocked();
    if (!extraCas.isEmpty()) tls.addCaCertificates(extraCas);
  }
  // The system's authorities and the host name are checked; nothing is ignored.
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  // The reader speaks HTTP/1.1 only.
  tls.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
  return tls;
}

// The proxy the system's settings (or the application's) name for the
// address; loopback goes direct. Requests go through it as a tunnel.
std::optional<QNetworkProxy> proxyFor(const QUrl &url) {
  for (const QNetworkProxy &proxy : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url)))
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.capabilities().testFlag(QNetworkProxy::TunnelingCapability))
      return proxy;
  return std::nullopt;
}

bool headerSafe(const QByteArray &text) { return !text.contains('\r') && !text.contains('\n') && !text.contains('\0'); }

// Framing and the connection are this client's to say.
bool ownHeader(const QByteArray &name) {
  const QByteArray n = name.trimmed().toLower();
  return n == "host" || n == "content-length" || n == "transfer-encoding" || n == "connection" || n == "expect";
}

QByteArray requestHead(const QByteArray &method, const QUrl &url, const SyncHttp::Headers &headers,
                       const QByteArray &body) {
  QUrl target = url;
  QUrl::FormattingOptions format = QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment;
  if (target.path().isEmpty())
    target.setPath(QStringLiteral("/"));
  else
    format |= QUrl::NormalizePathSegments;
  const bool secure = url.scheme() == u"https";
  QByteArray host = QUrl::toAce(url.host());
  if (host.contains(':')) host = '[' + host + ']';
  if (url.port() != -1 && url.port() != (secure ? 443 : 80)) host += ':' + QByteArray::number(url.port());

  QByteArray head = method + ' ' + target.toEncoded(format) + " HTTP/1.1\r\nHost: " + host + "\r\n";
  bool agent = false;
  for (const auto &[name, value] : headers) {
    if (ownHeader(name)) continue;
    if (name.trimmed().compare("user-agent", Qt::CaseInsensitive) == 0) agent = true;
    head += name + ": " + value + "\r\n";
  }
  // Some gateways refuse a request without one.
  if (!agent) head += "User-Agent: Mozilla/5.0\r\n";
  // Bodies come as they are, so that the bound counts what is used.
  head += "Accept-Encoding: identity\r\n";
  if (!body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH")
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  // One request per connection: nothing is left open between searches.
  head += "Connection: close\r\n\r\n";
  return head;
}

SyncHttp::Response perform(const QByteArray &method, const QUrl &url, const SyncHttp::Headers &headers,
                           const QByteArray &body, int timeoutMs, const std::atomic<bool> *abandoned) {
  SyncHttp::Response response;
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.isRelative() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http")) {
    response.error = QStringLiteral("invalid URL");
    return response;
  }
  // A line break in a header would start a request of the sender's making.
  bool safe = headerSafe(method) && !method.contains(' ') && !method.isEmpty();
  for (const auto &[name, value] : headers) safe = safe && headerSafe(name) && headerSafe(value) && !name.contains(':');
  // HEAD and CONNECT answers carry no body that the reader could frame.
  if (!safe || method == "HEAD" || method == "CONNECT") {
    response.error = QStringLiteral("invalid request");
    return response;
  }
  if (abandoned && abandoned->load()) {
    response.error = QStringLiteral("request abandoned");
    return response;
  }
  const std::optional<QNetworkProxy> proxy = proxyFor(url);
  if (!proxy) {
    response.error = QStringLiteral("no proxy that can carry a connection to %1").arg(url.host());
    return response;
  }
  const bool secure = scheme == u"https";
  const QByteArray wire = requestHead(method, url, headers, body) + body;

  QEventLoop loop;
  auto socket = std::make_unique<QSslSocket>();
  socket->setProxy(*proxy);
  socket->setReadBufferSize(kReadChunk);
  HttpResponseReader reader(SyncHttp::MaxBodyBytes);
  std::optional<HttpResponseReader::Response> answer;
  QString failure;
  bool done = false;
  auto finish = [&](const QString &why) {
    if (done) return;
    done = true;
    failure = why;
    socket->abort();
    loop.quit();
  };
  // Takes what came, a piece at a time, until an answer is whole or passes
  // the bound.
  auto drain = [&] {
    while (!done && socket->bytesAvailable() > 0) {
      reader.feed(socket->read(kReadChunk));
      answer = reader.next();
      if (answer)
        finish({});
      else if (reader.tooLarge())
        finish(QStringLiteral("too large"));
      else if (reader.broken())
        finish(QStringLiteral("the answer from %1 is not HTTP").arg(url.host()));
    }
  };
  auto send = [&] { socket->write(wire); };
  QObject::connect(socket.get(), &QAbstractSocket::connected, &loop, [&] {
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kSocketBuffer);
    if (!secure) send();
  });
  QObject::connect(socket.get(), &QSslSocket::encrypted, &loop, send);
  QObject::connect(socket.get(), &QIODevice::readyRead, &loop, drain);
  QObject::connect(socket.get(), &QAbstractSocket::disconnected, &loop, [&] {
    drain();
    if (done) return;
    // An answer framed by the end of the stream is whole now.
    answer = reader.finish();
    if (answer)
      finish({});
    else
      finish(reader.partial() ? QStringLiteral("the connection to %1 closed before the answer was whole").arg(url.host())
                              : QStringLiteral("the connection to %1 closed without an answer").arg(url.host()));
  });
  QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
    // The end of the stream is judged when the socket says it is closed.
    if (error == QAbstractSocket::RemoteHostClosedError && socket->state() != QAbstractSocket::UnconnectedState) return;
    drain();
    if (error == QAbstractSocket::RemoteHostClosedError && !done) {
      answer = reader.finish();
      if (answer) {
        finish({});
        return;
      }
    }
    finish(socket->errorString());
  });

  QTimer guard;
  guard.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    finish(QStringLiteral("request timed out"));
  });
  QTimer abandonCheck;
  bool wasAbandoned = false;
  if (abandoned) {
    QObject::connect(&abandonCheck, &QTimer::timeout, &loop, [&] {
      if (!abandoned->load() || done) return;
      wasAbandoned = true;
      finish(QStringLiteral("request abandoned"));
    });
    abandonCheck.start(20);
  }
  guard.start(timeoutMs);
  if (secure) {
    socket->setSslConfiguration(tlsConfiguration());
    socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
  } else {
    socket->connectToHost(url.host(), quint16(url.port(80)));
  }
  if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  guard.stop();
  abandonCheck.stop();
  QObject::disconnect(socket.get(), nullptr, &loop, nullptr);
  socket->abort();

  if (reader.tooLarge()) {
    response.tooLarge = true;
    response.error = QStringLiteral("the answer from %1 was dropped: %2 bytes, more than the %3 an answer may have")
                         .arg(url.host())
                         .arg(reader.refusedSize())
                         .arg(SyncHttp::MaxBodyBytes);
    SystemLog::shared().write(QStringLiteral("Integrations: ") + response.error);
  } else if (wasAbandoned) {
    response.error = QStringLiteral("request abandoned");
  } else if (timedOut) {
    response.timedOut = true;
    response.error = QStringLiteral("request timed out");
  } else if (answer) {
    response.ok = true;  // HTTP-level errors are answers too
    response.status = answer->status;
    response.body = std::move(answer->body);
  } else {
    response.error = failure.isEmpty() ? QStringLiteral("no answer") : failure;
  }
  return response;
}
}  // namespace

SyncHttp::Response SyncHttp::request(const QByteArray &method, const QUrl &url, const Headers &headers,
                                     const QByteArray &body, int timeoutMs) {
  if (timeoutMs <= 0) timeoutMs = defaultTimeoutMs();
  if (!threadDeadline.isForever()) {
    const qint64 left = threadDeadline.remainingTime();
    if (left <= 0) {
      Response late;
      late.timedOut = true;
      late.error = QStringLiteral("request not sent: the time allowed was up");
      return late;
    }
    timeoutMs = int(std::min<qint64>(timeoutMs, left));
  }
  const std::atomic<bool> *abandoned = abandonFlag;
  if (!onGuiThread()) return perform(method, url, headers, body, timeoutMs, abandoned);
  // A nested event loop on the GUI thread would run window code in the
  // middle of the caller; the pool thread has a loop of its own.
  auto answer = std::make_shared<std::promise<Response>>();
  std::future<Response> reply = answer->get_future();
  GlobalQueue::post([=] { answer->set_value(perform(method, url, headers, body, timeoutMs, abandoned)); });
  return reply.get();
}

SyncHttp::AbandonScope::AbandonScope(const std::atomic<bool> *abandoned) : previous_(abandonFlag) {
  abandonFlag = abandoned;
}

SyncHttp::AbandonScope::~AbandonScope() { abandonFlag = previous_; }

bool SyncHttp::currentThreadAbandoned() { return abandonFlag && abandonFlag->load(); }

const std::atomic<bool> *SyncHttp::currentAbandonFlag() { return abandonFlag; }

SyncHttp::DeadlineScope::DeadlineScope(QDeadlineTimer deadline) : previous_(threadDeadline) {
  // A scope inside another keeps the nearer of the two.
  threadDeadline = previous_.isForever() || (!deadline.isForever() && deadline < previous_) ? deadline : previous_;
}

SyncHttp::DeadlineScope::~DeadlineScope() { threadDeadline = previous_; }

QDeadlineTimer SyncHttp::currentDeadline() { return threadDeadline; }

void SyncHttp::setExtraCaCertificates(const QList<QSslCertificate> &certificates) {
  QMutexLocker lock(&caMutex);
  readEnvironmentLocked();
  extraCas = certificates;
}

bool SyncHttp::isSecureOrLoopback(const QUrl &url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == u"https") return true;
  if (scheme != u"http") return false;
  const QString host = url.host().toLower();
  if (host == u"localhost") return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}
