#pragma once
// What the icon sets share: the palette, the pen, and the canvas an icon is
// painted on (four times its size, then scaled down for smooth edges). Each
// set lives beside its icons in resources/<folder>/DrawIcons.cpp; the
// program orvalle_draw_icons draws them (resources/draw-icons).
#include <QColor>
#include <QPainter>
#include <QSize>
#include <QString>
#include <functional>

namespace IconCanvas {

inline const QColor kBlue(0x2f, 0x6f, 0xc0), kLightBlue(0x2d, 0x89, 0xef), kGreen(0x3c, 0xa0, 0x4a),
    kRed(0xd0, 0x3b, 0x30), kGrey(0x70, 0x70, 0x70), kOrange(0xe0, 0x8a, 0x1e), kPurple(0x7a, 0x4f, 0xb0);

// A round-capped, round-joined pen.
QPen pen(const QColor &colour, double width = 1.6);

// Paints dir/name.png of the given size; paint draws on a grid of `grid`
// units across the icon's width (16 for the usual icon, the width itself for
// one unit per pixel).
void draw(const QString &dir, const QString &name, QSize size, double grid,
          const std::function<void(QPainter &)> &paint);
// A square icon painted on a 16 × 16 grid.
inline void draw(const QString &dir, const QString &name, int size, const std::function<void(QPainter &)> &paint) {
  draw(dir, name, QSize(size, size), 16, paint);
}

// The sets, one for each folder that carries icons: each writes its PNGs
// into dir.
void drawCallsIcons(const QString &dir);
void drawContactsIcons(const QString &dir);
void drawMessagingIcons(const QString &dir);
void drawPreferencesIcons(const QString &dir);
void drawPresenceIcons(const QString &dir);

}  // namespace IconCanvas
