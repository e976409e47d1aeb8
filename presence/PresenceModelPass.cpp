// The pass applied (GUI thread): the feed's changes go to the rows, and
// what they answer becomes the model's signals
#include "presence/PresenceOutlineViewModel.h"

#include <QTreeView>

#include "ZEZeda/Session.h"
#include "presence/PresenceFeed.h"

using namespace PresenceTree;

void PresenceOutlineViewModel::processPendingChanges() { runPass(); }

void PresenceOutlineViewModel::runPass() {
  const PresenceFeed::Changes taken = feed_->take();
  const bool rebuildWanted = taken.rebuild;
  bool resetWanted = taken.reset;
  if (taken.reInit) {
    reInit();
    resetWanted = true;
    feed_->dropReset();
  }
  if (taken.entitiesChanged() || rebuildWanted || resetWanted) ++passCount_;
  if (taken.entitiesChanged() && options_.showAbsent()) options_.readStored();
  // A new session (a fresh start) brings a new snapshot.
  if (feed_->followSession(Session::SharedSession())) resetWanted = true;
  if (!rows_.built()) resetWanted = true;
  if (!rebuildWanted && !resetWanted && !taken.entitiesChanged()) {
    // A pass run directly took what this one was queued for.
    feed_->passApplied();
    return;
  }
  const PresenceRows::Pass pass = rows_.pass(taken.devices, taken.users, rebuildWanted || resetWanted, options_.rows(),
                                             session(), selection_.selectedUserTelephone());
  if (pass.rebuild) {
    rebuild(resetWanted);
  } else if (!pass.changed.empty()) {
    // Cell by cell: a view repaints just those cells, where a range of
    // cells makes it repaint everything it shows.
    const int last = columnCount() - 1;
    for (const auto &[row, columns] : pass.changed) {
      const QModelIndex first = indexOfNode(row, 0);
      if (columns == PresenceRows::AllColumns) {
        emit dataChanged(first, first.siblingAtColumn(last));
        continue;
      }
      for (int c = 0; c <= last; ++c)
        if (columns & (1u << c)) emit dataChanged(first.siblingAtColumn(c), first.siblingAtColumn(c));
    }
    if (selection_.touchedBy(pass.changed)) emit rowSelectionShouldChange();
  }
  if (pass.selectedUsersDeviceChanged && !pass.rebuild) emit rowSelectionShouldChange();
  feed_->passApplied();
  if (!taken.devices.isEmpty() && pass.localChanged) emit devicesChanged();
}

const PresenceRows::RowNode *PresenceOutlineViewModel::rowOf(const QModelIndex &index) {
  const Node *node = nodeOf(index);
  return node && !node->isGroup ? static_cast<const RowNode *>(node) : nullptr;
}

void PresenceOutlineViewModel::rebuild(bool reset) {
  emit rowSelectionShouldChange();
  noteExpanded();
  PresenceRows::Plan plan = rows_.plan(!reset, options_.rows(), session());

  // Old nodes that the new tree no longer holds stay alive until the
  // persistent indexes pointing at them are moved.
  QModelIndexList persistentBefore;
  std::vector<std::pair<Node *, int>> persistentNodes;

  if (reset) {
    beginResetModel();
  } else {
    emit layoutAboutToBeChanged();
    persistentBefore = persistentIndexList();
    persistentNodes.reserve(persistentBefore.size());
    for (const QModelIndex &i : std::as_const(persistentBefore))
      persistentNodes.emplace_back(nodeOf(i), i.column());
  }
  if (options_.rows().custom())
    for (auto &r : plan.fresh) monitoring_.monitor(*r);
  PresenceRows::Gone gone = rows_.commit(std::move(plan), reset);

  if (reset) {
    endResetModel();
  } else {
    QModelIndexList after;
    after.reserve(persistentBefore.size());
    for (const auto &[node, column] : persistentNodes)
      after << (rows_.holds(node) ? indexOfNode(node, column) : QModelIndex());
    changePersistentIndexList(persistentBefore, after);
    emit layoutChanged();
  }
  ++rebuildCount_;
  gone = {};
  restoreExpanded();
  scheduleMonitorVisible();
  emit treeRebuilt();
}
