/*
 * Lays out preview slots column by column from the lower right, then turns them into window
 * positions by flipping the y axis.
 */
#include "calls/PreviewStacking.h"

namespace PreviewStacking {

QList<QPoint> SlotsFromBottom(const std::optional<QRect> &area, int count) {
  const int width = area ? area->width() : 0;
  const int height = area ? area->height() : 0;
  int x = width - kRightInset;
  const int limit = height - kTopReserve;
  int y = kBottom;
  QList<QPoint> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    out.append(QPoint(x, y));
    const int next = y + kStep;
    // In an area of 1440 × 900 the limit is 775: y runs from 90 to 715 in six slots, and as 840 is
    // past it, the seventh stands at x 835, y 90.
    if (next >= limit) {
      y = kBottom;
      x -= kColumnStep;
    } else {
      y = next;
    }
  }
  return out;
}

QList<QPoint> WindowPositions(const std::optional<QRect> &area, int count, int windowHeight) {
  const QRect r = area.value_or(QRect(0, 0, 0, 0));
  QList<QPoint> out;
  // Slot y 90 in an area with top 25 and height 875 puts a window 120 high at y 690.
  for (const QPoint &slot : SlotsFromBottom(area, count))
    out.append(QPoint(r.left() + slot.x(), r.top() + r.height() - slot.y() - windowHeight));
  return out;
}

}  // namespace PreviewStacking
