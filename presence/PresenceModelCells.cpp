// The states shown while not logged in: every row is redrawn
#include "presence/PresenceOutlineViewModel.h"

void PresenceOutlineViewModel::setSessionLive(bool live) {
  if (live == rows_.cellContext().sessionLive) return;
  rows_.cellContext().sessionLive = live;
  rows_.forgetCells();
  everyRowChanged();
  // Rows grouped or sorted by state move: while down every state is offline.
  if (PresenceTree::GroupingFromOption(options_.rows().group) == PresenceTree::Grouping::State ||
      PresenceTree::SortingFromOption(options_.rows().sort) == PresenceTree::Sorting::State)
    reloadData();
}

void PresenceOutlineViewModel::everyRowChanged() {
  const int rows = rowCount();
  if (rows <= 0) return;
  const int last = columnCount() - 1;
  emit dataChanged(index(0, 0), index(rows - 1, last));
  for (int r = 0; r < rows; ++r) {
    const QModelIndex group = index(r, 0);
    if (const int children = rowCount(group); children > 0)
      emit dataChanged(index(0, 0, group), index(children - 1, last, group));
  }
}
