#include "QVIntegration/SyncHttp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QSslConfiguration>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/SystemLog.h"
#include "platform/ThreadEnds.h"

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

// The reply's own buffer: a piece of a page at a time.
constexpr qint64 kReadChunk = 256 * 1024;

bool onGuiThread() {
  QCoreApplication *app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

SyncHttp::Response perform(const QByteArray &method, const QUrl &url, const SyncHttp::Headers &headers,
                           const QByteArray &body, int timeoutMs, const std::atomic<bool> *abandoned) {
  SyncHttp::Response response;
  if (!url.isValid() || url.isRelative()) {
    response.error = QStringLiteral("invalid URL");
    return response;
  }
  if (abandoned && abandoned->load()) {
    response.error = QStringLiteral("request abandoned");
    return response;
  }
  QNetworkAccessManager manager;
  manager.setCache(nullptr);
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setTransferTimeout(timeoutMs);
  {
    QMutexLocker lock(&caMutex);
    readEnvironmentLocked();
    if (!extraCas.isEmpty() && url.scheme() == u"https") {
      QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
      tls.addCaCertificates(extraCas);
      request.setSslConfiguration(tls);
    }
  }
  for (const auto &[name, value] : headers) request.setRawHeader(name, value);

  QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
  // What arrives is taken as it comes, so that the reply's own buffer stays
  // small and the bound sees every byte.
  reply->setReadBufferSize(kReadChunk);
  qint64 oversize = 0;  // the size that passed the bound (declared or seen)
  auto refuse = [&](qint64 size) {
    if (oversize) return;
    oversize = size;
    response.body.clear();
    response.body.squeeze();
    reply->abort();
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
    bool known = false;
    const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && declared > SyncHttp::MaxBodyBytes) refuse(declared);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
    if (oversize) return;
    const QByteArray piece = reply->readAll();
    if (response.body.size() + piece.size() > SyncHttp::MaxBodyBytes) {
      refuse(response.body.size() + piece.size());
      return;
    }
    response.body += piece;
  });
  QEventLoop loop;
  QTimer guard;
  guard.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer abandonCheck;
  bool wasAbandoned = false;
  if (abandoned) {
    QObject::connect(&abandonCheck, &QTimer::timeout, &loop, [&] {
      if (!abandoned->load() || wasAbandoned) return;
      wasAbandoned = true;
      reply->abort();
    });
    abandonCheck.start(20);
  }
  guard.start(timeoutMs);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  guard.stop();
  abandonCheck.stop();

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  response.status = status.toInt();
  if (!oversize && reply->isOpen()) {
    const QByteArray rest = reply->readAll();
    if (response.body.size() + rest.size() > SyncHttp::MaxBodyBytes)
      refuse(response.body.size() + rest.size());
    else
      response.body += rest;
  }
  if (oversize) {
    response.tooLarge = true;
    response.error = QStringLiteral("the answer from %1 was dropped: %2 bytes, more than the %3 an answer may have")
                         .arg(url.host())
                         .arg(oversize)
                         .arg(SyncHttp::MaxBodyBytes);
    SystemLog::shared().write(QStringLiteral("Integrations: ") + response.error);
  } else if (wasAbandoned) {
    response.error = QStringLiteral("request abandoned");
  } else if (timedOut || reply->error() == QNetworkReply::OperationCanceledError ||
      reply->error() == QNetworkReply::TimeoutError) {
    response.error = QStringLiteral("request timed out");
  } else if (!status.isValid()) {
    response.error = reply->errorString();
  } else {
    response.ok = true;  // HTTP-level errors are answers too
  }
  delete reply;
  return response;
}
}  // namespace

SyncHttp::Response SyncHttp::request(const QByteArray &method, const QUrl &url, const Headers &headers,
                                     const QByteArray &body, int timeoutMs) {
  if (timeoutMs <= 0) timeoutMs = defaultTimeoutMs();
  const std::atomic<bool> *abandoned = abandonFlag;
  if (!onGuiThread()) return perform(method, url, headers, body, timeoutMs, abandoned);
  // A nested event loop on the GUI thread would run window code in the
  // middle of the caller; the pool thread has a loop of its own.
  QFuture<Response> future =
      QtConcurrent::run(QThreadPool::globalInstance(),
                        [=] {
                          ThreadEnds::watchCurrentThread();
                          return perform(method, url, headers, body, timeoutMs, abandoned);
                        });
  return future.result();
}

SyncHttp::AbandonScope::AbandonScope(const std::atomic<bool> *abandoned) : previous_(abandonFlag) {
  abandonFlag = abandoned;
}

SyncHttp::AbandonScope::~AbandonScope() { abandonFlag = previous_; }

bool SyncHttp::currentThreadAbandoned() { return abandonFlag && abandonFlag->load(); }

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
