// The model's column layout, as its PresenceColumns says, applied to the view
#include "presence/PresenceOutlineViewModel.h"

#include <QTreeView>

#include "QVClientFramework/Availabilities.h"

void PresenceOutlineViewModel::ChangeColumnsForViewing() {
  // The layout goes in first: both the group title column and the visibility of each column are
  // worked out from columns_.
  columns_.applyLayout(UILayout::PresenceUI());
  updateGroupTitleColumn();
  if (!view_) return;
  // The user's hidden columns, read once for all of them.
  const QStringList userHidden = options_.hiddenColumns();
  for (int c = 0; c < columns_.count(); ++c) {
    const bool show = columns_.shows(c, userHidden);
    // Only a column whose visibility differs is touched, which spares the view needless relayouts.
    if (view_->isColumnHidden(c) == show) view_->setColumnHidden(c, !show);
  }
}

bool PresenceOutlineViewModel::columnShouldShow(int column) const {
  return columns_.shows(column, options_.hiddenColumns());
}

// Stores the user's choice without touching the view. The answer is true only when the column was
// asked for and the layout lets it show, so the caller knows whether to reveal it.
bool PresenceOutlineViewModel::setColumnHiddenByUser(int column, bool hidden) {
  const QString id = PresenceColumns::identifier(column);
  if (id.isEmpty()) return false;
  options_.setColumnHidden(id, hidden);
  updateGroupTitleColumn();
  return !hidden && columnShouldShow(column);
}

void PresenceOutlineViewModel::setHeaderTitle(const QString &columnId, const QString &title) {
  const int c = PresenceColumns::forIdentifier(columnId);
  if (columns_.setTitle(c, title)) emit headerDataChanged(Qt::Horizontal, c, c);
}

void PresenceOutlineViewModel::updateGroupTitleColumn() {
  const int column = columns_.groupTitleColumn(options_.hiddenColumns());
  if (column == groupTitleColumn_) return;
  const int before = groupTitleColumn_;
  // Set before the signals, because dataOf compares against it when the view asks again: the old
  // column must then answer empty and the new one the title.
  groupTitleColumn_ = column;
  for (int r = 0, rows = rowCount(); r < rows; ++r) {
    if (kindAt(index(r, 0)) != GroupRow) continue;
    emit dataChanged(index(r, before), index(r, before), {Qt::DisplayRole});
    emit dataChanged(index(r, column), index(r, column), {Qt::DisplayRole});
  }
}
