/*
 * Paints the sidebar's two kinds of button by hand in place of QPushButton's own look. Both
 * paintEvents go through one helper, which lays down the background, then the icon, then the title
 * in the width that is left, since each step paints over the one before. Neither calls the base
 * paintEvent, so no pressed or disabled look appears.
 */
#include "preferences/PrefButton.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kImageSide = 16;
constexpr int kPadding = 4;

void paintElement(QPushButton *button, bool bezel, const QColor &background) {
  QPainter painter(button);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect frame = button->rect();
  if (bezel)
    QVCustomPreferencesBtn::drawBezelWithFrame(painter, frame);
  else
    painter.fillRect(frame, background);
  int x = kPadding;
  if (!button->icon().isNull()) {
    // The icon shrinks to fit low buttons: at height 30 it is 16 wide and starts at y = 7, at
    // height 14 it is 12 wide and starts at y = 1. With the 16 pixel icon the title begins at x =
    // 24, without an icon at x = 4.
    const int side = qMin(kImageSide, frame.height() - 2);
    QVCustomPreferencesBtn::drawImage(painter, button->icon(), QRect(x, (frame.height() - side) / 2, side, side));
    x += side + kPadding;
  }
  QVCustomPreferencesBtn::drawTitle(painter, button->text(), button->font(),
                                    QRect(x, 0, frame.width() - x - kPadding, frame.height()));
}
}  // namespace

void QVCustomPreferencesBtn::drawBezelWithFrame(QPainter &painter, const QRectF &frame) {
  QPainterPath path;
  path.addRoundedRect(frame, CornerRadius, CornerRadius);
  // The save and restore keep the rounded clip to this fill; otherwise it would also cut the icon
  // and title drawn afterwards.
  painter.save();
  painter.setClipPath(path);
  painter.fillRect(path.boundingRect(), Qt::white);
  painter.restore();
}

void QVCustomPreferencesBtn::drawImage(QPainter &painter, const QIcon &icon, const QRect &frame) {
  icon.paint(&painter, frame, Qt::AlignCenter);
}

QRect QVCustomPreferencesBtn::drawTitle(QPainter &painter, const QString &title, const QFont &font,
                                        const QRect &frame) {
  painter.save();
  painter.setFont(font);
  painter.setPen(QColor(Qt::darkGray));
  QRect used;
  painter.drawText(frame, Qt::AlignLeft | Qt::AlignVCenter, title, &used);
  painter.restore();
  return used;
}

PrefTitle::PrefTitle(QWidget *parent) : QPushButton(parent), background_(QColor::fromRgbF(0.69f, 0.86f, 0.96f, 1.0f)) {
  setFlat(true);
  setFocusPolicy(Qt::NoFocus);
  QFont f = font();
  f.setPointSize(13);
  setFont(f);
}

void PrefTitle::paintEvent(QPaintEvent *) { paintElement(this, false, background_); }

PrefButton::PrefButton(QWidget *parent) : QPushButton(parent) {
  QFont f = font();
  f.setPointSize(11);
  setFont(f);
  setCursor(Qt::PointingHandCursor);
}

void PrefButton::paintEvent(QPaintEvent *) { paintElement(this, true, Qt::white); }
