/*
 * Measures and paints the address book's rows, giving ordinary rows a fixed height and wrapping
 * the not-found rows. The wrap flag is set in initStyleOption, which measuring and painting share.
 * sizeHint and paint both take their limits from the viewport's current width.
 */
#include "contacts/AddressBookNoteDelegate.h"

#include <QApplication>
#include <algorithm>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTreeView>

#include "contacts/AddressBookDataSource.h"

AddressBookNoteDelegate::AddressBookNoteDelegate(QTreeView *view, int rowHeight)
    : QStyledItemDelegate(view), view_(view), rowHeight_(rowHeight) {}

bool AddressBookNoteDelegate::isNote(const QModelIndex &index) {
  return index.column() == AddressBookDataSource::NameColumn &&
         index.data(AddressBookDataSource::RowKindRole).toInt() == AddressBookDataSource::NotFoundRow;
}

void AddressBookNoteDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (isNote(index)) option->features |= QStyleOptionViewItem::WrapText;
}

void AddressBookNoteDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const {
  if (!isNote(index)) return QStyledItemDelegate::paint(painter, option, index);
  // Spanned over columns wider than the window, it still wraps at the
  // window's edge, where the reader sees it end.
  QStyleOptionViewItem clipped = option;
  // A rectangle's right edge is inclusive: a viewport 300 pixels wide ends at 299.
  clipped.rect.setRight(std::min(option.rect.right(), view_->viewport()->width() - 1));
  QStyledItemDelegate::paint(painter, clipped, index);
}

QSize AddressBookNoteDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    if (!isNote(index)) {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(rowHeight_);
    return size;
  }
  // The note spans the columns: it has the list's width, less its indent
  // and the text's margins.
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QStyle *style = view_->style() ? view_->style() : QApplication::style();
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1;
  int depth = 0;
  for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) ++depth;
  // A note under a group has depth 1. With a decorated root and an indentation of 20 the indent is
  // 20 * (1 + 1) = 40.
  const int indent = view_->indentation() * (depth + (view_->rootIsDecorated() ? 1 : 0));
  // The floor of 40 keeps the width positive in a very narrow list.
  const int width = std::max(40, view_->viewport()->width() - indent - 2 * margin);
  const QRect text = QFontMetrics(opt.font).boundingRect(QRect(0, 0, width, 100000),
                                                         Qt::TextWordWrap | int(opt.displayAlignment), opt.text);
  // With a row height of 24 and a margin of 3, text 32 high gives 32 + 6 + 4 = 42, while text 14
  // high stays at 24.
  return {width, std::max(rowHeight_, text.height() + 2 * margin + 4)};
}
