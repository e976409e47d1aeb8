/*
 * Keeps the one process-wide status item, made on first request, and turns the host's activations
 * into gestures that are emitted as signals. The click filter remembers the times of recent
 * clicks, so that a double click counts once whether the host reports it, sends two clicks or does
 * both.
 */
#include "platform/StatusItem.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>

namespace {
QMutex sharedMutex;
QPointer<StatusItem> sharedItem;
bool sharedInstalled = false;  // a test's item, not ours to replace
std::function<StatusItem *(QObject *)> sharedMaker;  // guarded by sharedMutex
}  // namespace

StatusItem *StatusItem::shared() {
  QMutexLocker lock(&sharedMutex);
  // The maker runs with sharedMutex held, so it must not call shared(), setMaker() or setShared():
  // the mutex is not recursive.
  if (!sharedItem && !sharedInstalled && qApp && sharedMaker) sharedItem = sharedMaker(qApp);
  return sharedItem;
}

void StatusItem::setMaker(std::function<StatusItem *(QObject *parent)> maker) {
  QMutexLocker lock(&sharedMutex);
  sharedMaker = std::move(maker);
}

void StatusItem::setShared(StatusItem *item) {
  QMutexLocker lock(&sharedMutex);
  sharedItem = item;
  sharedInstalled = item != nullptr;
}

// With interval_ at 400, clicks at 1000 and 1300 give Click, then DoubleClick, and a host
// DoubleClick at 1320 gives nothing. A negative time means none is pending.
QList<StatusItemClickFilter::Gesture> StatusItemClickFilter::handle(Activation activation, qint64 nowMs) {
  switch (activation) {
  case Activation::Click:
    if (lastClick_ >= 0 && nowMs - lastClick_ <= interval_) {
      lastClick_ = -1;
      lastDoubleClick_ = nowMs;
      return {Gesture::DoubleClick};
    }
    lastClick_ = nowMs;
    return {Gesture::Click};
  case Activation::DoubleClick:
    lastClick_ = -1;
    if (lastDoubleClick_ >= 0 && nowMs - lastDoubleClick_ <= interval_) {
      // The host reported the double click that the two clicks already made.
      lastDoubleClick_ = -1;
      return {};
    }
    lastDoubleClick_ = -1;
    return {Gesture::DoubleClick};
  case Activation::MiddleClick:
    return {Gesture::MiddleClick};
  case Activation::Context:
    return {};
  }
  return {};
}

void StatusItem::emitGestures(const QList<StatusItemClickFilter::Gesture> &gestures) {
  for (auto g : gestures) {
    switch (g) {
    case StatusItemClickFilter::Gesture::Click: emit clicked(); break;
    case StatusItemClickFilter::Gesture::DoubleClick: emit doubleClicked(); break;
    case StatusItemClickFilter::Gesture::MiddleClick: emit middleClicked(); break;
    }
  }
}

