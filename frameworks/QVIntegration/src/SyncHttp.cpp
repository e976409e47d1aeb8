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
  if (reply->isOpen()) response.body = reply->readAll();
  if (wasAbandoned) {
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
