#pragma once
// Dispatch onto the GUI thread and onto a background pool. Callbacks of the
// telephony session arrive on its own thread; every window change goes
// through MainQueue::post.
#include <functional>

class QObject;
class QThreadPool;

namespace MainQueue {
// Runs fn on the GUI thread's event loop, after the current event; safe
// from any thread. Without a QCoreApplication the call is dropped.
void post(std::function<void()> fn);
// Runs fn now when already on the GUI thread, else posts it.
void run(std::function<void()> fn);
bool isMainThread();
// Runs fn on context's thread's event loop, after its current event; safe
// from any thread. Dropped when context is gone before it runs. False
// when there is no context or no fn.
bool postTo(QObject *context, std::function<void()> fn);
// Runs fn on context's thread and returns when it has run: at once when
// called there, else after that thread's current event (which must not be
// waiting for the caller). False when nothing ran.
bool callOn(QObject *context, std::function<void()> fn);
}  // namespace MainQueue

namespace GlobalQueue {
// Runs fn on the shared background thread pool.
void post(std::function<void()> fn);
// Runs fn on a pool of the caller's own.
void postTo(QThreadPool *pool, std::function<void()> fn);
}  // namespace GlobalQueue
