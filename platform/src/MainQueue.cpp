#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace MainQueue {

void post(std::function<void()> fn) {
  if (!fn) return;
  QCoreApplication *app = QCoreApplication::instance();
  if (!app) return;
  // Queued on the application object: it lives on the GUI thread for the
  // process' whole life, so the call runs there after the current event.
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void run(std::function<void()> fn) {
  if (!fn) return;
  if (isMainThread())
    fn();
  else
    post(std::move(fn));
}

bool isMainThread() {
  QCoreApplication *app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace MainQueue

namespace GlobalQueue {

void post(std::function<void()> fn) {
  if (!fn) return;
  QThreadPool::globalInstance()->start([fn = std::move(fn)] {
    fn();
  });
}

}  // namespace GlobalQueue
