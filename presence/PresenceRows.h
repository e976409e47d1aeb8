#pragma once
// The rows of the presence list and what a pass does to them, without a
// view: groups and their rows in display order, each row's keys (the fields
// of its group, order and search, with the entity's version) and its cells
// as last worked out (made when first asked for: most rows are never shown).
//
// A pass takes the feed's changes and answers which rows changed in place,
// and which of their cells (a cell shown before only when its value
// differs), or that the tree must be built again: a row that leaves its
// group or its place among its neighbours, or one to insert or remove. A
// build plans the new tree from the session's collections; the model
// commits it between its layout signals. GUI thread.
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "ZEZeda/Model.h"
#include "presence/PresenceCellValues.h"
#include "presence/PresenceTree.h"

class Session;

class PresenceRows {
public:
  enum Kind { GroupKind = 0, DeviceKind = 1, UserKind = 2 };

  struct GroupNode;
  struct RowNode;
  struct Node {
    bool isGroup;
  };
  struct RowNode : Node {
    Kind kind = DeviceKind;
    DevicePtr device;
    UserPtr user;
    GroupNode *group = nullptr;
    int position = 0;
    bool seen = false;  // build bookkeeping
    QString groupKey;
    PresenceTree::SortKey sortKey;
    int keysGeneration = -1;  // of the options groupKey and sortKey were made with
    PresenceTree::RowKeys keys;  // the fields of group, order and search
    quint32 version = 0;      // of the entity when the row last took its changes
    // Cells as asked for, a bit each in cached.
    mutable std::unique_ptr<std::array<QVariant, PresenceCellValues::ColumnCount>> cells;
    mutable quint32 cached = 0;
    bool bold = false;
    mutable QVariant icon;  // cached decoration (the model's)
  };
  struct GroupNode : Node {
    QString key;
    int position = 0;
    std::vector<RowNode *> rows;
    bool seen = false;
  };

  // What the rows are chosen, grouped and ordered by.
  struct Options {
    QString show;  // "extensions", "users", anything else the customised list
    QString sort = QStringLiteral("telephone");
    QString group = QStringLiteral("department");
    QString search;
    QStringList customUsers;
    QString noDepartmentKey;
    QString unknownKey;
    bool custom() const { return show != QLatin1String("users") && show != QLatin1String("extensions"); }
  };

  // What the cells are worked out with. Changing it leaves the cells made
  // before as they are: forgetCells() drops them.
  struct CellContext {
    PresenceCellValues::Words words;
    bool policyAvailability = true;
    // While the session is not logged in the rows' states are not current.
    bool sessionLive = true;
  };
  CellContext &cellContext() { return cellContext_; }
  const CellContext &cellContext() const { return cellContext_; }

  // The tree.
  const std::vector<std::unique_ptr<GroupNode>> &groups() const { return groups_; }
  GroupNode *groupFor(const QString &key) const { return groupByKey_.value(key); }
  RowNode *rowFor(const void *entity) const { return rowByEntity_.value(entity); }
  bool flat() const { return flat_; }
  bool built() const { return built_; }
  // Whether the node is still in the tree, at its place.
  bool holds(const Node *node) const;
  static const void *entityOf(const RowNode &row);

  // The row's cell, worked out when first asked for.
  const QVariant &cell(const RowNode &row, int column) const;
  void forgetCells();

  // A bit per column; every column when the whole row must be redrawn.
  static constexpr quint32 AllColumns = 0xffffffffu;
  struct Pass {
    bool rebuild = false;  // the tree must be built again
    std::vector<std::pair<RowNode *, quint32>> changed;  // rows changed in place, their columns
    bool localChanged = false;  // the local device changed, or there is none
    // The device a selected user row names (no row of its own) changed.
    bool selectedUsersDeviceChanged = false;
  };
  // Every changed device and user takes its new fields; rebuild is set when
  // a build is already wanted. selectedUserTel is the telephone of the
  // selected user row ("" for none).
  Pass pass(const QHash<const void *, DevicePtr> &devices, const QHash<const void *, UserPtr> &users, bool rebuild,
            const Options &options, const std::shared_ptr<Session> &session, const QString &selectedUserTel);

  struct GroupPlan {
    QString key;
    std::vector<RowNode *> rows;  // rows of the tree or of fresh, in order
  };
  struct Plan {
    std::vector<GroupPlan> groups;
    std::vector<std::unique_ptr<RowNode>> fresh;  // rows new to the tree
    bool flat = false;
  };
  // The groups of the tree to build. Rows of the tree are reused (with
  // their keys made again when the options changed); the others are made
  // into fresh.
  Plan plan(bool reuseRows, const Options &options, const std::shared_ptr<Session> &session);
  // The nodes a commit took out of the tree: alive until the persistent
  // indexes pointing at them are moved.
  struct Gone {
    std::vector<std::unique_ptr<RowNode>> rows;
    std::vector<std::unique_ptr<GroupNode>> groups;
  };
  // Makes the plan the tree. The group of each key is reused unless reset,
  // so that its persistent indexes (selection, expansion) follow it.
  Gone commit(Plan &&plan, bool reset);

private:
  int keysGeneration(const Options &options);
  bool wantsRow(const PresenceTree::RowKeys &row, const Options &options) const;
  // Takes the row's new fields; answers the columns that changed.
  quint32 takeFields(RowNode &row, PresenceTree::RowKeys &&keys, quint32 changedSlots, quint32 version) const;
  QVariant valueOf(const RowNode &row, const DeviceFields &d, const UserFields &u, int column) const;
  // The order of rows: their sort keys, then (rows whose keys tie) their
  // entity's identifier.
  static bool rowLess(const PresenceTree::SortKey &a, const RowNode &ra, const PresenceTree::SortKey &b,
                      const RowNode &rb);
  static void sortRows(std::vector<RowNode *> &rows);
  bool placementStillValid(const RowNode &row, const QString &newKey, const PresenceTree::SortKey &newSort) const;
  // A row's group and sort keys. While the session is not logged in every
  // row shows the offline state, so a list grouped or sorted by state is
  // grouped and sorted by that too, not by states no longer known.
  QString groupKeyOf(const PresenceTree::RowKeys &keys, PresenceTree::Grouping grouping, const Options &options) const;
  PresenceTree::SortKey sortKeyOf(const PresenceTree::RowKeys &keys, PresenceTree::Sorting sorting) const;
  // Reads the row's keys, group and sort key from its entity.
  void readKeys(RowNode &row, const Options &options, PresenceTree::Grouping grouping, PresenceTree::Sorting sorting,
                int generation);

  CellContext cellContext_;
  std::vector<std::unique_ptr<GroupNode>> groups_;  // in display order
  QHash<QString, GroupNode *> groupByKey_;
  QHash<const void *, RowNode *> rowByEntity_;
  std::vector<std::unique_ptr<RowNode>> rowStore_;
  bool flat_ = false;
  bool built_ = false;

  // What the rows' keys were made with.
  int keysGeneration_ = 0;
  PresenceTree::Sorting keysSorting_ = PresenceTree::Sorting::Telephone;
  PresenceTree::Grouping keysGrouping_ = PresenceTree::Grouping::Department;
  QString keysNone_, keysUnknown_;
  bool keysSearching_ = false;
  bool keysLive_ = true;
};
