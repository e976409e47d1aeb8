// The pass (GUI thread): queued changes become rows, groups and their order
#include "presence/PresenceOutlineViewModel.h"

#include <QTreeView>
#include <algorithm>
#include <type_traits>

#include "ZEZeda/Session.h"
#include "presence/PresenceFeed.h"
#include "presence/PresenceModelColumns.h"
#include "presence/PresenceRowFields.h"

using namespace PresenceTree;
using namespace PresenceRowFields;
using PresenceModelColumns::imageColumn;

namespace {

QString idOf(const DevicePtr &device, const UserPtr &user) { return device ? device->ID() : user->ID(); }

}  // namespace

void PresenceOutlineViewModel::processPendingChanges() { runPass(); }

bool PresenceOutlineViewModel::wantsRow(const RowKeys &row) const {
  if (show_ == QLatin1String("extensions")) return !row.isUser && Matches(row, searchTerms_);
  if (show_ == QLatin1String("users")) return row.isUser && Matches(row, searchTerms_);
  return customUsers_.contains(row.ShortName) && Matches(row, searchTerms_);
}

int PresenceOutlineViewModel::keysGeneration() {
  const Grouping grouping = GroupingFromOption(group_);
  const Sorting sorting = SortingFromOption(sort_);
  const bool searching = !searchTerms_.isEmpty();
  if (grouping != keysGrouping_ || sorting != keysSorting_ || noDepartmentKey_ != keysNone_ ||
      unknownKey_ != keysUnknown_ || searching != keysSearching_) {
    ++keysGeneration_;
    keysSearching_ = searching;
    keysGrouping_ = grouping;
    keysSorting_ = sorting;
    keysNone_ = noDepartmentKey_;
    keysUnknown_ = unknownKey_;
  }
  return keysGeneration_;
}

bool PresenceOutlineViewModel::rowLess(const SortKey &a, const RowNode &ra, const SortKey &b, const RowNode &rb) {
  if (const int c = Compare(a, b)) return c < 0;
  return QString::compare(idOf(ra.device, ra.user), idOf(rb.device, rb.user), Qt::CaseSensitive) < 0;
}

bool PresenceOutlineViewModel::placementStillValid(const RowNode &row, const QString &newKey,
                                                   const SortKey &newSort) const {
  if (newKey != row.groupKey || !row.group) return false;
  const auto &rows = row.group->rows;
  const int p = row.position;
  if (p > 0 && !rowLess(rows[p - 1]->sortKey, *rows[p - 1], newSort, row)) return false;
  if (p + 1 < int(rows.size()) && !rowLess(newSort, row, rows[p + 1]->sortKey, *rows[p + 1])) return false;
  return true;
}

