// Draws the application shell's images: state circles and figures, the
// small marks laid over them, the clipboard image, the application icon,
// the logo and the product image. Run through resources/shell/draw-images;
// the PNG files it writes are kept in the repository.
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>

namespace {

// Set once in main before the first save(), which puts it in front of each relative path.
QString g_out;

// The fill is needed because a new QImage holds uninitialised pixels; without it, whatever the
// drawing leaves uncovered would be garbage instead of transparent.
QImage canvas(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

// Creates the folders on the way to the file, so the output folder may start out empty. A failed
// write is reported on stderr and the run goes on to the next image.
void save(const QImage &img, const QString &relative) {
  const QString path = g_out + QLatin1Char('/') + relative;
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (!img.save(path, "PNG")) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

// A glossy ball of the colour, filling most of a square of side s.
void drawBall(QPainter &p, const QRectF &r, const QColor &base) {
  // Set here because the hint belongs to the painter, and ball() and dot() pass a painter on which
  // they have not set it.
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = r.center();
  const double radius = r.width() / 2;
  // Soft shadow.
  QRadialGradient shadow(c + QPointF(0, radius * 0.06), radius * 1.02);
  // Inside 0.85 of its radius the gradient keeps its first colour, but the body covers that part;
  // only the fading rim stays visible. At the bottom the shadow reaches 0.04 + 1.02 = 1.06 radii,
  // beyond r, so callers leave a margin. In ball() the overhang is 0.06 * 0.46 = 0.028 of the
  // side, within the margin of 0.04.
  shadow.setColorAt(0.85, QColor(0, 0, 0, 70));
  shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(shadow);
  p.drawEllipse(c + QPointF(0, radius * 0.04), radius * 1.02, radius * 1.02);
  // Body.
  QRadialGradient body(c - QPointF(radius * 0.3, radius * 0.35), radius * 1.4);
  // The light centre sits up and to the left, about 0.46 radii from the middle. The far edge of
  // the body is then 0.46 + 0.94 = 1.40 radii away, so the darkest colour is reached just at the
  // lower right rim.
  body.setColorAt(0.0, base.lighter(150));
  body.setColorAt(0.55, base);
  body.setColorAt(1.0, base.darker(160));
  p.setBrush(body);
  // The outline never gets thinner than one pixel. A ball of radius 12.8, as in dot(32), would
  // otherwise get 0.5; one of radius 58.9, as in ball(128), gets about 2.4.
  p.setPen(QPen(base.darker(180), std::max(1.0, radius * 0.04)));
  p.drawEllipse(c, radius * 0.94, radius * 0.94);
  // Highlight.
  QLinearGradient shine(c.x(), c.y() - radius * 0.9, c.x(), c.y());
  shine.setColorAt(0.0, QColor(255, 255, 255, 200));
  shine.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(shine);
  // The ellipse ends 0.06 radii above the middle, where the gradient has fallen from 200 to about
  // 13, so its lower edge does not show as a line.
  p.drawEllipse(QRectF(c.x() - radius * 0.6, c.y() - radius * 0.86, radius * 1.2, radius * 0.8));
}

QImage ball(int side, const QColor &colour) {
  QImage img = canvas(side, side);
  QPainter p(&img);
  drawBall(p, QRectF(side * 0.04, side * 0.04, side * 0.92, side * 0.92), colour);
  return img;
}

// An unmonitored extension: a grey ring with a dot.
QImage bullet(int side) {
  QImage img = canvas(side, side);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Dividing by 2.0 keeps the centre exact for an odd side, where an integer division would shift
  // it by half a pixel.
  const QPointF c(side / 2.0, side / 2.0);
  p.setPen(QPen(QColor(150, 150, 150), side * 0.08));
  p.setBrush(QColor(235, 235, 235));
  // The pen lies half inside and half outside the ellipse, so the ring spans 0.36 to 0.44 of the
  // side and is not cut off at the image's edge.
  p.drawEllipse(c, side * 0.40, side * 0.40);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(120, 120, 120));
  p.drawEllipse(c, side * 0.13, side * 0.13);
  return img;
}

// A person: head and shoulders.
QImage figure(int side, const QColor &colour) {
  QImage img = canvas(side, side);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The gradient runs over the whole image, not over each shape, so the head takes the light end
  // and the shoulders the dark one.
  QLinearGradient g(0, 0, 0, side);
  g.setColorAt(0, colour.lighter(140));
  g.setColorAt(1, colour.darker(140));
  p.setBrush(g);
  p.setPen(QPen(colour.darker(190), side / 24.0));
  p.drawEllipse(QRectF(side * 0.32, side * 0.06, side * 0.36, side * 0.36));
  QPainterPath body;
  body.moveTo(side * 0.12, side * 0.95);
  // The two curves mirror each other about 0.5 and meet at (0.5, 0.46) with level control points,
  // which keeps the top smooth. At side 48 the head ends at 20.2 and the shoulders start at 22.1;
  // the outline, 2 pixels wide, fills that gap.
  body.cubicTo(side * 0.12, side * 0.55, side * 0.30, side * 0.46, side * 0.5, side * 0.46);
  body.cubicTo(side * 0.70, side * 0.46, side * 0.88, side * 0.55, side * 0.88, side * 0.95);
  body.closeSubpath();
  p.drawPath(body);
  return img;
}

// The ground for away() and busy() as well as an image of its own. Its margin of 0.1 is wider than
// the one in ball().
QImage dot(int side, const QColor &colour) {
  QImage img = canvas(side, side);
  QPainter p(&img);
  drawBall(p, QRectF(side * 0.1, side * 0.1, side * 0.8, side * 0.8), colour);
  return img;
}

// Away: a yellow disc with clock hands.
QImage away(int side) {
  QImage img = dot(side, QColor(240, 190, 30));
  QPainter p(&img);
  // dot() used a painter of its own, so the hint has to be set again for this one.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(70, 50, 0), side / 10.0, Qt::SolidLine, Qt::RoundCap));
  const QPointF c(side / 2.0, side / 2.0);
  // Image coordinates grow downwards, so subtracting points the long hand up; the short one points
  // right, as at three o'clock.
  p.drawLine(c, c - QPointF(0, side * 0.25));
  p.drawLine(c, c + QPointF(side * 0.18, 0));
  return img;
}

// Busy: a red disc with a white bar.
QImage busy(int side) {
  QImage img = dot(side, QColor(210, 40, 40));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // The bar spans 0.43 to 0.57 of the height and is thus centred on the disc; dnd() centres its
  // bar the same way, from 0.42 to 0.58.
  p.drawRoundedRect(QRectF(side * 0.25, side * 0.43, side * 0.5, side * 0.14), side * 0.05, side * 0.05);
  return img;
}

// Do not disturb: a red disc with a white bar across it, flat and bold.
QImage dnd(int side) {
  QImage img = canvas(side, side);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Half of this pen falls outside the ellipse, so the white rim starts at 0.06 - 0.03 = 0.03 of
  // the side and stays within the image.
  p.setPen(QPen(Qt::white, side * 0.06));
  p.setBrush(QColor(205, 30, 30));
  p.drawEllipse(QRectF(side * 0.06, side * 0.06, side * 0.88, side * 0.88));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(side * 0.22, side * 0.42, side * 0.56, side * 0.16));
  return img;
}

// Forward all: a blue bent arrow on a white disc.
QImage forward(int side) {
  QImage img = canvas(side, side);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(20, 80, 160), side * 0.05));
  p.setBrush(QColor(250, 250, 250));
  p.drawEllipse(QRectF(side * 0.05, side * 0.05, side * 0.9, side * 0.9));
  const QColor blue(30, 110, 210);
  QPainterPath shaft;
  shaft.moveTo(side * 0.24, side * 0.74);
  // The shaft ends at 0.60, inside the head that starts at 0.56. Its round cap reaches 0.665,
  // where the head is still wider than the shaft, so the cap stays hidden.
  shaft.cubicTo(side * 0.24, side * 0.45, side * 0.38, side * 0.40, side * 0.60, side * 0.40);
  p.setPen(QPen(blue, side * 0.13, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shaft);
  QPolygonF head;
  // The head is symmetrical about 0.40, the height at which the shaft arrives level; moving one
  // means moving the other.
  head << QPointF(side * 0.56, side * 0.22) << QPointF(side * 0.82, side * 0.40) << QPointF(side * 0.56, side * 0.58);
  p.setPen(Qt::NoPen);
  p.setBrush(blue);
  p.drawPolygon(head);
  return img;
}

