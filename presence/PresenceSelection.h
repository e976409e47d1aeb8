#pragma once
// The presence list's selected row, as a pass needs it: the telephone a
// selected user row is at, and whether the rows a pass changed touch what
// is selected (the selected-row panel refreshes then). GUI thread.
#include <QPointer>
#include <QString>
#include <utility>
#include <vector>

#include "presence/PresenceRows.h"

class QAbstractItemModel;
class QModelIndex;
class QTreeView;

class PresenceSelection {
public:
  // The row an index of the model stands for; null for a group row.
  using RowOf = const PresenceRows::RowNode *(*)(const QModelIndex &index);

  // The view (may be null) shows the model; its selection is read.
  PresenceSelection(const QAbstractItemModel *model, QTreeView *view, RowOf rowOf);

  // The telephone of the selected user row ("" for none or a device row).
  QString selectedUserTelephone() const;
  // One of the changed rows is the selected row, or the device a selected
  // user row is at. True without a view to ask.
  bool touchedBy(const std::vector<std::pair<PresenceRows::RowNode *, quint32>> &changed) const;

private:
  // False when there is no view showing the model to ask; row is null for
  // no selection or a group row.
  bool selectedRow(const PresenceRows::RowNode *&row) const;

  const QAbstractItemModel *model_;
  QPointer<QTreeView> view_;
  RowOf rowOf_;
};
