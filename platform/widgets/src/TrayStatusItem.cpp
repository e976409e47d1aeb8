/*
 * Shows the status item as a QSystemTrayIcon. Setters pass straight to the tray icon, while its
 * activations run through the click filter and come out as StatusItem's signals. The tray icon is
 * a child of this object, so Qt deletes it.
 */
#include "platform/TrayStatusItem.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "platform/Clock.h"

void TrayStatusItem::installAsDefault() {
  // Registers a factory only; no tray icon is built until the lambda is called, and the parent it
  // receives then owns the item.
  StatusItem::setMaker([](QObject *parent) -> StatusItem * { return new TrayStatusItem(parent); });
}

TrayStatusItem::TrayStatusItem(QObject *parent)
    : StatusItem(parent), tray_(new QSystemTrayIcon(this)), filter_(QApplication::doubleClickInterval()) {
  connect(tray_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
}

TrayStatusItem::~TrayStatusItem() = default;

void TrayStatusItem::setImage(const QImage &image) {
  // The original is kept unscaled, so image() returns what was set, not the tray's smaller copies.
  image_ = image;
  QIcon icon;
  // A null image leaves the icon empty, which clears the one shown before.
  if (!image.isNull()) {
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
  // Other reasons, such as the context menu request, emit nothing.
  default: return;
  }
  filter_.setInterval(QApplication::doubleClickInterval());
  emitGestures(filter_.handle(activation, Clock::shared().monotonicMs()));
}
