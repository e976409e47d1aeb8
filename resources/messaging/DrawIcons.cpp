// The chat and message windows' icons.
#include <QPainterPath>

#include "resources/tools/IconCanvas.h"

namespace IconCanvas {
namespace {

const QColor kDark(0x33, 0x33, 0x33), kPressed(0xc8, 0xdc, 0xf5);

void bubble(QPainter &p, const QRectF &r, const QColor &fill, bool tailLeft) {
  QPainterPath path;
  path.addRoundedRect(r, 2.2, 2.2);
  QPainterPath tail;
  // The tail's base starts 2.5 units in from the chosen side. For the rectangle (1, 2, 10, 7) with
  // a left tail, the base runs from x = 3.5 to 6.5 and the tip is at (2, 11.8).
  const double x = tailLeft ? r.left() + 2.5 : r.right() - 2.5;
  tail.moveTo(x, r.bottom() - 0.5);
  tail.lineTo(tailLeft ? r.left() + 1 : r.right() - 1, r.bottom() + 2.8);
  tail.lineTo(tailLeft ? x + 3 : x - 3, r.bottom() - 0.5);
  tail.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  // The tail overlaps the body by half a unit. Uniting the paths fills both as one shape; as two
  // subpaths of one path, the default odd-even rule would leave the overlap empty.
  p.drawPath(path.united(tail));
}

void person(QPainter &p, QPointF head, double scale, const QColor &c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(head, 2.4 * scale, 2.4 * scale);
  // The shoulders are the upper half of an ellipse and grow with the head. With the head at (6, 6)
  // and scale 1.05 they reach from y = 9.15 down to a flat edge at 13.35.
  p.drawChord(QRectF(head.x() - 4.3 * scale, head.y() + 3 * scale, 8.6 * scale, 8 * scale), 0, 180 * 16);
}

// A letter of the style toggles; the pressed form sits on a light square.
void letter(QPainter &p, const QString &text, bool pressed, int weight, bool italic, bool underline) {
  // The square has to be painted before the letter, which would otherwise be hidden under it.
  if (pressed) {
    p.setPen(QPen(kBlue, 0.8));
    p.setBrush(kPressed);
    p.drawRoundedRect(QRectF(0.6, 0.6, 14.8, 14.8), 2.5, 2.5);
  }
  QFont f(QStringLiteral("DejaVu Serif"));
  f.setPixelSize(12);
  f.setWeight(QFont::Weight(weight));
  f.setItalic(italic);
  p.setFont(f);
  p.setPen(pressed ? kBlue : kDark);
  // The text box ends at y = 13.5, which leaves room for the underline at 14. The box is the same
  // for both states, so a toggle's letter does not jump when pressed.
  p.drawText(QRectF(0, -0.5, 16, 14), Qt::AlignCenter, text);
  if (underline) {
    p.setPen(pen(pressed ? kBlue : kDark, 1.2));
    p.drawLine(QPointF(4.5, 14), QPointF(11.5, 14));
  }
}

void replyArrow(QPainter &p, const QColor &circle) {
  p.setPen(Qt::NoPen);
  p.setBrush(circle);
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  QPainterPath arrow;
  arrow.moveTo(11.5, 11.5);
  arrow.cubicTo(11.5, 7.5, 9.5, 6.5, 6.5, 6.5);
  p.setPen(pen(Qt::white, 1.6));
  // The shaft is an open curve. With the circle's brush still set, drawPath would also fill the
  // area between its ends.
  p.setBrush(Qt::NoBrush);
  p.drawPath(arrow);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // The head's base at x = 7 overlaps the shaft's end at 6.5, so no gap shows between them.
  p.drawPolygon(QPolygonF{{3.5, 6.5}, {7, 3.5}, {7, 9.5}});
}

}  // namespace

void drawMessagingIcons(const QString &dir) {
  draw(dir, "Messages32", 32, [](QPainter &p) {
    // The order gives the depth: the grey bubble comes second and covers part of the blue one.
    bubble(p, QRectF(1, 2, 10, 7), kLightBlue, true);
    bubble(p, QRectF(5, 7, 10, 6.5), QColor(0x9a, 0xa5, 0xb1), false);
    p.setPen(pen(Qt::white, 0.9));
    // The three dots sit at x = 8, 10.2 and 12.4, near the middle of the grey bubble; the pen's
    // width sets their size.
    for (int i = 0; i < 3; ++i) p.drawPoint(QPointF(8 + i * 2.2, 10.3));
  });
  draw(dir, "Participants32", 32, [](QPainter &p) {
    // The smaller grey person is painted first and so stands behind the blue one.
    person(p, {10.5, 4.5}, 0.95, QColor(0x9a, 0xa5, 0xb1));
    person(p, {6, 6}, 1.05, kLightBlue);
  });
  draw(dir, "Chat-SendMessage", 32, [](QPainter &p) {
    QPainterPath plane;
    plane.moveTo(1.5, 7.5);
    plane.lineTo(14.5, 2);
    plane.lineTo(10, 14);
    plane.lineTo(7.5, 9);
    plane.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kLightBlue);
    p.drawPath(plane);
    p.setPen(pen(Qt::white, 0.9));
    p.drawLine(QPointF(7.5, 9), QPointF(14.2, 2.3));
  });
  for (const bool pressed : {false, true}) {
    // Each toggle gets two icons from the same letter routine, for example FontBold16 and
    // FontBold16_selected.
    const QString suffix = pressed ? QStringLiteral("_selected") : QString();
    draw(dir, "FontBold16" + suffix, 16, [pressed](QPainter &p) { letter(p, "B", pressed, QFont::Black, false, false); });
    draw(dir, "FontItalic16" + suffix, 16, [pressed](QPainter &p) { letter(p, "I", pressed, QFont::Normal, true, false); });
    draw(dir, "FontUnderline16" + suffix, 16,
         [pressed](QPainter &p) { letter(p, "U", pressed, QFont::Normal, false, true); });
  }
  draw(dir, "RedCross16", 16, [](QPainter &p) {
    p.setPen(pen(kRed, 2.6));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
  });
  for (const bool right : {true, false})
    draw(dir, right ? "PageRight" : "PageLeft", 16, [right](QPainter &p) {
      p.setPen(pen(kGrey, 2.2));
      p.setBrush(Qt::NoBrush);
      // The two chevrons mirror each other about x = 8: 6 becomes 10, and 10.5 becomes 5.5. A
      // change to one needs the same change to the other.
      const QPolygonF next{{6, 3.5}, {10.5, 8}, {6, 12.5}}, prev{{10, 3.5}, {5.5, 8}, {10, 12.5}};
      p.drawPolyline(right ? next : prev);
    });
  draw(dir, "message16", 16, [](QPainter &p) {
    p.setPen(pen(kBlue, 1.2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.2, 1.2);
    p.drawPolyline(QPolygonF{{1.8, 4}, {8, 9}, {14.2, 4}});
  });
  // The hover form differs only in the circle's colour, so the arrow stays in place under the
  // pointer.
  draw(dir, "ChatAction-Reply", 22, [](QPainter &p) { replyArrow(p, kLightBlue); });
  draw(dir, "ChatAction-Reply-Hover", 22, [](QPainter &p) { replyArrow(p, kBlue); });
}

}  // namespace IconCanvas
