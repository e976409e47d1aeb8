#pragma once
// The application's in-memory log as a test reads it: each line
// "source: text", in order, from any thread. Register it with
// BackgroundHandler::SharedHandler()->AddQVAppDelegate(&recorder).
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <utility>

#include "ZEZeda/Delegates.h"

class LogRecorder : public AppDelegateRelay {
public:
  void AddItemToLog(const QString &source, const QString &text) override {
    QMutexLocker lock(&mutex_);
    lines_ << source + QStringLiteral(": ") + text;
  }
  QStringList all() {
    QMutexLocker lock(&mutex_);
    return lines_;
  }
  // The lines so far, which are then forgotten.
  QStringList take() {
    QMutexLocker lock(&mutex_);
    return std::exchange(lines_, {});
  }

private:
  QMutex mutex_;
  QStringList lines_;
};
