/*
 * Replaces the header's own section painting. paintSection fetches the title from the model and
 * passes it on with the widget's font and palette; drawSection is static, so it can paint the same
 * look without a header.
 */
#include "widgets/CustomTableHeaderCell.h"

#include <QPainter>

CustomTableHeaderCell::CustomTableHeaderCell(Qt::Orientation orientation, QWidget *parent)
    : QHeaderView(orientation, parent) {}

QColor CustomTableHeaderCell::FrameColour() { return QColor::fromRgbF(0.77, 0.77, 0.77, 1.0); }

void CustomTableHeaderCell::drawSection(QPainter *painter, const QRect &rect, const QString &title,
                                        const QFont &font, const QPalette &palette) {
  painter->save();
  painter->fillRect(rect, palette.color(QPalette::Base));
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(QPen(FrameColour(), 2));
  painter->setBrush(Qt::NoBrush);
  // The pen is centred on the edge, so the facing sides of neighbouring sections fall on the same
  // line.
  painter->drawRect(rect);
  painter->setFont(font);
  painter->setPen(palette.color(QPalette::Text));
  painter->drawText(rect.translated(8, 4), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title);
  painter->restore();
}

// The base class isn't called, so a sort arrow or the model's own alignment and font for a section
// have no effect.
void CustomTableHeaderCell::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const {
  if (!rect.isValid()) return;
  const QString title = model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString()
                                : QString();
  drawSection(painter, rect, title, font(), palette());
}
