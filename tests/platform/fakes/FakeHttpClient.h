#pragma once
// Test double of HttpClient: records the requested URLs and answers each with an empty 200 on the GUI thread.
#include <QList>
#include <QMutex>
#include <QUrl>

#include "platform/HttpClient.h"

class FakeHttpClient : public HttpClient {
public:
  void get(const QUrl &url, Done done = {}) override;
  QList<QUrl> requests() const;

private:
  mutable QMutex mutex_;
  QList<QUrl> requests_;
};