void PresenceOutlineViewModel::runPass() {
  PresenceFeed::Changes taken = feed_->take();
  const QHash<const void *, DevicePtr> &devices = taken.devices;
  const QHash<const void *, UserPtr> &users = taken.users;
  const bool rebuildWanted = taken.rebuild;
  bool resetWanted = taken.reset;
  if (taken.reInit) {
    reInit();
    resetWanted = true;
    feed_->dropReset();
  }
  if (!devices.isEmpty() || !users.isEmpty() || rebuildWanted || resetWanted) ++passCount_;
  if ((!devices.isEmpty() || !users.isEmpty()) && showAbsent_) readOptions();
  // A new session (a fresh start) brings a new snapshot.
  if (feed_->followSession(Session::SharedSession())) resetWanted = true;
  if (!built_) resetWanted = true;
  if (!rebuildWanted && !resetWanted && devices.isEmpty() && users.isEmpty()) {
    // A pass run directly took what this one was queued for.
    feed_->passApplied();
    return;
  }
  const std::shared_ptr<Session> &current = session();
  DeviceCollection *deviceCollection = current ? current->Devices() : nullptr;
  UserCollection *userCollection = current ? current->Users() : nullptr;

  const Grouping grouping = GroupingFromOption(group_);
  const Sorting sorting = SortingFromOption(sort_);
  const int generation = keysGeneration();
  bool needRebuild = rebuildWanted || resetWanted;
  std::vector<std::pair<RowNode *, quint32>> changed;
  changed.reserve(devices.size() + users.size());

  // A changed row takes its new fields and keys (once per change); it stays
  // in place when it keeps its group and its place among its neighbours.
  auto consider = [&](RowNode *row, bool wanted, RowKeys &&keys, quint32 changedSlots, quint32 version) {
    QString key = GroupKey(keys, grouping, noDepartmentKey_, unknownKey_);
    SortKey sortKey = MakeSortKey(keys, sorting);
    const quint32 columns = takeFields(*row, std::move(keys), changedSlots, version);
    const bool stays = !needRebuild && wanted && placementStillValid(*row, key, sortKey);
    row->groupKey = std::move(key);
    row->sortKey = std::move(sortKey);
    row->keysGeneration = generation;
    if (needRebuild) return;
    if (stays) {
      if (columns) changed.emplace_back(row, columns);
    } else {
      needRebuild = true;
    }
  };
  const DevicePtr local = current ? current->localDevice() : nullptr;
  bool localChanged = !local;
  // The panel of a selected user shows the device the user is at, which has
  // no row of its own in the users view.
  const QString selectedUserTel = selectedUserTelephone();
  bool selectedUsersDeviceChanged = false;
  // A device or user the collection no longer holds (dropped at a
  // resynchronisation) leaves the tree.
  for (const DevicePtr &device : std::as_const(devices)) {
    if (device == local) localChanged = true;
    RowNode *row = rowByEntity_.value(device.get());
    if (!row && !selectedUserTel.isEmpty() && device->ShortName() == selectedUserTel) selectedUsersDeviceChanged = true;
    if (!row && needRebuild) continue;
    quint32 version = 0, changedSlots = 0;
    RowKeys keys = RowKeys::FromDevice(device->Fields(kDeviceKeys, &version, row ? row->version : 0, &changedSlots));
    const bool held = deviceCollection && deviceCollection->Holds(device.get());
    const bool wanted = held && wantsRow(keys);
    if (row) consider(row, wanted, std::move(keys), changedSlots, version);
    else if (wanted) needRebuild = true;
  }
  for (const UserPtr &user : std::as_const(users)) {
    RowNode *row = rowByEntity_.value(user.get());
    if (!row && needRebuild) continue;
    quint32 version = 0, changedSlots = 0;
    RowKeys keys = RowKeys::FromUser(user->Fields(kUserKeys, &version, row ? row->version : 0, &changedSlots));
    const bool held = userCollection && userCollection->Holds(user.get());
    const bool wanted = held && wantsRow(keys);
    if (row) consider(row, wanted, std::move(keys), changedSlots, version);
    else if (wanted) needRebuild = true;
  }

  if (needRebuild) {
    rebuild(resetWanted);
  } else if (!changed.empty()) {
    // Cell by cell: a view repaints just those cells, where a range of
    // cells makes it repaint everything it shows.
    const int last = columnCount() - 1;
    for (const auto &[row, columns] : changed) {
      const QModelIndex first = indexOfNode(row, 0);
      if (columns == AllColumns) {
        emit dataChanged(first, first.siblingAtColumn(last));
        continue;
      }
      for (int c = 0; c <= last; ++c)
        if (columns & (1u << c)) emit dataChanged(first.siblingAtColumn(c), first.siblingAtColumn(c));
    }
    if (selectionTouched(changed)) emit rowSelectionShouldChange();
  }
  if (selectedUsersDeviceChanged && !needRebuild) emit rowSelectionShouldChange();
  feed_->passApplied();
  if (!devices.isEmpty() && localChanged) emit devicesChanged();
}

QString PresenceOutlineViewModel::selectedUserTelephone() const {
  if (!view_ || !view_->selectionModel() || view_->model() != this) return {};
  const QModelIndexList selected = view_->selectionModel()->selectedRows();
  if (selected.isEmpty() || !selected.first().isValid()) return {};
  auto *node = nodeOf(selected.first());
  if (node->isGroup) return {};
  auto *row = static_cast<RowNode *>(node);
  return row->user ? row->keys.CurrentTel : QString();
}

bool PresenceOutlineViewModel::selectionTouched(const std::vector<std::pair<RowNode *, quint32>> &changed) const {
  // Without a view to ask, every pass may touch what is selected.
  if (!view_ || !view_->selectionModel() || view_->model() != this) return true;
  const QModelIndexList selected = view_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return false;
  const QModelIndex first = selected.first();
  if (!first.isValid() || first.model() != this) return false;
  auto *node = nodeOf(first);
  if (node->isGroup) return false;
  auto *selectedRow = static_cast<RowNode *>(node);
  // A user row also shows the device it is at.
  const QString tel = selectedRow->user ? selectedRow->keys.CurrentTel : QString();
  for (const auto &entry : changed) {
    const RowNode *row = entry.first;
    if (row == selectedRow) return true;
    if (!tel.isEmpty() && row->device && row->keys.ShortName == tel) return true;
  }
  return false;
}

