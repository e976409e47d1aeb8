/*
 * Turns mouse positions over an item view into a slide value from 0 to 1 for a row. Viewport
 * events, scrolling and model changes lead to trackAt, which finds the row under the point;
 * setHovered then slides the old row out and the new one in. Each tick stores the row's value for
 * progress() and repaints the row.
 */
#include "messaging/ChatRowHover.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVariantAnimation>

ChatRowHover::ChatRowHover(QAbstractItemView *view, std::function<int(const QModelIndex &)> controlsOf)
    : QObject(view), view_(view), viewport_(view->viewport()), controlsOf_(std::move(controlsOf)) {
  view_->setMouseTracking(true);
  view_->viewport()->installEventFilter(this);
  // Rows that move away from the mouse hide their box.
  connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatRowHover::track);
  // The view needs its model by now: one set later is not watched.
  if (QAbstractItemModel *m = view_->model()) {
    connect(m, &QAbstractItemModel::layoutChanged, this, &ChatRowHover::track);
    connect(m, &QAbstractItemModel::rowsInserted, this, &ChatRowHover::track);
    connect(m, &QAbstractItemModel::rowsRemoved, this, &ChatRowHover::track);
    connect(m, &QAbstractItemModel::modelReset, this, &ChatRowHover::track);
  }
}

qreal ChatRowHover::progress(const QModelIndex &row) const { return progress_.value(QPersistentModelIndex(row), 0.0); }

const QVariantAnimation *ChatRowHover::slideOf(const QModelIndex &row) const {
  return slides_.value(QPersistentModelIndex(row));
}

bool ChatRowHover::eventFilter(QObject *watched, QEvent *event) {
  if (watched == viewport_) {
    switch (event->type()) {
    case QEvent::MouseMove: trackAt(static_cast<QMouseEvent *>(event)->position().toPoint()); break;
    case QEvent::HoverMove:
    case QEvent::HoverEnter: trackAt(static_cast<QHoverEvent *>(event)->position().toPoint()); break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
      // Without this, a later scroll or model change would slide in whatever row lies at the old
      // point.
      mouseAt_.reset();
      setHovered({});
      break;
    default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

// Where the mouse was last seen: rows that moved under or away from it.
void ChatRowHover::track() {
  if (mouseAt_) trackAt(*mouseAt_);
}

void ChatRowHover::trackAt(const QPoint &at) {
  mouseAt_ = at;
  // A move with a button held can report a point outside the viewport; it counts as no row.
  setHovered(view_->viewport()->rect().contains(at) ? view_->indexAt(at) : QModelIndex());
}

void ChatRowHover::setHovered(const QModelIndex &row) {
  const QPersistentModelIndex next(row);
  if (next == hovered_) return;
  // A removed row's persistent index is already invalid here, so no slide out starts for it.
  if (hovered_.isValid()) slide(hovered_, false);
  hovered_ = next;
  if (hovered_.isValid()) slide(hovered_, true);
}

void ChatRowHover::slide(const QPersistentModelIndex &row, bool show) {
  const int controls = controlsOf_ ? controlsOf_(row) : 0;
  if (controls <= 0) return;
  QVariantAnimation *a = slides_.value(row);
  if (!a) {
    a = new QVariantAnimation(this);
    a->setEasingCurve(QEasingCurve::InOutQuad);
    slides_.insert(row, a);
    connect(a, &QVariantAnimation::valueChanged, this, [this, row](const QVariant &v) {
      progress_.insert(row, v.toReal());
      if (row.isValid()) view_->viewport()->update(view_->visualRect(row));
    });
  }
  // start() does nothing on a running animation, so a reversal has to stop it first.
  a->stop();
  // From what is on screen now to the end, which the row keeps afterwards.
  a->setStartValue(progress_.value(row, 0.0));
  a->setEndValue(show ? 1.0 : 0.0);
  // The time does not shrink with the distance: a one-control row left at 0.4 takes the full 150
  // ms to reach 0.
  a->setDuration(show ? showMs(controls) : hideMs(controls));
  a->start();
}
