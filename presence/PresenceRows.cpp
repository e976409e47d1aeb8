/*
 * Keeps the tree of groups and rows and brings it up to date in two ways. A pass gives changed
 * rows their new fields and lists the columns to refresh, or reports that a rebuild is needed as
 * soon as one row would move, appear or leave. A rebuild then runs in two steps: the plan picks,
 * groups and sorts the rows, and the commit swaps them into the tree and hands back the nodes that
 * left. Both ways share the keys stored in the rows, stamped with a generation number that tells
 * whether they were made under the current options. Cell values are worked out when first asked
 * for and kept in the row.
 */
#include "presence/PresenceRows.h"

#include <algorithm>
#include <type_traits>
#include <unordered_map>

#include "ZEZeda/Collections.h"
#include "ZEZeda/GeneralHelpers.h"
#include "ZEZeda/Session.h"
#include "presence/PresenceRowFields.h"

using namespace PresenceTree;
using namespace PresenceRowFields;

namespace {

// One of the two must be set: without a device the user is read unchecked.
QString idOf(const DevicePtr &device, const UserPtr &user) { return device ? device->ID() : user->ID(); }

// The keys of a changed entity, and what changed since the row's version.
RowKeys changedKeys(const DevicePtr &device, quint32 since, quint32 *version, quint32 *changedSlots) {
  // Reads the full key set, not the narrower one of a build, so the row's stored keys are complete
  // whatever the options are.
  return RowKeys::FromDevice(device->Fields(kDeviceKeys, version, since, changedSlots));
}

RowKeys changedKeys(const UserPtr &user, quint32 since, quint32 *version, quint32 *changedSlots) {
  return RowKeys::FromUser(user->Fields(kUserKeys, version, since, changedSlots));
}

}  // namespace

// The address of the device or user is the key of rowByEntity_, so a row is found by the identity
// of its entity and not by its short name.
const void *PresenceRows::entityOf(const RowNode &row) {
  return row.device ? static_cast<const void *>(row.device.get()) : static_cast<const void *>(row.user.get());
}

// The node is read here, so it must still be alive; nodes taken out by a commit are, for as long
// as the returned Gone is kept. In a flat tree the one group is a mere container and has no row of
// its own, hence false for it.
bool PresenceRows::holds(const Node *node) const {
  if (!node) return false;
  if (node->isGroup) {
    auto *g = static_cast<const GroupNode *>(node);
    return !flat_ && groupByKey_.value(g->key) == g;
  }
  auto *r = static_cast<const RowNode *>(node);
  return rowByEntity_.value(entityOf(*r)) == r;
}

// ---------------------------------------------------------------------------
// Cells, and the states shown while not logged in

const QVariant &PresenceRows::cell(const RowNode &row, int column) const {
  if (!(row.cached & (1u << column))) {
    // The rows a view shows ask for all their cells: one reading fills them.
    const DeviceFields d = row.device ? row.device->Fields() : DeviceFields();
    const UserFields u = row.user ? row.user->Fields() : UserFields();
    // The array is made when a cell is first asked for, so rows that no view shows carry no cell
    // storage.
    if (!row.cells) row.cells = std::make_unique<std::array<QVariant, PresenceCellValues::ColumnCount>>();
    for (int c = 0; c < PresenceCellValues::ColumnCount; ++c) {
      if (row.cached & (1u << c)) continue;
      (*row.cells)[size_t(c)] = valueOf(row, d, u, c);
    }
    // Marks all columns at once, so the next call for any of them skips the reading above. Columns
    // are bits of a 32-bit mask, which limits their number to 32.
    row.cached = ~0u;
  }
  return (*row.cells)[size_t(column)];
}

