#pragma once
// A list cell whose text is centred vertically (a text taller than the cell
// keeps the standard top-aligned rectangle).
#include <QStyledItemDelegate>

class CustomTextFieldCell : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The rectangle the text is drawn in: centred when textHeight fits into
  // bounds, bounds itself otherwise or without text (textHeight <= 0).
  static QRect titleRectForBounds(const QRect &bounds, int textHeight);
  // The height the text takes at the width of bounds (word-wrapped).
  static int textHeight(const QString &text, const QFont &font, const QRect &bounds);

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