void PresenceOutlineViewModel::readKeys(RowNode &row, Grouping grouping, Sorting sorting, int generation) {
  quint32 version = 0;
  const bool searching = !searchTerms_.isEmpty();
  RowKeys keys =
      row.device ? RowKeys::FromDevice(row.device->Fields(deviceBuildKeys(grouping, sorting, searching), &version))
                 : RowKeys::FromUser(row.user->Fields(userBuildKeys(grouping, sorting, searching), &version));
  if (version != row.version) {
    // Read afresh for this build: the cells start over.
    row.cached = 0;
    row.icon = QVariant();
    row.version = version;
  }
  row.bold = PresenceCellValues::IsBold(keys.UserState);
  row.groupKey = grouping == Grouping::None ? FlatKey : GroupKey(keys, grouping, noDepartmentKey_, unknownKey_);
  row.sortKey = MakeSortKey(keys, sorting);
  row.keysGeneration = generation;
  row.keys = std::move(keys);
}

std::vector<PresenceOutlineViewModel::GroupPlan> PresenceOutlineViewModel::buildPlan(
    bool reuseRows, std::vector<std::unique_ptr<RowNode>> &fresh) {
  const Grouping grouping = GroupingFromOption(group_);
  const Sorting sorting = SortingFromOption(sort_);
  const int generation = keysGeneration();
  const std::shared_ptr<Session> &current = session();
  fresh.clear();
  std::vector<RowNode *> rows;
  bool haveList = false;
  const bool grouped = grouping != Grouping::None;
  const bool searching = !searchTerms_.isEmpty();
  const quint32 deviceKeys = deviceBuildKeys(grouping, sorting, searching);
  const quint32 userKeys = userBuildKeys(grouping, sorting, searching);
  auto accept = [&](const RowKeys &keys, bool custom) {
    return (!custom || customUsers_.contains(keys.ShortName)) && Matches(keys, searchTerms_);
  };
  // A row already in the tree holds the entity's fields as of the last pass
  // (every change since is queued for the next): it is taken as it is when
  // its keys were made with the same options. An entity without a row is
  // read once, and gets a row only when it is shown.
  auto add = [&](const auto &entity, RowKind kind, bool custom) {
    RowNode *row = reuseRows ? rowByEntity_.value(entity.get()) : nullptr;
    if (row) {
      if (row->keysGeneration != generation) readKeys(*row, grouping, sorting, generation);
      if (accept(row->keys, custom)) rows.push_back(row);
      return;
    }
    quint32 version = 0;
    RowKeys keys;
    if constexpr (std::is_same_v<std::decay_t<decltype(entity)>, DevicePtr>)
      keys = RowKeys::FromDevice(entity->Fields(deviceKeys, &version));
    else
      keys = RowKeys::FromUser(entity->Fields(userKeys, &version));
    if (!accept(keys, custom)) return;
    auto r = std::make_unique<RowNode>();
    r->isGroup = false;
    r->kind = kind;
    if constexpr (std::is_same_v<std::decay_t<decltype(entity)>, DevicePtr>) r->device = entity;
    else r->user = entity;
    r->version = version;
    r->bold = PresenceCellValues::IsBold(keys.UserState);
    r->groupKey = grouped ? GroupKey(keys, grouping, noDepartmentKey_, unknownKey_) : FlatKey;
    r->sortKey = MakeSortKey(keys, sorting);
    r->keysGeneration = generation;
    r->keys = std::move(keys);
    rows.push_back(r.get());
    fresh.push_back(std::move(r));
  };
  auto addDevices = [&](bool custom) {
    DeviceCollection *collection = current ? current->Devices() : nullptr;
    if (!collection) return;
    haveList = true;
    const QList<DevicePtr> all = collection->GetEntitiesInOrder();
    rows.reserve(rows.size() + size_t(all.size()));
    fresh.reserve(fresh.size() + size_t(all.size()));
    // Reading the devices is waiting for memory, most of it: each is asked
    // for a few devices ahead.
    const qsizetype n = all.size();
    for (qsizetype i = 0; i < n; ++i) {
      if (i + 12 < n && all[i + 12]) all[i + 12]->prefetch(0, deviceKeys);
      if (i + 8 < n && all[i + 8]) all[i + 8]->prefetch(1, deviceKeys);
      if (i + 4 < n && all[i + 4]) all[i + 4]->prefetch(2, deviceKeys);
      if (const DevicePtr &d = all[i]) add(d, DeviceRow, custom);
    }
  };
  auto addUsers = [&](bool custom) {
    UserCollection *collection = current ? current->Users() : nullptr;
    if (!collection) return;
    haveList = true;
    const QList<UserPtr> all = collection->GetEntitiesInOrder();
    rows.reserve(rows.size() + size_t(all.size()));
    fresh.reserve(fresh.size() + size_t(all.size()));
    for (const UserPtr &u : all)
      if (u) add(u, UserRow, custom);
  };
  if (show_ == QLatin1String("users")) {
    addUsers(false);
  } else if (show_ == QLatin1String("extensions")) {
    addDevices(false);
  } else if (current && current->Users() && !customUsers_.isEmpty()) {
    addUsers(true);
    addDevices(true);
  }

  std::vector<GroupPlan> plans;
  if (!haveList) return plans;
  if (!grouped) {
    plans.push_back({FlatKey, std::move(rows)});
  } else {
    QHash<QString, int> slot;
    const QString *lastKey = nullptr;
    int last = -1;
    for (RowNode *row : rows) {
      // Neighbours often share a group: the last one is tried first.
      if (!lastKey || *lastKey != row->groupKey) {
        auto it = slot.constFind(row->groupKey);
        if (it == slot.constEnd()) {
          it = slot.insert(row->groupKey, int(plans.size()));
          plans.push_back({row->groupKey, {}});
        }
        last = *it;
        lastKey = &row->groupKey;
      }
      plans[size_t(last)].rows.push_back(row);
    }
    const QString none = noDepartmentKey_, unknown = unknownKey_;
    std::sort(plans.begin(), plans.end(),
              [&](const GroupPlan &a, const GroupPlan &b) { return GroupKeyLess(a.key, b.key, none, unknown); });
  }
  for (GroupPlan &plan : plans) sortRows(plan.rows);
  return plans;
}