QVariant PresenceRows::valueOf(const RowNode &row, const DeviceFields &d, const UserFields &u, int column) const {
  if (!cellContext_.sessionLive) {
    // A session that is not logged in knows no current state, nor the
    // direction of a call that may have ended meanwhile, nor what anyone
    // set since: the last values are not shown as current.
    switch (column) {
    case PresenceCellValues::StateCol: return PresenceCellValues::StateWord(StringFromDeviceState(DeviceStateOffline));
    case PresenceCellValues::DirectionCol:
    case PresenceCellValues::UserStateCol:
    case PresenceCellValues::AgentStateCol:
    case PresenceCellValues::VoicemailCol:
    case PresenceCellValues::DndCol:
    case PresenceCellValues::ForwardCol:
    case PresenceCellValues::ContactCol:
    case PresenceCellValues::MessageCol:
    case PresenceCellValues::AvailabilityCol: return QString(QLatin1String(""));
    default: break;
    }
  }
  const bool policy = cellContext_.policyAvailability;
  return row.device ? PresenceCellValues::ValueForDevice(d, column, cellContext_.words, policy)
                    : PresenceCellValues::ValueForUser(u, column, cellContext_.words, policy);
}

// Needed when something other than an entity's fields changes what cells show, such as
// cellContext_: takeFields reacts to changed slots and would not notice. The arrays stay allocated
// and are refilled on the next request.
void PresenceRows::forgetCells() {
  for (auto &row : rowStore_) {
    row->cached = 0;
    row->icon = QVariant();
  }
}

