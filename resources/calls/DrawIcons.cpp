// The call windows' icons: round badges with a white glyph.
#include "resources/tools/IconCanvas.h"

namespace IconCanvas {
namespace {

// A round badge of the colour with a white glyph, size × size pixels; drawn
// one unit per pixel of the large canvas.
void badge(const QString &dir, const QString &name, int size, const QColor &colour, const QString &glyph) {
  // The painting uses a side of four units per icon pixel: a 16-pixel badge is laid out on 64
  // units, a 32-pixel one on 128.
  draw(dir, name, QSize(size, size), size * 4, [&](QPainter &p) {
    const int side = size * 4;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The inset of 2 units keeps the edge of the circle off the border; at size 16 the circle is
    // 60 units across.
    p.drawEllipse(QRectF(2, 2, side - 4, side - 4));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    // A single character gets the larger factor: a side of 64 gives int(39.68) = 39 units, while a
    // longer text would get 26.
    f.setPixelSize(int(side * (glyph.size() > 1 ? 0.42 : 0.62)));
    p.setFont(f);
    // The text needs a pen again, because the circle was drawn with none.
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, side, side), Qt::AlignCenter, glyph);
  });
}

}  // namespace

void drawCallsIcons(const QString &dir) {
  struct Icon {
    const char *name;
    int size;
    QColor colour;
    const char *glyph;
  };
  // DeviceDE16 is also drawn, with other pictures, by drawContactsIcons and drawPreferencesIcons,
  // so the name alone does not identify a picture.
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
}

}  // namespace IconCanvas