// Call direction: an arrow pointing into (in) or out of (out) a corner.
QImage direction(int side, bool in) {
  QImage img = canvas(side, side);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = in ? QColor(30, 140, 60) : QColor(30, 100, 200);
  // The origin goes to the centre before the rotation, so that the arrow turns about the middle of
  // the image and can be described along the x axis.
  p.translate(side / 2.0, side / 2.0);
  // Positive angles turn clockwise on the screen. An arrow along x therefore points up and right
  // at -45 degrees, and down and left at 135.
  p.rotate(in ? 135 : -45);
  const double l = side * 0.42;
  QPainterPath arrow;
  arrow.moveTo(-l, -side * 0.09);
  arrow.lineTo(l * 0.25, -side * 0.09);
  arrow.lineTo(l * 0.25, -side * 0.26);
  arrow.lineTo(l, 0);
  arrow.lineTo(l * 0.25, side * 0.26);
  arrow.lineTo(l * 0.25, side * 0.09);
  arrow.lineTo(-l, side * 0.09);
  arrow.closeSubpath();
  // The outline is drawn over the fill and takes half its width from it. At side 16 the shaft is
  // 2.9 pixels thick and loses 0.64 on each side, which leaves about 1.6 pixels of colour.
  p.setPen(QPen(Qt::white, side * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(colour);
  p.drawPath(arrow);
  return img;
}

// A clipboard with a sheet and lines.
QImage clipboard(int side) {
  QImage img = canvas(side, side);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = side;
  p.setPen(QPen(QColor(100, 65, 30), s * 0.04));
  p.setBrush(QColor(190, 135, 75));
  p.drawRoundedRect(QRectF(s * 0.16, s * 0.12, s * 0.68, s * 0.82), s * 0.06, s * 0.06);
  p.setPen(QPen(QColor(170, 170, 170), s * 0.02));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(s * 0.24, s * 0.22, s * 0.52, s * 0.64));
  p.setPen(QPen(QColor(120, 140, 170), s * 0.04, Qt::SolidLine, Qt::RoundCap));
  // The lines lie at 0.38, 0.50, 0.62 and 0.74, inside the sheet that spans 0.22 to 0.86. A fifth
  // at 0.86 would fall on its edge.
  for (int i = 0; i < 4; ++i) p.drawLine(QPointF(s * 0.32, s * (0.38 + i * 0.12)), QPointF(s * 0.68, s * (0.38 + i * 0.12)));
  p.setPen(QPen(QColor(80, 80, 80), s * 0.03));
  p.setBrush(QColor(200, 200, 205));
  // Drawn last, because the clip has to lie over the top edge of the board at 0.12.
  p.drawRoundedRect(QRectF(s * 0.34, s * 0.05, s * 0.32, s * 0.14), s * 0.04, s * 0.04);
  return img;
}

// The application's mark: a handset in front of a blue ball.
void drawMark(QPainter &p, const QRectF &r) {
  drawBall(p, r, QColor(35, 110, 190));
  // The width alone sets the scale, here and in drawBall(), so r is expected to be square.
  const double s = r.width();
  // The callers go on drawing text with the same painter; without save() and restore() it would be
  // shifted and turned along with the handset.
  p.save();
  p.translate(r.center());
  p.rotate(-40);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // A handset: a bent grip with an ear piece and a mouth piece.
  const double w = s * 0.13;
  QPainterPath grip;
  grip.moveTo(-s * 0.24, -s * 0.02);
  grip.quadTo(0, -s * 0.16, s * 0.24, -s * 0.02);
  QPainterPathStroker stroker;
  stroker.setWidth(w);
  stroker.setCapStyle(Qt::RoundCap);
  // The stroker turns the curve into an outline that can be filled, so the grip takes the same
  // white brush as the end pieces and needs no pen.
  p.drawPath(stroker.createStroke(grip));
  // The two pieces mirror each other about x = 0 and are centred on the grip's ends at -0.24 and
  // 0.24, so its round caps sink into them.
  p.drawRoundedRect(QRectF(-s * 0.34, -s * 0.06, s * 0.2, s * 0.17), w * 0.45, w * 0.45);
  p.drawRoundedRect(QRectF(s * 0.14, -s * 0.06, s * 0.2, s * 0.17), w * 0.45, w * 0.45);
  p.restore();
}

QImage appIcon(int side) {
  QImage img = canvas(side, side);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  drawMark(p, QRectF(side * 0.04, side * 0.04, side * 0.92, side * 0.92));
  return img;
}

// Sizes follow the height: the mark ends at 0.92 h and the text starts at 1.05 h. At 360 x 96 that
// leaves 259 pixels for the name in letters of 48 pixels. With dark set the lettering is dark, for
// a light ground; otherwise it is white.
QImage wordmark(int w, int h, bool dark) {
  QImage img = canvas(w, h);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  drawMark(p, QRectF(h * 0.08, h * 0.08, h * 0.84, h * 0.84));
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(int(h * 0.5));
  f.setBold(true);
  p.setFont(f);
  p.setPen(dark ? QColor(30, 50, 80) : Qt::white);
  p.drawText(QRectF(h * 1.05, 0, w - h * 1.05, h), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Orvalle"));
  return img;
}

// The product image of the splash and about windows.
QImage product(int w, int h) {
  QImage img = canvas(w, h);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient bg(0, 0, 0, h);
  bg.setColorAt(0, QColor(28, 74, 132));
  bg.setColorAt(1, QColor(12, 36, 70));
  QPainterPath card;
  card.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 18, 18);
  // The corners outside the rounded card stay transparent.
  p.fillPath(card, bg);
  // Faint rings, like a signal.
  p.setPen(QPen(QColor(255, 255, 255, 28), 2));
  // No brush is set yet, so these are bare rings, with radii from 34 to 170. The larger ones run
  // past the right and top edges and are cut off there. They come before the mark, which has to
  // lie over them.
  for (int i = 1; i <= 5; ++i) p.drawEllipse(QPointF(w * 0.78, h * 0.28), i * 34.0, i * 34.0);
  // The mark and the lettering have fixed pixel sizes while their places follow h. At h = 260 the
  // mark ends at 156 and the name starts at 161; a much lower image would make them overlap.
  drawMark(p, QRectF(w / 2.0 - 60, h * 0.14, 120, 120));
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(44);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, h * 0.62, w, 56), Qt::AlignCenter, QStringLiteral("Orvalle"));
  f.setPixelSize(15);
  f.setBold(false);
  // The painter holds its own copy of the font, so the changes to f take effect only with this
  // second call.
  p.setFont(f);
  p.setPen(QColor(200, 215, 235));
  p.drawText(QRectF(0, h * 0.62 + 56, w, 24), Qt::AlignCenter, QStringLiteral("Telephony on your desktop"));
  return img;
}

}  // namespace

