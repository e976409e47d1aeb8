#include "browser/QVWebSockets.h"

#include <mutex>

#include "ZEZeda/BackgroundHandler.h"

QVWebSockets *QVWebSockets::SharedHandler() {
  static std::once_flag once;
  static QVWebSockets *server = nullptr;
  std::call_once(once, [] { server = new QVWebSockets(); });
  return server;
}

QVWebSockets::QVWebSockets() { BackgroundHandler::SharedHandler()->AddServerMonitorDelegate(this); }

void QVWebSockets::ServerState(const QString &state) {
  QMutexLocker lock(&mutex_);
  state_ = state;
}

QString QVWebSockets::LastServerState() const {
  QMutexLocker lock(&mutex_);
  return state_;
}
