// The presence window's icons.
#include <QPainterPath>

#include "resources/tools/IconCanvas.h"

namespace IconCanvas {
namespace {

// The shaft is stroked without a brush, since filling an open curve would close it from its end
// back to its start. It runs to x = 10, past the head's base at x = 9, so no gap shows between the
// two.
void arrow(QPainter &p, const QColor &c) {
  QPainterPath path;
  path.moveTo(2, 11);
  path.cubicTo(2, 6, 5, 5, 10, 5);
  p.setPen(QPen(c, 2.0, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  QPainterPath head;
  head.moveTo(9, 1.5);
  head.lineTo(14.5, 5);
  head.lineTo(9, 8.5);
  head.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPath(head);
}

// Draws a figure 10 s wide and 11 s high whose top left corner is (x, y). The shoulder curve
// starts and ends at 11 s with its control points at 5 s, so it peaks at 0.25 * 11 + 0.75 * 5 =
// 6.5 s, clear of the head that ends at 4 s.
void person(QPainter &p, const QColor &c, double x, double y, double s) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(x + 3 * s, y, 4 * s, 4 * s));
  QPainterPath body;
  body.moveTo(x, y + 11 * s);
  body.cubicTo(x, y + 5 * s, x + 10 * s, y + 5 * s, x + 10 * s, y + 11 * s);
  body.closeSubpath();
  p.drawPath(body);
}

// Covers the lower right corner, from 8.5 to 15.5 around (12, 12). It has to be painted after the
// figure, which reaches into that area.
void badge(QPainter &p, const QColor &c, bool plus) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
  p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(10.3, 12), QPointF(13.7, 12));
  if (plus) p.drawLine(QPointF(12, 10.3), QPointF(12, 13.7));
}

}  // namespace

void drawPresenceIcons(const QString &dir) {
  draw(dir, QStringLiteral("ForwardAll16"), 16, [](QPainter &p) { arrow(p, kBlue); });
  draw(dir, QStringLiteral("ForwardNone16"), 16, [](QPainter &p) {
    arrow(p, QColor(0xb0, 0xb0, 0xb0));
  });
  // The grid stays at 16 units for this 32-pixel icon, so the margin of one unit is two pixels.
  draw(dir, QStringLiteral("dnd32"), 32, [](QPainter &p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(3.5, 6.8, 9, 2.4), 1, 1);
  });
  draw(dir, QStringLiteral("PeerAdd16"), 16, [](QPainter &p) {
    person(p, kGrey, 0.5, 1, 1.0);
    badge(p, kGreen, true);
  });
  draw(dir, QStringLiteral("PeerRemove16"), 16, [](QPainter &p) {
    person(p, kGrey, 0.5, 1, 1.0);
    badge(p, kRed, false);
  });
  draw(dir, QStringLiteral("Add32"), 32, [](QPainter &p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
    p.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
  });
  // The view button: a list beside a person, 32 x 16.
  draw(dir, QStringLiteral("Presence1632"), QSize(32, 16), 32, [](QPainter &p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kGrey);
    // The rows stand 4.5 units apart: the bullets start at 2.5, 7 and 11.5, and the last ends at
    // 14.
    for (int i = 0; i < 3; ++i) {
      p.drawEllipse(QRectF(1, 2.5 + i * 4.5, 2.5, 2.5));
      p.drawRoundedRect(QRectF(5, 3 + i * 4.5, 9, 1.6), 0.8, 0.8);
    }
    person(p, kBlue, 17, 2, 1.0);
    QPainterPath caret;
    caret.moveTo(28, 7);
    caret.lineTo(32, 7);
    caret.lineTo(30, 10);
    caret.closeSubpath();
    // person() left its own blue brush in the painter, so the grey is set again; its missing pen
    // still holds.
    p.setBrush(kGrey);
    p.drawPath(caret);
  });
}

}  // namespace IconCanvas
