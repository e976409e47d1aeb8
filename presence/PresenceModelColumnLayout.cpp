// The model's column layout: identifiers, titles and which columns show
#include "presence/PresenceOutlineViewModel.h"

#include <QTreeView>

#include "QVClientFramework/Availabilities.h"
#include "presence/PresenceModelColumns.h"

using namespace PresenceTree;
using PresenceModelColumns::columnIds;

int PresenceOutlineViewModel::ColumnForIdentifier(const QString &id) {
  const QStringList &ids = columnIds();
  for (int c = 0; c < ids.size(); ++c)
    if (ids[c].compare(id, Qt::CaseInsensitive) == 0) return c;
  return -1;
}

void PresenceOutlineViewModel::ChangeColumnsForViewing() {
  const QMap<QString, QVariantMap> layout = UILayout::PresenceUI();
  const QStringList &ids = columnIds();
  layoutHidden_.clear();
  for (int c = 0; c < ids.size(); ++c) {
    auto it = layout.constFind(ids[c].toUpper());
    if (it != layout.constEnd()) {
      if (it->value(QStringLiteral("Hidden")).toInt() == 1) layoutHidden_.insert(c);
    } else if (ids[c] != PresenceCellValues::OutlineColumn && ids[c] != PresenceCellValues::ImageColumn) {
      // A column the layout does not list is gone for good.
      removedColumns_.insert(c);
    }
  }
  if (!view_) return;
  // The user's hidden columns, read once for all of them.
  const QStringList userHidden = options_.hiddenColumns();
  for (int c = 0; c < ids.size(); ++c) {
    const bool show = !removedColumns_.contains(c) && !layoutHidden_.contains(c) && !userHidden.contains(ids.at(c));
    if (view_->isColumnHidden(c) == show) view_->setColumnHidden(c, !show);
  }
}

bool PresenceOutlineViewModel::columnShouldShow(int column) const {
  if (column < 0 || column >= columnIds().size()) return false;
  if (removedColumns_.contains(column) || layoutHidden_.contains(column)) return false;
  const QStringList userHidden = options_.hiddenColumns();
  return !userHidden.contains(columnIds().at(column));
}

void PresenceOutlineViewModel::setHeaderTitle(const QString &columnId, const QString &title) {
  const int c = ColumnForIdentifier(columnId);
  if (c < 0 || headerTitles_.value(c) == title) return;
  headerTitles_[c] = title;
  emit headerDataChanged(Qt::Horizontal, c, c);
}
