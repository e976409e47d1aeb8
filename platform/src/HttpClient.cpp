/*
 * Fetches URLs without blocking the caller and hands status, body and error text to a callback.
 * The work is posted to the main queue, where one network manager is made at the first request and
 * used for the later ones. Nothing is read from or written to a cache.
 */
#include "platform/HttpClient.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <atomic>

#include "platform/MainQueue.h"

namespace {
std::atomic<HttpClient *> installed{nullptr};
}

HttpClient &HttpClient::shared() {
  static NetworkHttpClient network;
  HttpClient *c = installed.load();
  return c ? *c : network;
}

void HttpClient::setShared(HttpClient *client) { installed.store(client); }

NetworkHttpClient::NetworkHttpClient(int timeoutMs) : timeoutMs_(timeoutMs) {}

// The manager belongs to the application object and goes with it.
NetworkHttpClient::~NetworkHttpClient() = default;

void NetworkHttpClient::get(const QUrl &url, Done done) {
  // The posted work uses this client, so the client must outlive it.
  MainQueue::post([this, url, done = std::move(done)] {
    if (!manager_) {
      manager_ = new QNetworkAccessManager(QCoreApplication::instance());
      manager_->setCache(nullptr);
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(timeoutMs_);
    QNetworkReply *reply = manager_->get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
      // Deleted later, not at once, because the reply is still emitting its signal.
      reply->deleteLater();
      if (!done) return;
      Reply r;
      r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      r.body = reply->readAll();
      // An error does not empty the other fields: a 404 arrives with its status, its body and an
      // error text, while a failed connection leaves the status at 0.
      if (reply->error() != QNetworkReply::NoError) r.error = reply->errorString();
      done(r);
    });
  });
}
