#pragma once
// Where the previews stand: slots of 125 points from the lower right corner
// of the screen's available area upwards, 90 points above its bottom edge,
// 300 points from its right edge; a column is full when the next slot would
// reach within 125 points of the top, and the next column opens 305 points
// further left. Positions are Qt's (top-left origin, a window's position is
// its top-left corner).
#include <QList>
#include <QPoint>
#include <QRect>
#include <optional>

namespace PreviewStacking {

constexpr int kRightInset = 300;
constexpr int kBottom = 90;
constexpr int kStep = 125;
constexpr int kTopReserve = 125;
constexpr int kColumnStep = 305;

// The lower-left corners (x, y upwards from the area's bottom edge) of
// count slots, in the order the previews take them. Without a screen the
// area counts as 0 × 0.
QList<QPoint> SlotsFromBottom(const std::optional<QRect> &area, int count);

// The same slots as top-left window positions in the area's coordinates,
// for windows windowHeight high.
QList<QPoint> WindowPositions(const std::optional<QRect> &area, int count, int windowHeight);

}  // namespace PreviewStacking