void PresenceOutlineViewModel::sortRows(std::vector<RowNode *> &rows) {
  // Orders without a text field (telephone, state) compare numbers: they
  // are sorted as a compact list of numbers, the rows read only for ties.
  for (const RowNode *row : rows)
    if (!row->sortKey.text.isEmpty()) {
      std::sort(rows.begin(), rows.end(),
                [](const RowNode *a, const RowNode *b) { return rowLess(a->sortKey, *a, b->sortKey, *b); });
      return;
    }
  struct Entry {
    int kind, missing, telMissing;
    qint64 number, telNumber;
    RowNode *row;
  };
  std::vector<Entry> entries;
  entries.reserve(rows.size());
  for (RowNode *row : rows) {
    const SortKey &k = row->sortKey;
    entries.push_back({k.kind, k.missing, k.telMissing, k.number, k.telNumber, row});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.missing != b.missing) return a.missing < b.missing;
    if (a.number != b.number) return a.number < b.number;
    if (a.telMissing != b.telMissing) return a.telMissing < b.telMissing;
    if (a.telNumber != b.telNumber) return a.telNumber < b.telNumber;
    return rowLess(a.row->sortKey, *a.row, b.row->sortKey, *b.row);
  });
  for (size_t i = 0; i < entries.size(); ++i) rows[i] = entries[i].row;
}

const void *PresenceOutlineViewModel::entityOf(const RowNode &row) const {
  return row.device ? static_cast<const void *>(row.device.get()) : static_cast<const void *>(row.user.get());
}

quint32 PresenceOutlineViewModel::takeFields(RowNode &row, RowKeys &&keys, quint32 changedSlots,
                                             quint32 version) const {
  row.version = version;
  if (!changedSlots) return 0;
  const quint32 candidates = row.device ? deviceColumns(changedSlots) : userColumns(changedSlots);
  row.keys = std::move(keys);
  const bool bold = PresenceCellValues::IsBold(row.keys.UserState);
  // A cell shown before changed when its value differs; one never asked for
  // is reported for every change of its fields.
  quint32 changed = candidates & ~row.cached;
  if (candidates & row.cached) {
    const DeviceFields d = row.device ? row.device->Fields() : DeviceFields();
    const UserFields u = row.user ? row.user->Fields() : UserFields();
    for (int c = 0; c < PresenceCellValues::ColumnCount; ++c) {
      if (!(candidates & row.cached & (1u << c))) continue;
      QVariant v = valueOf(row, d, u, c);
      if (v != (*row.cells)[size_t(c)]) {
        (*row.cells)[size_t(c)] = std::move(v);
        changed |= 1u << c;
      }
    }
  }
  if (bold != row.bold) changed = AllColumns;
  row.bold = bold;
  // What changes a row's texts may change its state image too.
  if (changed) {
    row.icon = QVariant();
    changed |= 1u << imageColumn();
  }
  return changed;
}

