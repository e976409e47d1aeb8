/*
 * An icon engine that draws its pixmap directly when the target has exactly its size in device
 * pixels, and hands other paints to a plain QIcon made from the same pixmap.
 */
#include "presence/PresenceStateIcon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>

namespace {

class StateIconEngine : public QIconEngine {
public:
  explicit StateIconEngine(const QPixmap &pixmap) : pixmap_(pixmap), plain_(pixmap) {}
  void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override {
    const QPaintDevice *device = painter->device();
    const qreal ratio = device ? device->devicePixelRatioF() : qApp->devicePixelRatio();
    // The rect is in logical units and the pixmap in device pixels: at ratio 2 a 16x16 rect
    // matches a 32x32 pixmap.
    if (mode == QIcon::Normal && QSizeF(rect.size()) * ratio == QSizeF(pixmap_.size())) {
      painter->drawPixmap(rect, pixmap_);
      return;
    }
    plain_.paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
    if (mode != QIcon::Normal) return plain_.actualSize(size, mode, state);
    QSize actual = pixmap_.size();
    // Only ever shrinks, keeping the proportions: a 32x16 pixmap asked for at 16x16 answers 16x8,
    // at 64x64 still 32x16.
    if (actual.width() > size.width() || actual.height() > size.height()) actual.scale(size, Qt::KeepAspectRatio);
    return actual;
  }
  QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
    return plain_.pixmap(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return plain_.availableSizes(mode, state);
  }
  bool isNull() override { return pixmap_.isNull(); }
  QIconEngine *clone() const override { return new StateIconEngine(*this); }
  QString key() const override { return QStringLiteral("StateIconEngine"); }

private:
  QPixmap pixmap_;
  QIcon plain_;
};

}  // namespace

namespace PresenceStateIcon {

// The QIcon takes ownership of the engine and deletes it.
QIcon FromPixmap(const QPixmap &pixmap) { return QIcon(new StateIconEngine(pixmap)); }

}  // namespace PresenceStateIcon
