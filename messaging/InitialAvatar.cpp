#include "messaging/InitialAvatar.h"

#include <QFontMetricsF>
#include <QPainter>

QList<QColor> InitialAvatar::ColorTable() {
  // The order is part of the result, since ColorIndex returns a position in this table; its
  // modulus of 15 must match the row count.
  static const int rgb[15][3] = {{153, 180, 51}, {107, 165, 231}, {231, 115, 189}, {0, 163, 0},   {30, 113, 69},
                                 {255, 0, 151},  {126, 56, 120},  {96, 60, 186},   {29, 29, 29},  {0, 171, 169},
                                 {45, 137, 239}, {43, 87, 151},   {218, 83, 44},   {185, 29, 71}, {238, 17, 17}};
  QList<QColor> out;
  out.reserve(15);
  for (const auto &c : rgb) out.append(QColor(c[0], c[1], c[2]));
  return out;
}

// Hashes the low byte of each UTF-16 unit, shifted by its position modulo 8. For "AB", B (66)
// shifted by 1 gives 132, XOR A (65) gives 197, and 197 % 15 is colour 2.
int InitialAvatar::ColorIndex(const QString &name) {
  if (name.isEmpty()) return 0;
  qint32 h = 0;
  for (qsizetype i = name.size() - 1; i >= 0; --i) {
    const qint32 c = qint8(name.at(i).unicode() & 0xFF);
    const int s = int(i & 7);
    const quint32 left = quint32(c) << s;
    const qint32 right = c >> (8 - s);  // arithmetic on the signed value
    h ^= qint32(left + quint32(right));
  }
  // The remainder is taken unsigned because a negative one would be no valid table index.
  return int(quint64(qint64(h)) % 15u);
}

QColor InitialAvatar::GetUserNameColor(const QString &name) { return ColorTable().at(ColorIndex(name)); }

QString InitialAvatar::Initials(const QString &name) {
  // Trimming first keeps the first and last word non-empty; an empty name yields one empty word
  // and so no letters.
  const QStringList words = name.trimmed().split(QLatin1Char(' '));
  if (words.size() == 1) return words.first().left(1);
  return words.first().left(1) + words.last().left(1);
}

QFont InitialAvatar::AvatarFont() {
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(32);
  return f;
}

double InitialAvatar::widthOfString(const QString &text, const QFont &font) {
  return QFontMetricsF(font).horizontalAdvance(text);
}

QImage InitialAvatar::createImage(const QString &name) {
  const QString trimmed = name.trimmed();
  const QColor colour = GetUserNameColor(trimmed);
  const QString letters = Initials(trimmed);
  QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(colour);
  if (letters.isEmpty()) return image;
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QFont font = AvatarFont();
  p.setFont(font);
  p.setPen(Qt::white);
  // Half the measured width is taken off the middle: a 40 pixel text starts at x = 12.
  const double w = widthOfString(letters, font);
  // y = 14 from the bottom is the text's origin; Qt's y runs downwards.
  p.drawText(QPointF(32 - w / 2, kSize - 14 - QFontMetricsF(font).descent()), letters);
  return image;
}