void PresenceOutlineViewModel::rebuild(bool reset) {
  emit rowSelectionShouldChange();
  noteExpanded();
  std::vector<std::unique_ptr<RowNode>> fresh;
  std::vector<GroupPlan> plans = buildPlan(!reset, fresh);
  const Grouping grouping = GroupingFromOption(group_);
  const bool custom = show_ != QLatin1String("users") && show_ != QLatin1String("extensions");

  // Old nodes that the new tree no longer holds stay alive until the
  // persistent indexes pointing at them are moved.
  std::vector<std::unique_ptr<RowNode>> oldRows;
  std::vector<std::unique_ptr<GroupNode>> oldGroups;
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

  // The rows of the tree the plan keeps stay (persistent indexes follow
  // them); the fresh ones join them.
  size_t total = 0;
  for (const GroupPlan &plan : plans) {
    total += plan.rows.size();
    for (RowNode *row : plan.rows) row->seen = true;
  }
  {
    std::vector<std::unique_ptr<RowNode>> store;
    store.reserve(total);
    for (auto &r : rowStore_) (r->seen ? store : oldRows).push_back(std::move(r));
    for (auto &r : fresh) {
      if (custom) setMonitored(*r, true);
      store.push_back(std::move(r));
    }
    rowStore_.swap(store);
  }
  rowByEntity_.clear();
  rowByEntity_.reserve(qsizetype(total));

  // The group of each key is reused, so that its persistent indexes
  // (selection, expansion) follow it.
  QHash<QString, GroupNode *> previousGroups;
  previousGroups.swap(groupByKey_);
  std::unordered_map<GroupNode *, std::unique_ptr<GroupNode>> ownedGroups;
  for (auto &g : groups_) ownedGroups.emplace(g.get(), std::move(g));
  groups_.clear();
  if (reset) previousGroups.clear();

  for (GroupPlan &plan : plans) {
    GroupNode *group = nullptr;
    if (GroupNode *old = previousGroups.value(plan.key)) {
      auto it = ownedGroups.find(old);
      groups_.push_back(std::move(it->second));
      ownedGroups.erase(it);
      group = groups_.back().get();
    } else {
      auto g = std::make_unique<GroupNode>();
      g->isGroup = true;
      g->key = plan.key;
      group = g.get();
      groups_.push_back(std::move(g));
    }
    group->position = int(groups_.size()) - 1;
    groupByKey_.insert(plan.key, group);
    group->rows = std::move(plan.rows);
    const int n = int(group->rows.size());
    for (int i = 0; i < n; ++i) {
      RowNode *row = group->rows[size_t(i)];
      row->group = group;
      row->position = i;
      row->seen = false;
      rowByEntity_.insert(entityOf(*row), row);
    }
  }
  flat_ = grouping == Grouping::None;
  built_ = true;
  for (auto &kv : ownedGroups) oldGroups.push_back(std::move(kv.second));

  if (reset) {
    endResetModel();
  } else {
    QModelIndexList after;
    after.reserve(persistentBefore.size());
    for (const auto &[node, column] : persistentNodes) {
      bool alive = false;
      if (node) {
        if (node->isGroup) {
          auto *g = static_cast<GroupNode *>(node);
          alive = !flat_ && groupByKey_.value(g->key) == g;
        } else {
          auto *r = static_cast<RowNode *>(node);
          alive = rowByEntity_.value(entityOf(*r)) == r;
        }
      }
      after << (alive ? indexOfNode(node, column) : QModelIndex());
    }
    changePersistentIndexList(persistentBefore, after);
    emit layoutChanged();
  }
  ++rebuildCount_;
  oldRows.clear();
  oldGroups.clear();
  restoreExpanded();
  scheduleMonitorVisible();
  emit treeRebuilt();
}
