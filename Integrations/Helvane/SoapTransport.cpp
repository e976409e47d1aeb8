#include "SoapTransport.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThreadStorage>
#include <QTimer>

namespace Helvane {

NetworkSoapTransport::NetworkSoapTransport() = default;
NetworkSoapTransport::~NetworkSoapTransport() = default;

QList<QSslCertificate> NetworkSoapTransport::extraAuthorities() {
  const QString file = qEnvironmentVariable("ORVALLE_SYSAID_CA_FILE");
  if (file.isEmpty()) return {};
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QSslCertificate::fromData(f.readAll(), QSsl::Pem);
}

QList<SoapTransport::Reply> SoapTransport::postAll(const QUrl &url, const QList<QByteArray> &bodies, int timeoutMs) {
  QList<Reply> out;
  for (const QByteArray &b : bodies) out.append(post(url, b, timeoutMs));
  return out;
}

namespace {
QNetworkAccessManager *threadManager() {
  static QThreadStorage<QNetworkAccessManager *> managers;
  if (!managers.hasLocalData()) managers.setLocalData(new QNetworkAccessManager);
  return managers.localData();
}
}  // namespace

SoapTransport::Reply NetworkSoapTransport::post(const QUrl &url, const QByteArray &body, int timeoutMs) {
  return postAll(url, {body}, timeoutMs).value(0);
}

QList<SoapTransport::Reply> NetworkSoapTransport::postAll(const QUrl &url, const QList<QByteArray> &bodies,
                                                          int timeoutMs) {
  QNetworkAccessManager *manager = threadManager();
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // The thread's manager serves every instance: no cookie of one account
  // may ride along with another's requests.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setTransferTimeout(timeoutMs);
  static const QList<QSslCertificate> extra = extraAuthorities();
  if (!extra.isEmpty()) {
    QSslConfiguration ssl = request.sslConfiguration();
    ssl.addCaCertificates(extra);
    request.setSslConfiguration(ssl);
  }

  QList<QNetworkReply *> replies;
  for (const QByteArray &body : bodies) replies.append(manager->post(request, body));
  qsizetype pending = 0;
  for (QNetworkReply *r : replies) pending += !r->isFinished();
  if (pending > 0) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    for (QNetworkReply *r : replies)
      QObject::connect(r, &QNetworkReply::finished, &loop, [&] {
        if (--pending == 0) loop.quit();
      });
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Six requests run at a time; the others wait their turn.
    timer.start(timeoutMs * int((replies.size() + 5) / 6));
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  QList<Reply> out;
  for (QNetworkReply *reply : replies) {
    Reply r;
    if (!reply->isFinished()) {
      reply->abort();
      r.error = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
    } else {
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      r.status = status.toInt();
      r.body = reply->readAll();
      if (status.isValid())
        r.received = true;
      else if (reply->error() == QNetworkReply::OperationCanceledError)
        r.error = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
      else
        r.error = reply->errorString();
    }
    // Not deleteLater: this thread's loop may never run again.
    delete reply;
    out.append(r);
  }
  return out;
}

}  // namespace Helvane
