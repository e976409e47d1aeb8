// Which groups stay expanded across rebuilds, and the monitoring of the rows in view
#include "presence/PresenceOutlineViewModel.h"

#include <QEvent>
#include <QTreeView>

using namespace PresenceTree;

void PresenceOutlineViewModel::noteExpanded() {
  if (!view_ || !rows_.built() || rows_.flat()) return;
  if ((!searchBoxEmptied_ && options_.rows().search.isEmpty()) || searchBoxFilled_) {
    for (const auto &g : rows_.groups()) expandedItems_.insert(g->key, view_->isExpanded(indexOfNode(g.get(), 0)));
    searchBoxFilled_ = false;
  } else {
    searchBoxEmptied_ = false;
  }
}

void PresenceOutlineViewModel::restoreExpanded() {
  if (!view_ || rows_.flat()) return;
  for (const auto &g : rows_.groups()) {
    auto it = expandedItems_.constFind(g->key);
    const bool expand = it == expandedItems_.constEnd() || *it || !options_.rows().search.isEmpty();
    view_->setExpanded(indexOfNode(g.get(), 0), expand);
  }
}

bool PresenceOutlineViewModel::eventFilter(QObject *watched, QEvent *event) {
  if (view_ && watched == view_->viewport() && event->type() == QEvent::Resize) scheduleMonitorVisible();
  return QAbstractItemModel::eventFilter(watched, event);
}

void PresenceOutlineViewModel::scheduleMonitorVisible() {
  if (view_) monitoring_.schedule();
}

void PresenceOutlineViewModel::monitorVisible() {
  if (!view_ || view_->model() != this) return;
  const int height = view_->viewport()->height();
  QModelIndex i = view_->indexAt(QPoint(1, 1));
  for (int guard = 0; i.isValid() && guard < 500; ++guard) {
    if (view_->visualRect(i).top() > height) break;
    auto *node = nodeOf(i);
    if (node && !node->isGroup) monitoring_.monitor(*static_cast<RowNode *>(node));
    i = view_->indexBelow(i);
  }
}
