#pragma once
// Dispatch onto the GUI thread and onto a background pool. Callbacks of the
// telephony session arrive on its own thread; every window change goes
// through MainQueue::post.
#include <functional>

namespace MainQueue {
// Runs fn on the GUI thread's event loop, after the current event; safe
// from any thread. Without a QCoreApplication the call is dropped.
void post(std::function<void()> fn);
// Runs fn now when already on the GUI thread, else posts it.
void run(std::function<void()> fn);
bool isMainThread();
}  // namespace MainQueue

namespace GlobalQueue {
// Runs fn on the shared background thread pool.
void post(std::function<void()> fn);
}  // namespace GlobalQueue
