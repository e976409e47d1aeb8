// Draws the call windows' icons into icons/ (run once by hand when an icon
// changes; the PNGs are what the build uses):
//   g++ -std=c++20 -fPIC DrawIcons.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw-call-icons
//   QT_QPA_PLATFORM=offscreen /tmp/draw-call-icons icons
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kBlue(0x2f, 0x6f, 0xc0), kGreen(0x3c, 0xa0, 0x4a), kRed(0xd0, 0x3b, 0x30), kGrey(0x70, 0x70, 0x70),
    kOrange(0xe0, 0x8a, 0x1e), kPurple(0x7a, 0x4f, 0xb0);

// A round badge of the colour with a white glyph, size × size pixels.
void badge(const QString &dir, const QString &name, int size, const QColor &colour, const QString &glyph) {
  QImage img(size * 4, size * 4, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QRectF(2, 2, img.width() - 4, img.height() - 4));
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setBold(true);
  f.setPixelSize(int(img.height() * (glyph.size() > 1 ? 0.42 : 0.62)));
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(img.rect(), Qt::AlignCenter, glyph);
  p.end();
  img.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  struct Icon {
    const char *name;
    int size;
    QColor colour;
    const char *glyph;
  };
  const Icon icons[] = {
      {"Answer16", 16, kGreen, "\u2706"},      {"Hangup16", 16, kRed, "\u2715"},
      {"Deflect16", 16, kOrange, "\u21b7"},    {"Hold16", 16, kOrange, "\u2225"},
      {"Unhold16", 16, kGreen, "\u25b6"},      {"Makecall16", 16, kGreen, "+"},
      {"Consult16", 16, kBlue, "?"},           {"Transfer16", 16, kBlue, "\u2192"},
      {"SendDigits16", 16, kGrey, "#"},        {"Complete16", 16, kGreen, "\u2713"},
      {"Cancel16", 16, kRed, "\u21ba"},        {"Pickup16", 16, kPurple, "\u2191"},
      {"Back16", 16, kGrey, "\u2190"},         {"CallLeft", 16, kGrey, "\u25c0"},
      {"CallRight", 16, kGrey, "\u25b6"},      {"DeviceDE16", 16, kBlue, "\u260e"},
      {"contact16", 16, kBlue, "\u263a"},      {"ContactNew", 16, kGreen, "\u263a"},
      {"CRM16", 16, kPurple, "\u2261"},        {"CustomEvent16", 16, kOrange, "\u2605"},
      {"Connected32", 32, kGreen, "\u2706"},   {"Busy32", 32, kRed, "\u2716"},
      {"StateHeld32", 32, kOrange, "\u2225"},  {"StateRinging32", 32, kGreen, "\u266a"},
      {"StateDialing32", 32, kBlue, "\u2026"},
  };
  for (const Icon &i : icons) badge(dir, QString::fromLatin1(i.name), i.size, i.colour, QString::fromUtf8(i.glyph));
  return 0;
}
