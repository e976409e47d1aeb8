/*
 * Runs a left press as a race between a single-shot timer and the button's release: whichever
 * comes first takes the held copy of the press. A release replays it into the base view; the
 * timeout drops it and raises the flag that makes the later release do nothing. Timeout and
 * context menu event both end in popMenu, which selects the row before showing its menu.
 */
#include "contacts/LongPressOutlineView.h"

#include <QCursor>
#include <QMenu>
#include <QStyledItemDelegate>

namespace {
// The delegate's own size, with the list's row height.
class RowHeightDelegate : public QStyledItemDelegate {
public:
  RowHeightDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(height_);
    return size;
  }

private:
  int height_;
};
}  // namespace

LongPressOutlineView::LongPressOutlineView(QWidget *parent) : CustomOutlineView(parent) {
  longPress_.setSingleShot(true);
  longPress_.setInterval(LongPressMs);
  connect(&longPress_, &QTimer::timeout, this, &LongPressOutlineView::longPress);
  connect(this, &QTreeView::clicked, this, &LongPressOutlineView::rowClicked);
  connect(this, &QTreeView::doubleClicked, this, &LongPressOutlineView::rowDoubleClicked);
}

void LongPressOutlineView::setRowHeight(int pixels) {
  rowHeight_ = pixels;
  QAbstractItemDelegate *old = itemDelegate();
  setItemDelegate(new RowHeightDelegate(pixels, this));
  // The view does not own its delegate, so the replaced one is deleted here, but only when it is
  // this view's child; one parented elsewhere may serve other views. Deferring the deletion lets
  // calls still running in it finish.
  if (old && old->parent() == this) old->deleteLater();
}

QMenu *LongPressOutlineView::menuAt(const QPoint &viewportPos) {
  setFocus(Qt::MouseFocusReason);
  const QModelIndex index = indexAt(viewportPos);
  if (!index.isValid()) return nullptr;
  setCurrentIndex(index);
  if (selectionModel())
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  return menuForIndex(index);
}

void LongPressOutlineView::popMenu(const QPoint &viewportPos, const QPoint &globalPos) {
  QMenu *m = menuAt(viewportPos);
  if (!m) return;
  m->setAttribute(Qt::WA_DeleteOnClose);
  menu = m;
  setContextMenuIndex(indexAt(viewportPos));
  // Runs however the menu closes, with or without a choice, so the row's mark does not outlive it.
  connect(m, &QMenu::aboutToHide, this, [this] { setContextMenuIndex({}); });
  emit menuAboutToShow(m);
  m->popup(globalPos);
}

void LongPressOutlineView::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    CustomOutlineView::mousePressEvent(event);
    return;
  }
  // Qt's event dies when this handler returns, so a copy is kept.
  heldPress_.reset(event->clone());
  longPressed_ = false;
  longPress_.start();
}

void LongPressOutlineView::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    CustomOutlineView::mouseReleaseEvent(event);
    return;
  }
  longPress_.stop();
  // Emptied before the replay, so nothing the click triggers finds a stale press.
  std::unique_ptr<QMouseEvent> press = std::move(heldPress_);
  if (longPressed_) {
    longPressed_ = false;
    return;
  }
  if (press) CustomOutlineView::mousePressEvent(press.get());
  CustomOutlineView::mouseReleaseEvent(event);
}

void LongPressOutlineView::mouseDoubleClickEvent(QMouseEvent *event) {
  longPress_.stop();
  // The release ending a double click finds no held press and is forwarded alone, which avoids a
  // second click.
  heldPress_.reset();
  CustomOutlineView::mouseDoubleClickEvent(event);
}

void LongPressOutlineView::contextMenuEvent(QContextMenuEvent *event) {
  popMenu(event->pos(), event->globalPos());
}

void LongPressOutlineView::longPress() {
  longPressed_ = true;
  // The button is still down where it was pressed.
  const QPoint at = heldPress_ ? heldPress_->position().toPoint() : viewport()->mapFromGlobal(QCursor::pos());
  heldPress_.reset();
  popMenu(at, viewport()->mapToGlobal(at));
}
