/*
 * Keeps the process-wide status item and turns tray activations into click signals. An
 * activation's reason is mapped in activated(), the click filter decides from the current time
 * what it means, and emitGestures() emits the matching signals. The shared pointer and its flag
 * change together under one mutex.
 */
#include "platform/StatusItem.h"

#include <QApplication>
#include <QIcon>
#include <QMutex>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#include "platform/Clock.h"

namespace {
QMutex sharedMutex;
// Becomes null by itself when the item is deleted, for instance along with its parent qApp, so
// shared() does not return a dangling pointer.
QPointer<StatusItem> sharedItem;
bool sharedInstalled = false;  // a test's item, not ours to replace
}  // namespace

StatusItem *StatusItem::shared() {
  QMutexLocker lock(&sharedMutex);
  // With the flag set, a deleted installed item gives nullptr here instead of a new tray icon.
  // Without an application object nothing is created either.
  if (!sharedItem && !sharedInstalled && qApp)
    sharedItem = new TrayStatusItem(qApp);
  return sharedItem;
}

void StatusItem::setShared(StatusItem *item) {
  QMutexLocker lock(&sharedMutex);
  sharedItem = item;
  sharedInstalled = item != nullptr;
}

QList<StatusItemClickFilter::Gesture> StatusItemClickFilter::handle(Activation activation, qint64 nowMs) {
  switch (activation) {
  case Activation::Click:
    // With an interval of 400, clicks at 1000 and 1300 give Click, then DoubleClick. Clearing
    // lastClick_ makes a third click at 1500 a plain Click again, not a second double click.
    if (lastClick_ >= 0 && nowMs - lastClick_ <= interval_) {
      lastClick_ = -1;
      lastDoubleClick_ = nowMs;
      return {Gesture::DoubleClick};
    }
    lastClick_ = nowMs;
    return {Gesture::Click};
  case Activation::DoubleClick:
    lastClick_ = -1;
    // Continuing that example, a host's own DoubleClick at 1310 is swallowed, as 1300 already
    // produced one. The mark is used up, so the next reported double click counts.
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

TrayStatusItem::TrayStatusItem(QObject *parent)
    : StatusItem(parent), tray_(new QSystemTrayIcon(this)), filter_(QApplication::doubleClickInterval()) {
  connect(tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
}

TrayStatusItem::~TrayStatusItem() = default;

void TrayStatusItem::setImage(const QImage &image) {
  image_ = image;
  QIcon icon;
  if (!image.isNull()) {
    // Both sizes are square, so an image of another shape is stretched. The larger one serves
    // screens with a higher pixel density.
    icon.addPixmap(QPixmap::fromImage(image.scaled(22, 22, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    icon.addPixmap(QPixmap::fromImage(image.scaled(44, 44, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  }
  tray_->setIcon(icon);
}

void TrayStatusItem::setTitle(const QString &) {}

void TrayStatusItem::setToolTip(const QString &text) { tray_->setToolTip(text); }

void TrayStatusItem::setMenu(QMenu *menu) { tray_->setContextMenu(menu); }

void TrayStatusItem::setVisible(bool visible) { tray_->setVisible(visible); }

bool TrayStatusItem::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayStatusItem::activated(int reason) {
  using A = StatusItemClickFilter::Activation;
  A activation;
  switch (reason) {
  case QSystemTrayIcon::Trigger: activation = A::Click; break;
  case QSystemTrayIcon::DoubleClick: activation = A::DoubleClick; break;
  case QSystemTrayIcon::MiddleClick: activation = A::MiddleClick; break;
  // Context and unknown reasons stop before the filter and leave a pending click as it was.
  default: return;
  }
  // Read again each time because the desktop setting can change while the program runs.
  filter_.setInterval(QApplication::doubleClickInterval());
  emitGestures(filter_.handle(activation, Clock::shared().monotonicMs()));
}
