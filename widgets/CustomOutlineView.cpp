/*
 * Draws the selection behind the rows: the constructor makes the palette's highlight transparent,
 * and drawRow paints its boxes before the base class draws the cells over them. The selection
 * model and lastSelectedIndex decide which rows get the band. The context-menu row is a separate
 * mark that doesn't depend on the selection.
 */
#include "widgets/CustomOutlineView.h"

#include <QItemSelectionModel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

CustomOutlineView::CustomOutlineView(QWidget *parent) : QTreeView(parent) {
  // The style's own selection stays invisible; drawRow draws the view's.
  QPalette p = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Highlight, Qt::transparent);
    // Selected text keeps its normal colour, as the style's highlight is no longer behind it.
    p.setColor(group, QPalette::HighlightedText, p.color(group, QPalette::Text));
  }
  setPalette(p);
}

bool CustomOutlineView::isStringItem(const QModelIndex &index) const {
  return index.isValid() && index.siblingAtColumn(0).data(ItemIsStringRole).toBool();
}

QModelIndex CustomOutlineView::lastSelectedIndex() const {
  const QItemSelectionModel *selection = selectionModel();
  if (!selection) return {};
  const QModelIndex current = selection->currentIndex();
  // The current row can be deselected, by a Ctrl-click for instance; the last of the selected rows
  // then stands in.
  if (current.isValid() && selection->isRowSelected(current.row(), current.parent())) return current.siblingAtColumn(0);
  const QModelIndexList rows = selection->selectedRows();
  return rows.isEmpty() ? QModelIndex() : rows.last();
}

void CustomOutlineView::setContextMenuIndex(const QModelIndex &index) {
  // A persistent index follows its row when others are inserted or removed, and turns invalid with
  // it. Column 0 is what drawRow compares with.
  contextIndex_ = index.isValid() ? QPersistentModelIndex(index.siblingAtColumn(0)) : QPersistentModelIndex();
  viewport()->update();
}

namespace {
// A filled box with an outline of the same colour, drawn without smoothing.
void drawRowBox(QPainter *painter, const QRectF &r, const QColor &colour, int penWidth) {
  QPainterPath path;
  path.addRect(r);
  QLinearGradient gradient(r.bottomLeft(), r.topLeft());
  gradient.setColorAt(0, colour);
  gradient.setColorAt(1, colour);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(QPen(colour, penWidth));
  painter->drawPath(path);
  painter->fillPath(path, gradient);
  painter->restore();
}
}  // namespace

void CustomOutlineView::highlightSelection(QPainter *painter, const QRect &rowRect) {
  // The inset makes room for the thick pen: in a row 24 high the path runs from 4 to 20, and the
  // pen's 3.5 on either side fill about 0.5 to 23.5.
  drawRowBox(painter, QRectF(rowRect).adjusted(1, 4, -1, -4), SelectionColour(), 7);
}

void CustomOutlineView::drawContextMenuHighlightForRow(QPainter *painter, const QRect &rowRect) {
  QColor colour = SelectionColour();
  // Outline and fill are both translucent, so where they overlap the opacity is about 0.58 instead
  // of 0.35.
  colour.setAlphaF(0.35);
  drawRowBox(painter, QRectF(rowRect), colour, 3);
}

void CustomOutlineView::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const QItemSelectionModel *selection = selectionModel();
  const bool selected = selection && selection->isRowSelected(index.row(), index.parent());
  // Spans the viewport from its left edge, so the boxes cover the indentation too and don't shift
  // with horizontal scrolling.
  const QRect rowRect(0, option.rect.top(), viewport()->width(), option.rect.height());
  if (selected && !isStringItem(lastSelectedIndex()) && !isStringItem(index)) highlightSelection(painter, rowRect);
  if (contextIndex_.isValid() && contextIndex_ == index.siblingAtColumn(0))
    drawContextMenuHighlightForRow(painter, rowRect);
  QTreeView::drawRow(painter, option, index);
}
