#pragma once
// Which group rows of the presence list were expanded, by group key, so
// that a rebuild gives them back: a group not seen before opens, and while
// a search is typed every group opens and what the user had is kept for
// when the search is emptied. GUI thread.
#include <QHash>
#include <QModelIndex>
#include <QString>
#include <utility>
#include <vector>

class QTreeView;

class PresenceExpansion {
public:
  // The group rows of a tree: each key with its row's index.
  using Groups = std::vector<std::pair<QString, QModelIndex>>;

  // The search text goes from before to after.
  void searchEdited(const QString &before, const QString &after);
  // Notes how the view shows the groups (before a rebuild); not while a
  // search is typed, so that the search's own opening is not kept.
  void record(const QTreeView &view, const Groups &groups, bool searching);
  // Expands the groups that were expanded, are new, or hold search results.
  void restore(QTreeView &view, const Groups &groups, bool searching) const;
  // Forgets everything (the list starts over).
  void clear();

private:
  QHash<QString, bool> expanded_;
  bool searchEmptied_ = false;
  bool searchFilled_ = false;
};
