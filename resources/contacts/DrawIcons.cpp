// The contacts windows' icons (address book, call history and details).
#include <QPainterPath>

#include "resources/tools/IconCanvas.h"

namespace IconCanvas {
namespace {

// Fills one closed outline on a 16-unit grid. It sets its own pen and brush, so a caller such as
// DeviceDE16 can use it after drawing with others.
void handset(QPainter &p, const QColor &c) {
  QPainterPath path;
  path.moveTo(3, 2.5);
  path.cubicTo(1.5, 4, 2, 8, 6, 11);
  path.cubicTo(9, 13.5, 12, 14.5, 13.5, 13);
  path.lineTo(11.5, 10.5);
  path.lineTo(9.5, 11.5);
  path.cubicTo(8, 10.5, 5.5, 8, 4.5, 6.5);
  path.lineTo(5.5, 4.5);
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPath(path);
}

void arrowTo(QPainter &p, QPointF from, QPointF to, const QColor &c) {
  p.setPen(pen(c, 1.8));
  p.drawLine(from, to);
  // The line runs backwards, from the tip to the tail. setLength and setAngle keep a line's first
  // point, so both barbs stay attached to the tip.
  const QLineF l(to, from);
  QLineF a = l, b = l;
  a.setLength(4.5);
  b.setLength(4.5);
  // The barbs open 35 degrees to either side of the shaft. For {3, 13} to {12, 4} the backward
  // line has an angle of 225, which gives barbs at 260 and 190.
  a.setAngle(l.angle() + 35);
  b.setAngle(l.angle() - 35);
  p.drawLine(a);
  p.drawLine(b);
}

void clock(QPainter &p, const QColor &c) {
  p.setPen(pen(c));
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(8, 8), 6.2, 6.2);
  // The long hand points straight up and the shorter one to the lower right, so the clock shows
  // about four.
  p.drawLine(QPointF(8, 8), QPointF(8, 4.2));
  p.drawLine(QPointF(8, 8), QPointF(10.8, 9.6));
}

}  // namespace

void drawContactsIcons(const QString &dir) {
  draw(dir, "Dial16", 16, [](QPainter &p) { handset(p, kGreen); });
  draw(dir, "DirectionMissed", 16, [](QPainter &p) {
    arrowTo(p, {3, 13}, {12, 4}, kRed);
  });
  draw(dir, "DirectionNoAns", 16, [](QPainter &p) {
    arrowTo(p, {4, 12}, {13, 3}, kOrange);
  });
  draw(dir, "Locate16", 16, [](QPainter &p) {
    QPainterPath pin;
    pin.moveTo(8, 15);
    pin.cubicTo(4, 10, 3, 8, 3, 6);
    // The arc starts at 180 degrees, the point (3, 6) where the curve ended, so no joining line
    // appears. The negative sweep runs clockwise over the top to (13, 6).
    pin.arcTo(QRectF(3, 1, 10, 10), 180, -180);
    pin.cubicTo(13, 8, 12, 10, 8, 15);
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawPath(pin);
    // The hole is a white disc painted over the pin, so it has to come after it.
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 6), 2, 2);
  });
  draw(dir, "Web16", 16, [](QPainter &p) {
    p.setPen(pen(kBlue, 1.3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 8), 6.2, 6.2);
    // This ellipse is as tall as the circle, 12.4 units, and so meets it at the top and bottom
    // like a meridian.
    p.drawEllipse(QRectF(5.2, 1.8, 5.6, 12.4));
    p.drawLine(QPointF(1.8, 8), QPointF(14.2, 8));
    // At this height the circle reaches from about 2.9 to 13.1, so a line from 3 to 13 ends just
    // inside it.
    p.drawLine(QPointF(3, 4.5), QPointF(13, 4.5));
    p.drawLine(QPointF(3, 11.5), QPointF(13, 11.5));
  });
  draw(dir, "Email16", 16, [](QPainter &p) {
    p.setPen(pen(kBlue, 1.3));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.2, 1.2);
    p.drawPolyline(QPolygonF{{1.8, 4}, {8, 9}, {14.2, 4}});
  });
  // The coordinates stay within 16 units although the icon is 32 pixels: the size does not change
  // the drawing grid.
  draw(dir, "Search32", 32, [](QPainter &p) {
    p.setPen(pen(kGrey, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(6.5, 6.5), 4.3, 4.3);
    p.setPen(pen(kGrey, 2.6));
    p.drawLine(QPointF(9.8, 9.8), QPointF(14, 14));
  });
  for (const bool open : {true, false})
    draw(dir, open ? "PanelOpen" : "PanelClose", 16, [open](QPainter &p) {
      p.setPen(Qt::NoPen);
      p.setBrush(kGrey);
      // Both triangles are built and one is chosen: PanelOpen points down, PanelClose up.
      const QPolygonF down{{3.5, 5.5}, {12.5, 5.5}, {8, 11}}, up{{3.5, 10.5}, {12.5, 10.5}, {8, 5}};
      p.drawPolygon(open ? down : up);
    });
  draw(dir, "Duration16", 16, [](QPainter &p) { clock(p, kGrey); });
  draw(dir, "DateTime16", 16, [](QPainter &p) {
    p.setPen(pen(kBlue, 1.2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2, 3, 12, 11));
    p.setBrush(kBlue);
    p.drawRect(QRectF(2, 3, 12, 3));
    p.setPen(Qt::NoPen);
    // Six day marks in two rows, with left edges at x = 4, 7 and 10 and top edges at y = 8 and 11,
    // below the blue header strip.
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) p.drawRect(QRectF(4 + c * 3, 8 + r * 3, 1.8, 1.8));
  });
  draw(dir, "User16", 16, [](QPainter &p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QPointF(8, 5), 3, 3);
    // Qt counts these angles in sixteenths of a degree, so 180 * 16 is half a turn. Only the upper
    // half of the ellipse is filled, from y = 9 to 14, as shoulders.
    p.drawChord(QRectF(2.5, 9, 11, 10), 0, 180 * 16);
  });
  draw(dir, "DeviceDE16", 16, [](QPainter &p) {
    p.setPen(pen(kGrey, 1.2));
    p.setBrush(QColor(0xee, 0xee, 0xee));
    p.drawRoundedRect(QRectF(2, 5, 12, 9), 1.5, 1.5);
    handset(p, kGrey);
  });
  draw(dir, "DeviceDT16", 16, [](QPainter &p) {
    p.setPen(pen(kGrey, 1.4));
    // The tracks lie at y = 4, 8 and 12; the knobs below repeat these heights and must move with
    // them.
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(2, 4 + i * 4), QPointF(14, 4 + i * 4));
    p.setBrush(kGrey);
    p.drawEllipse(QPointF(5, 4), 1.3, 1.3);
    p.drawEllipse(QPointF(11, 8), 1.3, 1.3);
    p.drawEllipse(QPointF(7, 12), 1.3, 1.3);
  });
}

}  // namespace IconCanvas
