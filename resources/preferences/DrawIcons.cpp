// The preferences' sidebar and button icons.
#include <QPainterPath>

#include "resources/tools/IconCanvas.h"

namespace IconCanvas {
namespace {

const QColor kDarkGrey(0x60, 0x60, 0x60), kAmber(0xe0, 0x9a, 0x20);

void gear(QPainter &p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kDarkGrey);
  for (int i = 0; i < 8; ++i) {
    // Each tooth is drawn around the icon's centre, turned by a further 45 degrees. Without the
    // save and restore, the shifts and turns would add up from tooth to tooth.
    p.save();
    p.translate(8, 8);
    p.rotate(i * 45);
    p.drawRect(QRectF(-1.3, -7.2, 2.6, 3.5));
    p.restore();
  }
  // The teeth reach from 3.7 to 7.2 units off the centre. The disc of radius 5.2 covers their
  // inner ends, so about 2 units of each stick out.
  p.drawEllipse(QPointF(8, 8), 5.2, 5.2);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
}
void globe(QPainter &p) {
  p.setPen(pen(kBlue, 1.3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
  // The inner ellipse has the circle's full height but less than half its width, which makes it
  // look like a meridian.
  p.drawEllipse(QPointF(8, 8), 3, 6.5);
  p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
  p.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
}
void phone(QPainter &p) {
  QPainterPath handset;
  handset.moveTo(3, 5);
  handset.cubicTo(3, 2, 13, 2, 13, 5);
  handset.lineTo(11, 7);
  handset.lineTo(9.5, 5.5);
  handset.lineTo(6.5, 5.5);
  handset.lineTo(5, 7);
  handset.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(kDarkGrey);
  p.drawPath(handset);
  p.drawRoundedRect(QRectF(3.5, 8, 9, 6), 1.5, 1.5);
  p.setBrush(Qt::white);
  // The keys are centred at x = 5.7, 8 and 10.3 and at y = 9.8 and 12.2, all inside the body drawn
  // before them.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) p.drawEllipse(QPointF(5.7 + c * 2.3, 9.8 + r * 2.4), 0.7, 0.7);
}
void window(QPainter &p) {
  p.setPen(pen(kDarkGrey, 1.2));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.2, 1.2);
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  // The bar starts 0.6 units inside the frame, half the width of its 1.2 outline, so it touches
  // the outline's inner edge without covering it.
  p.drawRect(QRectF(2.1, 3.1, 11.8, 2.4));
}
void bell(QPainter &p) {
  QPainterPath b;
  b.moveTo(3, 12);
  b.lineTo(13, 12);
  b.cubicTo(11.5, 10.5, 12.5, 3, 8, 3);
  // The last curve ends at the starting point (3, 12), so the outline is closed without
  // closeSubpath.
  b.cubicTo(3.5, 3, 4.5, 10.5, 3, 12);
  p.setPen(Qt::NoPen);
  p.setBrush(kAmber);
  p.drawPath(b);
  p.drawEllipse(QPointF(8, 13.3), 1.5, 1.5);
  p.drawEllipse(QPointF(8, 2.6), 1, 1);
}
void bolt(QPainter &p) {
  QPainterPath b;
  b.moveTo(9.5, 1);
  b.lineTo(3.5, 9);
  b.lineTo(7.5, 9);
  b.lineTo(6, 15);
  b.lineTo(12.5, 6.5);
  b.lineTo(8.5, 6.5);
  b.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(kAmber);
  p.drawPath(b);
}
void links(QPainter &p) {
  p.setPen(pen(kBlue, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(1.5, 5.5, 8, 5), 2.5, 2.5);
  p.setPen(pen(kGreen, 1.8));
  // The green ring is painted second and overlaps the blue one between x = 6.5 and 9.5, which
  // makes them look linked.
  p.drawRoundedRect(QRectF(6.5, 5.5, 8, 5), 2.5, 2.5);
}
void info(QPainter &p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawEllipse(QPointF(8, 8), 7, 7);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(8, 4.6), 1.2, 1.2);
  p.drawRoundedRect(QRectF(6.9, 6.8, 2.2, 6), 0.6, 0.6);
}
void stack(QPainter &p) {
  p.setPen(pen(kDarkGrey, 1.0));
  // Counting down paints the lowest sheet first, so each higher one covers part of the sheet
  // below. The tops lie at y = 8.4, 5.2 and 2, and only the uppermost sheet is blue.
  for (int i = 2; i >= 0; --i) {
    p.setBrush(i == 0 ? kBlue : QColor(0xc8, 0xd8, 0xf0));
    QPolygonF d;
    d << QPointF(8, 2 + i * 3.2) << QPointF(14.5, 5.2 + i * 3.2) << QPointF(8, 8.4 + i * 3.2) << QPointF(1.5, 5.2 + i * 3.2);
    p.drawPolygon(d);
  }
}
void lines(QPainter &p) {
  p.setPen(pen(kDarkGrey, 1.1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(2.5, 1.5, 11, 13), 1, 1);
  p.setPen(pen(kBlue, 1.3));
  // The lines stand at y = 4.5, 7.1, 9.7 and 12.3; the last stops at x = 8.5, like the end of a
  // paragraph.
  for (int i = 0; i < 4; ++i) p.drawLine(QPointF(4.5, 4.5 + i * 2.6), QPointF(i == 3 ? 8.5 : 11.5, 4.5 + i * 2.6));
}
void play(QPainter &p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kGreen);
  QPolygonF t;
  t << QPointF(4, 2.5) << QPointF(13.5, 8) << QPointF(4, 13.5);
  p.drawPolygon(t);
}
void pencil(QPainter &p) {
  p.save();
  p.translate(8, 8);
  // The pencil is described upright with its tip down, and the turn swings the tip to the lower
  // left: (0, 6.5) lands at about (3.4, 12.6).
  p.rotate(45);
  p.setPen(Qt::NoPen);
  p.setBrush(kAmber);
  p.drawRect(QRectF(-1.8, -6.5, 3.6, 9.5));
  p.setBrush(kDarkGrey);
  QPolygonF tip;
  // The tip's upper edge at y = 3 is where the shaft ends (-6.5 + 9.5), so a change of the shaft's
  // length must move it too.
  tip << QPointF(-1.8, 3) << QPointF(1.8, 3) << QPointF(0, 6.5);
  p.drawPolygon(tip);
  p.restore();
}
void cross(QPainter &p) {
  p.setPen(pen(kRed, 2.6));
  p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
  p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

}  // namespace

void drawPreferencesIcons(const QString &dir) {
  // The painting functions are passed as they are. They all draw on the same 16-unit grid, so the
  // 24-pixel icons need no coordinates of their own.
  draw(dir, QStringLiteral("General24"), 24, gear);
  draw(dir, QStringLiteral("Language"), 16, globe);
  draw(dir, QStringLiteral("DeviceDE16"), 16, phone);
  draw(dir, QStringLiteral("Interface16"), 16, window);
  draw(dir, QStringLiteral("Events24"), 24, bell);
  draw(dir, QStringLiteral("CustomEvent16"), 16, bolt);
  draw(dir, QStringLiteral("Integration24"), 24, links);
  draw(dir, QStringLiteral("About24"), 24, info);
  draw(dir, QStringLiteral("Versions16"), 16, stack);
  draw(dir, QStringLiteral("Log16"), 16, lines);
  draw(dir, QStringLiteral("Play16"), 16, play);
  draw(dir, QStringLiteral("Edit16"), 16, pencil);
  draw(dir, QStringLiteral("Delete16"), 16, cross);
}

}  // namespace IconCanvas