int main(int argc, char **argv) {
  // Drawing text needs the font system, which Qt sets up with the application object; it must
  // exist before wordmark() and product() run.
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
    return 2;
  }
  g_out = QString::fromLocal8Bit(argv[1]);

  save(ball(128, QColor(60, 175, 60)), QStringLiteral("icons/CircleGreen128.png"));
  save(ball(128, QColor(210, 45, 40)), QStringLiteral("icons/CircleRed128.png"));
  save(ball(128, QColor(235, 185, 25)), QStringLiteral("icons/CircleYellow128.png"));
  save(ball(128, QColor(150, 150, 150)), QStringLiteral("icons/CircleGrey128.png"));
  save(bullet(128), QStringLiteral("icons/circlebullet.png"));
  save(figure(48, QColor(60, 175, 60)), QStringLiteral("icons/UserGreen.png"));
  save(figure(48, QColor(210, 45, 40)), QStringLiteral("icons/UserRed.png"));
  save(figure(48, QColor(235, 185, 25)), QStringLiteral("icons/UserYellow.png"));
  save(figure(48, QColor(150, 150, 150)), QStringLiteral("icons/UserGrey.png"));
  // The availability images and ForwardAll16 are painted 32 pixels wide, although their names end
  // in 16.
  save(away(32), QStringLiteral("icons/AvailabilityAway16.png"));
  save(busy(32), QStringLiteral("icons/AvailabilityBusy16.png"));
  save(dot(32, QColor(60, 175, 60)), QStringLiteral("icons/AvailabilityGreen16.png"));
  save(dot(32, QColor(235, 185, 25)), QStringLiteral("icons/AvailabilityYellow16.png"));
  save(dot(32, QColor(210, 45, 40)), QStringLiteral("icons/AvailabilityRed16.png"));
  save(dot(32, QColor(150, 150, 150)), QStringLiteral("icons/AvailabilityGrey16.png"));
  save(forward(32), QStringLiteral("icons/ForwardAll16.png"));
  save(dnd(32), QStringLiteral("icons/dnd32.png"));
  save(direction(16, true), QStringLiteral("icons/DirectionIn.png"));
  save(direction(16, false), QStringLiteral("icons/DirectionOut.png"));
  save(clipboard(48), QStringLiteral("icons/clipboard48.png"));
  save(appIcon(256), QStringLiteral("main/Orvalle.png"));
  save(wordmark(360, 96, true), QStringLiteral("main/Logo.png"));
  save(product(400, 260), QStringLiteral("main/OrvalleSplash.png"));
  return 0;
}
