/*
 * Turns a paint function into a PNG file: it paints on an enlarged transparent image, shrinks that
 * smoothly and saves it.
 */
#include "resources/tools/IconCanvas.h"

#include <QImage>

namespace IconCanvas {

QPen pen(const QColor &colour, double width) { return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

void draw(const QString &dir, const QString &name, QSize size, double grid,
          const std::function<void(QPainter &)> &paint) {
  QImage big(size * 4, QImage::Format_ARGB32_Premultiplied);
  big.fill(Qt::transparent);
  QPainter p(&big);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // The width sets the scale for both axes: 32 x 16 on a 32-unit grid gives 32 * 4 / 32 = 4.
  const double scale = size.width() * 4 / grid;
  p.scale(scale, scale);
  paint(p);
  p.end();
  big.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace IconCanvas
