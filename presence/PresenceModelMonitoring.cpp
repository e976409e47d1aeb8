// Which groups stay expanded across rebuilds (the view and the group rows given to
// PresenceExpansion), and the monitoring of the rows in view
#include "presence/PresenceOutlineViewModel.h"

#include <QEvent>
#include <QTreeView>

using namespace PresenceTree;

// Rebuilt at each call, because the indexes belong to the current tree and a rebuild may replace
// its nodes; the key is what carries over.
PresenceExpansion::Groups PresenceOutlineViewModel::groupIndexes() const {
  PresenceExpansion::Groups out;
  out.reserve(rows_.groups().size());
  for (const auto &g : rows_.groups()) out.emplace_back(g->key, indexOfNode(g.get(), 0));
  return out;
}

// rebuild() calls this before the new rows are committed, while the view still has the old groups.
void PresenceOutlineViewModel::noteExpanded() {
  if (!view_ || !rows_.built() || rows_.flat()) return;
  expansion_.record(*view_, groupIndexes(), !options_.rows().search.isEmpty());
}

void PresenceOutlineViewModel::restoreExpanded() {
  if (!view_ || rows_.flat()) return;
  expansion_.restore(*view_, groupIndexes(), !options_.rows().search.isEmpty());
}

bool PresenceOutlineViewModel::eventFilter(QObject *watched, QEvent *event) {
  // The filter sees the resize before the viewport does, so the walk is queued instead of run
  // here.
  if (view_ && watched == view_->viewport() && event->type() == QEvent::Resize) scheduleMonitorVisible();
  return QAbstractItemModel::eventFilter(watched, event);
}

void PresenceOutlineViewModel::scheduleMonitorVisible() {
  if (view_) monitoring_.schedule();
}

void PresenceOutlineViewModel::monitorVisible() {
  // The walk runs later than it was asked for, when the view may already show another model.
  if (!view_ || view_->model() != this) return;
  const int height = view_->viewport()->height();
  QModelIndex i = view_->indexAt(QPoint(1, 1));
  for (int guard = 0; i.isValid() && guard < 500; ++guard) {
    // With height 300 and 40-pixel rows from 0, tops 0 to 280 pass and 320 ends the walk.
    if (view_->visualRect(i).top() > height) break;
    auto *node = nodeOf(i);
    if (node && !node->isGroup) monitoring_.monitor(*static_cast<RowNode *>(node));
    i = view_->indexBelow(i);
  }
}
