#include "SoapTransport.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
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

SoapTransport::Reply NetworkSoapTransport::post(const QUrl &url, const QByteArray &body, int timeoutMs) {
  Reply out;
  if (!manager_) manager_ = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setTransferTimeout(timeoutMs);
  static const QList<QSslCertificate> extra = extraAuthorities();
  if (!extra.isEmpty()) {
    QSslConfiguration ssl = request.sslConfiguration();
    ssl.addCaCertificates(extra);
    request.setSslConfiguration(ssl);
  }

  QNetworkReply *reply = manager_->post(request, body);
  bool timedOut = false;
  if (!reply->isFinished()) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
      timedOut = true;
      reply->abort();
      loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  out.status = status.toInt();
  if (!timedOut) out.body = reply->readAll();
  if (timedOut) {
    out.error = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
  } else if (status.isValid()) {
    out.received = true;
  } else {
    out.error = reply->errorString();
  }
  // Not deleteLater: this thread's loop may never run again.
  delete reply;
  return out;
}

}  // namespace Helvane