quint32 PresenceRows::takeFields(RowNode &row, RowKeys &&keys, quint32 changedSlots, quint32 version) const {
  row.version = version;
  if (!changedSlots) return 0;
  // Example: the state slot changes while the session is not live, on a row whose shown cell
  // already has the offline word. StateCol is a candidate, valueOf gives the same word again, and
  // the result is 0 unless the bold flag flips. Had the cells not been asked for yet, StateCol and
  // ImageCol would be reported.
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
  // Bold applies to the whole row, so a flip repaints the cells whose values stayed the same too.
  if (bold != row.bold) changed = AllColumns;
  row.bold = bold;
  // What changes a row's texts may change its state image too.
  if (changed) {
    row.icon = QVariant();
    changed |= 1u << PresenceColumns::ImageCol;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// The pass: changed devices and users in place, or a build

bool PresenceRows::wantsRow(const RowKeys &row, const Options &options) const {
  // Any other value of show means the custom list, which takes devices and users alike by short
  // name.
  if (options.show == QLatin1String("extensions")) return !row.isUser && Matches(row, options.search);
  if (options.show == QLatin1String("users")) return row.isUser && Matches(row, options.search);
  return options.customUsers.contains(row.ShortName) && Matches(row, options.search);
}

// Compares the options with those of the last call and steps the number when the stored keys can
// no longer be used. Of the search only its presence counts: going from "mu" to "mul" keeps the
// generation, while going from no search to "m" steps it, because rows built without a search may
// lack the texts that Matches needs.
int PresenceRows::keysGeneration(const Options &options) {
  const Grouping grouping = GroupingFromOption(options.group);
  const Sorting sorting = SortingFromOption(options.sort);
  const bool searching = !options.search.isEmpty();
  if (grouping != keysGrouping_ || sorting != keysSorting_ || options.noDepartmentKey != keysNone_ ||
      options.unknownKey != keysUnknown_ || searching != keysSearching_ || cellContext_.sessionLive != keysLive_) {
    ++keysGeneration_;
    keysLive_ = cellContext_.sessionLive;
    keysSearching_ = searching;
    keysGrouping_ = grouping;
    keysSorting_ = sorting;
    keysNone_ = options.noDepartmentKey;
    keysUnknown_ = options.unknownKey;
  }
  return keysGeneration_;
}

QString PresenceRows::groupKeyOf(const RowKeys &keys, Grouping grouping, const Options &options) const {
  // While the session is not live, grouping by state puts all rows into the one offline group, in
  // line with the word their state cells show.
  if (grouping == Grouping::State && !cellContext_.sessionLive) return StringFromDeviceState(DeviceStateOffline);
  return GroupKey(keys, grouping, options.noDepartmentKey, options.unknownKey);
}

SortKey PresenceRows::sortKeyOf(const RowKeys &keys, Sorting sorting) const {
  SortKey key = MakeSortKey(keys, sorting);
  // The last known state must not influence the order either: with equal numbers the rest of the
  // key, and then the identifier, decides.
  if (sorting == Sorting::State && !cellContext_.sessionLive) key.number = static_cast<unsigned>(DeviceStateOffline);
  return key;
}

// The identifier breaks ties so that the order does not depend on the sequence in which rows were
// gathered. It is fetched just when the keys compare equal.
bool PresenceRows::rowLess(const SortKey &a, const RowNode &ra, const SortKey &b, const RowNode &rb) {
  if (const int c = Compare(a, b)) return c < 0;
  return QString::compare(idOf(ra.device, ra.user), idOf(rb.device, rb.user), Qt::CaseSensitive) < 0;
}

// Checks the two neighbours and no others, which is enough because the rest of the group is
// already in order. Between 201 and 209, a row going from 205 to 207 stays, while one going to 210
// fails the second test and leads to a rebuild.
bool PresenceRows::placementStillValid(const RowNode &row, const QString &newKey, const SortKey &newSort) const {
  if (newKey != row.groupKey || !row.group) return false;
  const auto &rows = row.group->rows;
  const int p = row.position;
  if (p > 0 && !rowLess(rows[p - 1]->sortKey, *rows[p - 1], newSort, row)) return false;
  if (p + 1 < int(rows.size()) && !rowLess(newSort, row, rows[p + 1]->sortKey, *rows[p + 1])) return false;
  return true;
}

// Updates fields and keys inside existing rows but moves no node: when the result asks for a
// rebuild, the tree keeps its old shape until a plan is committed.
PresenceRows::Pass PresenceRows::pass(const QHash<const void *, DevicePtr> &devices,
                                      const QHash<const void *, UserPtr> &users, bool rebuild,
                                      const Options &options, const std::shared_ptr<Session> &session,
                                      const QString &selectedUserTel) {
  DeviceCollection *deviceCollection = session ? session->Devices() : nullptr;
  UserCollection *userCollection = session ? session->Users() : nullptr;

  const Grouping grouping = GroupingFromOption(options.group);
  const Sorting sorting = SortingFromOption(options.sort);
  const int generation = keysGeneration(options);
  Pass result;
  bool &needRebuild = result.rebuild;
  needRebuild = rebuild;
  std::vector<std::pair<RowNode *, quint32>> &changed = result.changed;
  changed.reserve(devices.size() + users.size());

  // A changed row takes its new fields and keys (once per change); it stays
  // in place when it keeps its group and its place among its neighbours.
  auto consider = [&](RowNode *row, bool wanted, RowKeys &&keys, quint32 changedSlots, quint32 version) {
    // Both keys are worked out first because takeFields moves the contents of keys into the row.
    QString key = groupKeyOf(keys, grouping, options);
    SortKey sortKey = sortKeyOf(keys, sorting);
    const quint32 columns = takeFields(*row, std::move(keys), changedSlots, version);
    // Must come before the assignments below: the placement test compares the new group key with
    // the one the row still holds.
    const bool stays = !needRebuild && wanted && placementStillValid(*row, key, sortKey);
    row->groupKey = std::move(key);
    row->sortKey = std::move(sortKey);
    // The keys are stored even when a rebuild is due, since the plan takes a row of the current
    // generation as it stands, without reading its entity again.
    row->keysGeneration = generation;
    // From here on no more columns are listed; rows listed before the rebuild became necessary
    // remain in the result.
    if (needRebuild) return;
    if (stays) {
      if (columns) changed.emplace_back(row, columns);
    } else {
      needRebuild = true;
    }
  };
  const DevicePtr local = session ? session->localDevice() : nullptr;
  result.localChanged = !local;
  // A changed entity's row takes its new fields; one without a row may
  // need one. A device or user the collection no longer holds (dropped at
  // a resynchronisation) leaves the tree.
  auto visit = [&](const auto &entity, RowNode *row, const auto *collection) {
    // Without a row there is no earlier version to compare with, so the comparison starts from 0.
    quint32 version = 0, changedSlots = 0;
    RowKeys keys = changedKeys(entity, row ? row->version : 0, &version, &changedSlots);
    const bool held = collection && collection->Holds(entity.get());
    const bool wanted = held && wantsRow(keys, options);
    if (row) consider(row, wanted, std::move(keys), changedSlots, version);
    else if (wanted) needRebuild = true;
  };
  for (const DevicePtr &device : devices) {
    if (device == local) result.localChanged = true;
    RowNode *row = rowByEntity_.value(device.get());
    // The panel of a selected user shows the device the user is at, which
    // has no row of its own in the users view.
    if (!row && !selectedUserTel.isEmpty() && device->ShortName() == selectedUserTel)
      result.selectedUsersDeviceChanged = true;
    // Once a rebuild is due, an entity without a row can be skipped, as the build reads it anyway.
    // One with a row must still be visited, or the plan would reuse its outdated fields.
    if (row || !needRebuild) visit(device, row, deviceCollection);
  }
  for (const UserPtr &user : users) {
    RowNode *row = rowByEntity_.value(user.get());
    if (row || !needRebuild) visit(user, row, userCollection);
  }
  return result;
}

// ---------------------------------------------------------------------------
// A build: the plan, then the commit

void PresenceRows::readKeys(RowNode &row, const Options &options, Grouping grouping, Sorting sorting,
                            int generation) {
  quint32 version = 0;
  const bool searching = !options.search.isEmpty();
  // Fields outside the mask are not fetched, so these keys serve the present kind of options; the
  // generation stored below is what stops a later build from using them under another kind.
  RowKeys keys =
      row.device ? RowKeys::FromDevice(row.device->Fields(deviceBuildKeys(grouping, sorting, searching), &version))
                 : RowKeys::FromUser(row.user->Fields(userBuildKeys(grouping, sorting, searching), &version));
  // An equal version means the entity has not changed since the row last read it, so the cells
  // already worked out are kept.
  if (version != row.version) {
    // Read afresh for this build: the cells start over.
    row.cached = 0;
    row.icon = QVariant();
    row.version = version;
  }
  row.bold = PresenceCellValues::IsBold(keys.UserState);
  row.groupKey = grouping == Grouping::None ? FlatKey : groupKeyOf(keys, grouping, options);
  row.sortKey = sortKeyOf(keys, sorting);
  row.keysGeneration = generation;
  row.keys = std::move(keys);
}

// Leaves the structure of the tree alone, though reused rows may have their keys read again. The
// returned plan points into rowStore_ as well as its own fresh rows, so it has to be committed
// before the tree changes in another way.
PresenceRows::Plan PresenceRows::plan(bool reuseRows, const Options &options,
                                      const std::shared_ptr<Session> &session) {
  const Grouping grouping = GroupingFromOption(options.group);
  const Sorting sorting = SortingFromOption(options.sort);
  const int generation = keysGeneration(options);
  Plan result;
  result.flat = grouping == Grouping::None;
  std::vector<std::unique_ptr<RowNode>> &fresh = result.fresh;
  std::vector<RowNode *> rows;
  bool haveList = false;
  const bool grouped = grouping != Grouping::None;
  const QString &search = options.search;
  const QStringList &customUsers = options.customUsers;
  const bool searching = !search.isEmpty();
  const quint32 deviceKeys = deviceBuildKeys(grouping, sorting, searching);
  const quint32 userKeys = userBuildKeys(grouping, sorting, searching);
  auto accept = [&](const RowKeys &keys, bool custom) {
    return (!custom || customUsers.contains(keys.ShortName)) && Matches(keys, search);
  };
  // A row already in the tree holds the entity's fields as of the last pass
  // (every change since is queued for the next): it is taken as it is when
  // its keys were made with the same options. An entity without a row is
  // read once, and gets a row only when it is shown.
  auto add = [&](const auto &entity, Kind kind, bool custom) {
    // Without reuse, accepted entities get new nodes even if they had a row, and the commit then
    // hands back all the old ones.
    RowNode *row = reuseRows ? rowByEntity_.value(entity.get()) : nullptr;
    if (row) {
      if (row->keysGeneration != generation) readKeys(*row, options, grouping, sorting, generation);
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
    r->groupKey = grouped ? groupKeyOf(keys, grouping, options) : FlatKey;
    r->sortKey = sortKeyOf(keys, sorting);
    r->keysGeneration = generation;
    r->keys = std::move(keys);
    rows.push_back(r.get());
    // Moving the owner leaves the node at its address, so the pointer just stored in rows stays
    // good.
    fresh.push_back(std::move(r));
  };
  auto addDevices = [&](bool custom) {
    DeviceCollection *collection = session ? session->Devices() : nullptr;
    if (!collection) return;
    haveList = true;
    const QList<DevicePtr> all = collection->GetEntitiesInOrder();
    rows.reserve(rows.size() + size_t(all.size()));
    fresh.reserve(fresh.size() + size_t(all.size()));
    // Reading the devices is waiting for memory, most of it: each is asked
    // for a few devices ahead.
    const qsizetype n = all.size();
    for (qsizetype i = 0; i < n; ++i) {
      // Three stages run at falling distances: device 12 gets stage 0 at i = 0, stage 1 at i = 4
      // and stage 2 at i = 8, and is read at i = 12. The first devices get fewer stages, and the
      // first four none.
      if (i + 12 < n && all[i + 12]) all[i + 12]->prefetch(0, deviceKeys);
      if (i + 8 < n && all[i + 8]) all[i + 8]->prefetch(1, deviceKeys);
      if (i + 4 < n && all[i + 4]) all[i + 4]->prefetch(2, deviceKeys);
      if (const DevicePtr &d = all[i]) add(d, DeviceKind, custom);
    }
  };
  auto addUsers = [&](bool custom) {
    UserCollection *collection = session ? session->Users() : nullptr;
    if (!collection) return;
    haveList = true;
    const QList<UserPtr> all = collection->GetEntitiesInOrder();
    rows.reserve(rows.size() + size_t(all.size()));
    fresh.reserve(fresh.size() + size_t(all.size()));
    for (const UserPtr &u : all)
      if (u) add(u, UserKind, custom);
  };
  if (options.show == QLatin1String("users")) {
    addUsers(false);
  } else if (options.show == QLatin1String("extensions")) {
    addDevices(false);
  } else if (session && session->Users() && !customUsers.isEmpty()) {
    addUsers(true);
    addDevices(true);
  }

  std::vector<GroupPlan> &plans = result.groups;
  // Without a collection, or with an empty custom list, the plan has no group at all. A list that
  // was read but matched nothing still gives one empty group when flat.
  if (!haveList) return result;
  if (!grouped) {
    plans.push_back({FlatKey, std::move(rows)});
  } else {
    QHash<QString, int> slot;
    const QString *lastKey = nullptr;
    int last = -1;
    // With the keys Sales, Sales, IT, Sales the hash is asked for rows one, three and four, and
    // the groups get slots 0 and 1. Slots are indexes and not pointers because plans may
    // reallocate while it grows.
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
    const QString none = options.noDepartmentKey, unknown = options.unknownKey;
    // The slots stop matching the groups after this sort, so it has to follow the distribution of
    // the rows.
    std::sort(plans.begin(), plans.end(),
              [&](const GroupPlan &a, const GroupPlan &b) { return GroupKeyLess(a.key, b.key, none, unknown); });
  }
  for (GroupPlan &plan : plans) sortRows(plan.rows);
  return result;
}

void PresenceRows::sortRows(std::vector<RowNode *> &rows) {
  // Orders without a text field (telephone, state) compare numbers: they
  // are sorted as a compact list of numbers, the rows read only for ties.
  for (const RowNode *row : rows)
    if (!row->sortKey.text.isEmpty()) {
      std::sort(rows.begin(), rows.end(),
                [](const RowNode *a, const RowNode *b) { return rowLess(a->sortKey, *a, b->sortKey, *b); });
      return;
    }
  // Copies of the numeric parts of the sort key, kept side by side so that sorting need not follow
  // the row pointers.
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
  // This order has to agree with rowLess, because placementStillValid later judges places by it.
  // Numbers 201 and 205 are settled here; rows equal in all five values go to rowLess, down to the
  // identifier.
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

// The caller receives ownership of the removed rows and groups, so pointers to them stay readable
// until it drops the result. Reused rows and groups keep their addresses.
PresenceRows::Gone PresenceRows::commit(Plan &&plan, bool reset) {
  Gone gone;
  std::vector<GroupPlan> &plans = plan.groups;
  // The rows of the tree the plan keeps stay (persistent indexes follow
  // them); the fresh ones join them.
  size_t total = 0;
  for (const GroupPlan &group : plans) {
    total += group.rows.size();
    for (RowNode *row : group.rows) row->seen = true;
  }
  {
    std::vector<std::unique_ptr<RowNode>> store;
    store.reserve(total);
    // Relies on seen being false for rows outside the plan; the loop further down clears the mark
    // again for the next commit.
    for (auto &r : rowStore_) (r->seen ? store : gone.rows).push_back(std::move(r));
    for (auto &r : plan.fresh) store.push_back(std::move(r));
    rowStore_.swap(store);
  }
  rowByEntity_.clear();
  rowByEntity_.reserve(qsizetype(total));

  QHash<QString, GroupNode *> previousGroups;
  previousGroups.swap(groupByKey_);
  // Ownership is parked by address so that a reused group can be taken out alone; what remains at
  // the end is what the tree no longer uses.
  std::unordered_map<GroupNode *, std::unique_ptr<GroupNode>> ownedGroups;
  for (auto &g : groups_) ownedGroups.emplace(g.get(), std::move(g));
  groups_.clear();
  // With no earlier group to be found, a reset gives all groups new nodes and sends the old ones
  // to gone.
  if (reset) previousGroups.clear();

  for (GroupPlan &groupPlan : plans) {
    GroupNode *group = nullptr;
    // Going from the groups IT, Sales to HR, Sales makes a new node for HR at position 0, keeps
    // the Sales node at position 1 and leaves the IT node over for gone.
    if (GroupNode *old = previousGroups.value(groupPlan.key)) {
      auto it = ownedGroups.find(old);
      groups_.push_back(std::move(it->second));
      ownedGroups.erase(it);
      group = groups_.back().get();
    } else {
      auto g = std::make_unique<GroupNode>();
      g->isGroup = true;
      g->key = groupPlan.key;
      group = g.get();
      groups_.push_back(std::move(g));
    }
    group->position = int(groups_.size()) - 1;
    groupByKey_.insert(groupPlan.key, group);
    group->rows = std::move(groupPlan.rows);
    const int n = int(group->rows.size());
    for (int i = 0; i < n; ++i) {
      RowNode *row = group->rows[size_t(i)];
      // The parent and position are rewritten for reused rows too, as placementStillValid looks up
      // a row's neighbours through them.
      row->group = group;
      row->position = i;
      row->seen = false;
      rowByEntity_.insert(entityOf(*row), row);
    }
  }
  flat_ = plan.flat;
  built_ = true;
  for (auto &kv : ownedGroups) gone.groups.push_back(std::move(kv.second));
  return gone;
}
