#include "presence/PresenceExpansion.h"

#include <QTreeView>

void PresenceExpansion::searchEdited(const QString &before, const QString &after) {
  if (after.isEmpty()) searchEmptied_ = true;
  if (before.isEmpty() && !after.isEmpty()) searchFilled_ = true;
}

void PresenceExpansion::record(const QTreeView &view, const Groups &groups, bool searching) {
  // The rebuild that starts a search notes the user's expansion; the ones
  // while it runs and the one that empties it do not.
  if ((!searchEmptied_ && !searching) || searchFilled_) {
    for (const auto &[key, index] : groups) expanded_.insert(key, view.isExpanded(index));
    searchFilled_ = false;
  } else {
    searchEmptied_ = false;
  }
}

void PresenceExpansion::restore(QTreeView &view, const Groups &groups, bool searching) const {
  for (const auto &[key, index] : groups) {
    auto it = expanded_.constFind(key);
    view.setExpanded(index, it == expanded_.constEnd() || *it || searching);
  }
}

void PresenceExpansion::clear() {
  expanded_.clear();
  searchEmptied_ = false;
  searchFilled_ = false;
}
