/*
 * Asks the view for its selection anew on each call and keeps no copy, so nothing needs updating
 * when the selection moves. Both public methods go through selectedRow(), which tells "no view to
 * ask" (false) from "nothing or a group selected" (true with a null row).
 */
#include "presence/PresenceSelection.h"

#include <QItemSelectionModel>
#include <QTreeView>

PresenceSelection::PresenceSelection(const QAbstractItemModel *model, QTreeView *view, RowOf rowOf)
    : model_(model), view_(view), rowOf_(rowOf) {}

bool PresenceSelection::selectedRow(const PresenceRows::RowNode *&row) const {
  row = nullptr;
  if (!view_ || !view_->selectionModel() || view_->model() != model_) return false;
  const QModelIndexList selected = view_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return true;
  const QModelIndex first = selected.first();
  if (first.isValid() && first.model() == model_) row = rowOf_(first);
  return true;
}

QString PresenceSelection::selectedUserTelephone() const {
  const PresenceRows::RowNode *row = nullptr;
  // The answer can be dropped: row is null after every early return, so having no view gives the
  // empty string too.
  selectedRow(row);
  return row && row->user ? row->keys.CurrentTel : QString();
}

bool PresenceSelection::touchedBy(const std::vector<std::pair<PresenceRows::RowNode *, quint32>> &changed) const {
  const PresenceRows::RowNode *selected = nullptr;
  // Without a view to ask, every pass may touch what is selected.
  if (!selectedRow(selected)) return true;
  if (!selected) return false;
  // A user row also shows the device it is at.
  const QString tel = selected->user ? selected->keys.CurrentTel : QString();
  for (const auto &entry : changed) {
    const PresenceRows::RowNode *row = entry.first;
    if (row == selected) return true;
    // Without the isEmpty() test a user at no telephone would match a device row with an empty
    // ShortName.
    if (!tel.isEmpty() && row->device && row->keys.ShortName == tel) return true;
  }
  return false;
}
