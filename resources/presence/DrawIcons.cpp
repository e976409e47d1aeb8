// Draws the presence window's icons into icons/ (run once by hand when an
// icon changes; the PNGs are what the build uses):
//   g++ -std=c++20 -fPIC DrawIcons.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw-icons
//   QT_QPA_PLATFORM=offscreen /tmp/draw-icons icons
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace {

void draw(const QString &dir, const QString &name, int w, int h, const std::function<void(QPainter &)> &paint) {
  // Drawn at twice the size and scaled down, for smooth edges.
  QImage big(w * 4, h * 4, QImage::Format_ARGB32_Premultiplied);
  big.fill(Qt::transparent);
  QPainter p(&big);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(4.0 * w / 16.0, 4.0 * h / 16.0);
  if (w != h) p.resetTransform(), p.scale(4.0, 4.0);
  paint(p);
  p.end();
  big.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

const QColor kBlue(0x2f, 0x6f, 0xc0), kGreen(0x3c, 0xa0, 0x4a), kRed(0xd0, 0x3b, 0x30), kGrey(0x70, 0x70, 0x70);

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

void badge(QPainter &p, const QColor &c, bool plus) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
  p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(10.3, 12), QPointF(13.7, 12));
  if (plus) p.drawLine(QPointF(12, 10.3), QPointF(12, 13.7));
}

}  // namespace

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

  draw(dir, QStringLiteral("ForwardAll16"), 16, 16, [](QPainter &p) { arrow(p, kBlue); });
  draw(dir, QStringLiteral("ForwardNone16"), 16, 16, [](QPainter &p) {
    arrow(p, QColor(0xb0, 0xb0, 0xb0));
  });
  draw(dir, QStringLiteral("dnd32"), 32, 32, [](QPainter &p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(3.5, 6.8, 9, 2.4), 1, 1);
  });
  draw(dir, QStringLiteral("PeerAdd16"), 16, 16, [](QPainter &p) {
    person(p, kGrey, 0.5, 1, 1.0);
    badge(p, kGreen, true);
  });
  draw(dir, QStringLiteral("PeerRemove16"), 16, 16, [](QPainter &p) {
    person(p, kGrey, 0.5, 1, 1.0);
    badge(p, kRed, false);
  });
  draw(dir, QStringLiteral("Add32"), 32, 32, [](QPainter &p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
    p.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
  });
  // The view button: a list beside a person, 32 x 16.
  draw(dir, QStringLiteral("Presence1632"), 32, 16, [](QPainter &p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kGrey);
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
    p.setBrush(kGrey);
    p.drawPath(caret);
  });
  return 0;
}
