/*
 * Paints a cell in two steps: the style draws everything but the text, then the text is drawn
 * here, wrapped and centred vertically. textHeight measures it, titleRectForBounds places it, and
 * paint shortens what doesn't fit.
 */
#include "widgets/CustomTextFieldCell.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

QRect CustomTextFieldCell::titleRectForBounds(const QRect &bounds, int textHeight) {
  if (textHeight <= 0 || textHeight >= bounds.height()) return bounds;
  QRect r = bounds;
  // Setting the top keeps the bottom, so the height has to follow. With bounds at 10, 40 high, and
  // a text of 16, the top becomes 22.
  r.setTop(bounds.top() + (bounds.height() - textHeight) / 2);
  r.setHeight(textHeight);
  return r;
}

int CustomTextFieldCell::textHeight(const QString &text, const QFont &font, const QRect &bounds) {
  if (text.isEmpty()) return 0;
  const QFontMetrics fm(font);
  // The huge height leaves the wrapping limited by the width alone.
  return fm.boundingRect(QRect(0, 0, bounds.width(), 1 << 20), Qt::TextWordWrap, text).height();
}

void CustomTextFieldCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString text = opt.text;
  // Cleared so that the style doesn't draw the text as well.
  opt.text.clear();
  const QWidget *widget = opt.widget;
  QStyle *style = widget ? widget->style() : QApplication::style();
  // Background, decoration and focus as usual; the text as below.
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  if (text.isEmpty()) return;
  const QRect textArea = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
  const QRect r = titleRectForBounds(textArea, textHeight(text, opt.font, textArea));
  painter->save();
  painter->setFont(opt.font);
  const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
  painter->setPen(opt.palette.color(group, QPalette::Text));
  painter->setClipRect(textArea);
  // The last line that fits is cut off with an ellipsis.
  const QFontMetrics fm(opt.font);
  // Whole lines only: a height of 40 with a spacing of 16 gives 2. The inner qMax avoids a
  // division by zero, the outer keeps one line in a very low cell.
  const int lines = qMax(1, r.height() / qMax(1, fm.lineSpacing()));
  QString shown = text;
  const QRect needed = fm.boundingRect(QRect(0, 0, r.width(), 1 << 20), Qt::TextWordWrap, text);
  if (needed.height() > r.height()) {
    QTextLayout layout(text, opt.font);
    layout.beginLayout();
    QString kept;
    for (int i = 0; i < lines; ++i) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(r.width());
      const QString part = text.mid(line.textStart(), line.textLength());
      // Earlier lines are kept as they are; the last takes all the remaining text, which
      // elidedText cuts to the width. drawText then wraps the joined result again.
      kept += i + 1 == lines ? fm.elidedText(text.mid(line.textStart()), Qt::ElideRight, r.width()) : part;
    }
    layout.endLayout();
    shown = kept;
  }
  painter->drawText(r, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, shown);
  painter->restore();
}
