#include "platform/MainQueue.h"

#include "platform/HandOff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <memory>

namespace {

#if defined(ORVALLE_TSAN)
// A call that the tool sees handed to the thread that runs it. Its key is
// its own address: the post releases it once the call has reached the
// object Qt keeps until delivery (each move or copy releases at its new
// place), and the call acquires it before it reads anything of itself.
// Nothing the poster writes after the post is ordered before the call.
class HandedOff {
public:
  explicit HandedOff(std::function<void()> fn) : fn_(std::move(fn)) { handOffRelease(this); }
  HandedOff(HandedOff &&other) noexcept : fn_(std::move(other.fn_)) { handOffRelease(this); }
  HandedOff(const HandedOff &other) : fn_(other.fn_) { handOffRelease(this); }
  HandedOff &operator=(const HandedOff &) = delete;
  HandedOff &operator=(HandedOff &&) = delete;
  // A call dropped undelivered (its object gone) ends on another thread.
  ~HandedOff() { handOffAcquire(this); }
  void operator()() {
    handOffAcquire(this);
    fn_();
  }

private:
  std::function<void()> fn_;
};
#else
using HandedOff = std::function<void()>;
#endif

}  // namespace

namespace MainQueue {

void post(std::function<void()> fn) {
  QCoreApplication *app = QCoreApplication::instance();
  // Queued on the application object: it lives on the GUI thread for the
  // process' whole life, so the call runs there after the current event.
  if (app) postTo(app, std::move(fn));
}

bool postTo(QObject *context, std::function<void()> fn) {
  if (!fn || !context) return false;
  return QMetaObject::invokeMethod(context, HandedOff(std::move(fn)), Qt::QueuedConnection);
}

bool callOn(QObject *context, std::function<void()> fn) {
  if (!fn || !context) return false;
  if (QThread::currentThread() == context->thread()) {
    fn();
    return true;
  }
  // Qt wakes the caller through a semaphore of its own: the way back is
  // told to the tool as well (its key is the flag), so that the caller
  // sees what fn did.
  auto ran = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(context, HandedOff([&fn, ran] {
                              fn();
                              *ran = true;
                              handOffRelease(ran.get());
                            }),
                            Qt::BlockingQueuedConnection);
  handOffAcquire(ran.get());
  return *ran;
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

void post(std::function<void()> fn) { postTo(QThreadPool::globalInstance(), std::move(fn)); }

void postTo(QThreadPool *pool, std::function<void()> fn) {
  if (!fn || !pool) return;
  // The pool takes its next task under a lock inside Qt Core.
  pool->start(std::function<void()>(HandedOff(std::move(fn))));
}

}  // namespace GlobalQueue
