/*
 * Logs each URL under a lock, then answers through the main queue.
 */
#include "tests/platform/fakes/FakeHttpClient.h"

#include "platform/MainQueue.h"

void FakeHttpClient::get(const QUrl &url, Done done) {
  {
    QMutexLocker lock(&mutex_);
    requests_ << url;
  }
  // Without a callback the URL is still recorded.
  if (done) MainQueue::post([done] { done(Reply{200, {}, {}}); });
}

QList<QUrl> FakeHttpClient::requests() const {
  QMutexLocker lock(&mutex_);
  return requests_;
}
