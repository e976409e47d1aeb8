/*
 * Keeps devices by id, with an index from short name to id and a cached list beside them, all
 * guarded by mutex_. The apply overloads and applyList read an id from their input and meet in
 * applyLocked, which creates or merges the device and repairs the index. Applying only reports
 * what changed; telling the delegates through notify is a separate step for the caller. A resync
 * is bracketed by beginResync and endResync, and the latter returns the ids it dropped.
 */
#include "ZEZeda/Collections.h"

#include <QMutexLocker>
#include <utility>

#include "CollectionSupport.h"
#include "PacketScan.h"
#include "ZEZeda/ModelCodec.h"

using namespace CollectionSupport;

DeviceCollection::DeviceCollection(std::weak_ptr<SessionLink> link) : link_(std::move(link)) { hub()->attach(this); }

DeviceCollection::~DeviceCollection() { hub()->detach(this); }

void DeviceCollection::AddDelegate(DevicesMonitorDelegate *x) { delegates_.add(x); }
void DeviceCollection::RemoveDelegate(DevicesMonitorDelegate *x) { delegates_.remove(x); }

EntityMap<Device> DeviceCollection::GetCopyOfEntities() const {
  QMutexLocker lock(&mutex_);
  return byId_;
}

QList<DevicePtr> DeviceCollection::GetEntitiesInOrder() const {
  QMutexLocker lock(&mutex_);
  // Built on the first call after a change of membership and reused until the next one. Merging
  // into a known device leaves it valid, since the list holds the same device objects.
  if (!orderedValid_) {
    ordered_ = byId_.values();
    orderedValid_ = true;
  }
  return ordered_;
}

DevicePtr DeviceCollection::DeviceWithShortname(const QString &shortName) const {
  QMutexLocker lock(&mutex_);
  auto it = idByShortName_.constFind(shortName);
  return it == idByShortName_.cend() ? nullptr : byId_.value(*it);
}

DevicePtr DeviceCollection::DeviceWithID(const QString &id) const {
  QMutexLocker lock(&mutex_);
  return byId_.value(id);
}

bool DeviceCollection::Holds(const Device *device) const {
  QMutexLocker lock(&mutex_);
  return device && held_.contains(device);
}

bool DeviceCollection::GetPhase() const {
  QMutexLocker lock(&mutex_);
  return phase_;
}

int DeviceCollection::count() const {
  QMutexLocker lock(&mutex_);
  return static_cast<int>(byId_.size());
}

DevicePtr DeviceCollection::apply(const QVariantMap &fields, bool *changed) {
  QVariantMap own = ModelCodec::fieldsOf(fields);
  return applyWith(idOf(own), [&own](Device &d, quint32 *) { return d.merge(std::move(own)); }, changed);
}

DevicePtr DeviceCollection::apply(const PacketNode &device, bool *changed) {
  // Straight from the element into the device's fields.
  return applyWith(idOf(device), [&device](Device &d, quint32 *) { return d.mergeElement(device); }, changed);
}

DevicePtr DeviceCollection::apply(const PacketScan &scan, qsizetype element, bool *changed) {
  qsizetype idChild = -1;
  const QString id = idOf(scan, element, &idChild);
  return applyWith(
      id, [&](Device &d, quint32 *mask) { return d.mergeScanned(scan, element, mask, idChild, id); }, changed);
}

void DeviceCollection::applyList(const PacketScan &scan, qsizetype list, const QString &localShortName,
                                 QList<DevicePtr> *changed, bool *local,
                                 const std::function<bool(qsizetype element)> &skip) {
  // Held for the whole list, so readers see all of it or nothing, and skip runs under the lock.
  // *local is only ever set to true here; the caller must start it at false.
  QMutexLocker lock(&mutex_);
  const qsizetype count = elementsIn(scan, list);
  held_.reserve(held_.size() + count);
  idByShortName_.reserve(idByShortName_.size() + count);
  changed->reserve(changed->size() + count);
  scan.forEachChild(list, [&](qsizetype element) {
    if (!scan.nameIs(element, QLatin1StringView("Device"))) return;
    if (skip && skip(element)) return;
    qsizetype idChild = -1;
    const QString id = idOf(scan, element, &idChild);
    if (id.isEmpty()) return;
    bool didChange = false;
    QString shortName;
    DevicePtr dev = applyLocked(
        id, [&](Device &d, quint32 *mask) { return d.mergeScanned(scan, element, mask, idChild, id); }, &didChange,
        &shortName);
    if (!didChange) return;
    if (!localShortName.isEmpty() && shortName == localShortName) *local = true;
    changed->append(std::move(dev));
  });
}

DevicePtr DeviceCollection::applyWith(const QString &id, const Merge &merge, bool *changed) {
  // Set before the id is checked, so a caller also gets a definite false when the input has no id
  // and nullptr is returned.
  if (changed) *changed = false;
  if (id.isEmpty()) return nullptr;
  QMutexLocker lock(&mutex_);
  return applyLocked(id, merge, changed, nullptr);
}

// The caller holds mutex_. A new device counts as changed even if the merge reports nothing,
// because its arrival is itself news.
DevicePtr DeviceCollection::applyLocked(const QString &id, const Merge &merge, bool *changed, QString *shortName) {
  bool isNew = false;
  DevicePtr dev = upsert(byId_, id, link_, &isNew);
  if (isNew) orderedValid_ = false;
  markHeld<Device>(held_, dev.get(), isNew, resyncing_, round_);
  const QString oldShort = isNew ? QString() : dev->ShortName();
  // All bits set means "anything may have changed". Merges that do not fill the mask keep it so,
  // and the short name is read again; mergeScanned narrows it, which spares that read when the
  // name's bit is clear.
  quint32 mask = ~0u;
  const bool didChange = merge(*dev, &mask) || isNew;
  const QString newShort = isNew || (mask & (1u << Device::fShortName)) ? dev->ShortName() : oldShort;
  if (oldShort != newShort || isNew) {
    // The old name is given up only if the index points to this device. Say A and B both carry
    // "12" and the index names A: when A becomes "13", "12" passes to B instead of vanishing.
    if (!oldShort.isEmpty() && idByShortName_.value(oldShort) == id) {
      const QString other = otherHolderLocked(oldShort, id);
      if (other.isEmpty())
        idByShortName_.remove(oldShort);
      else
        idByShortName_.insert(oldShort, other);
    }
    if (!newShort.isEmpty()) {
      const auto held = idByShortName_.constFind(newShort);
      const DevicePtr holder = held == idByShortName_.cend() ? nullptr : byId_.value(*held);
      // The first holder keeps a contested name. The entry is taken over only if its device is
      // gone or no longer carries the name; otherwise the name is noted as shared, so that
      // otherHolderLocked knows a search is worthwhile.
      if (!holder || holder == dev || holder->ShortName() != newShort)
        idByShortName_.insert(newShort, id);
      else
        sharedShortNames_.insert(newShort);
    }
  }
  if (changed) *changed = didChange;
  if (shortName) *shortName = newShort;
  return dev;
}

QString DeviceCollection::otherHolderLocked(const QString &shortName, const QString &except) {
  // A walk over the devices, only for a name two have carried at once.
  if (!sharedShortNames_.contains(shortName)) return {};
  for (auto it = byId_.cbegin(); it != byId_.cend(); ++it)
    if (it.key() != except && it.value()->ShortName() == shortName) return it.key();
  // Nobody else carries it any more, so later calls for this name skip the walk.
  sharedShortNames_.remove(shortName);
  return {};
}

void DeviceCollection::rebuildShortNamesLocked() {
  QHash<QString, QString> rebuilt;
  QSet<QString> shared;
  rebuilt.reserve(byId_.size());
  for (auto it = byId_.cbegin(); it != byId_.cend(); ++it) {
    const QString shortName = it.value()->ShortName();
    if (shortName.isEmpty()) continue;
    // Two passes of the same name meet here: the first device found takes it, and a later one
    // replaces it only if the old index already named that one.
    auto found = rebuilt.find(shortName);
    if (found == rebuilt.end()) {
      rebuilt.insert(shortName, it.key());
      continue;
    }
    shared.insert(shortName);
    if (idByShortName_.value(shortName) == it.key()) *found = it.key();  // of two, the one that had it keeps it
  }
  idByShortName_ = std::move(rebuilt);
  sharedShortNames_ = std::move(shared);
}

void DeviceCollection::remove(const QString &id) {
  QMutexLocker lock(&mutex_);
  // Taken out first, so the search for another holder below cannot find it. An unknown id gives a
  // null device and leaves the name index alone.
  DevicePtr dev = byId_.take(id);
  held_.remove(dev.get());
  orderedValid_ = false;
  // The cached list has its own pointers to the devices and would otherwise hold on to the removed
  // one until the next rebuild.
  ordered_.clear();
  if (dev && idByShortName_.value(dev->ShortName()) == id) {
    const QString other = otherHolderLocked(dev->ShortName(), id);
    if (other.isEmpty())
      idByShortName_.remove(dev->ShortName());
    else
      idByShortName_.insert(dev->ShortName(), other);
  }
}

// Forgets the devices and the phase, but not the delegates or a resync in progress.
void DeviceCollection::clear() {
  QMutexLocker lock(&mutex_);
  byId_.clear();
  held_.clear();
  orderedValid_ = false;
  ordered_.clear();
  idByShortName_.clear();
  sharedShortNames_.clear();
  phase_ = false;
}

void DeviceCollection::setPhase(bool complete) {
  QMutexLocker lock(&mutex_);
  phase_ = complete;
}

void DeviceCollection::notify(const DevicePtr &device, bool isLocal) {
  // Runs without taking mutex_, so a delegate may query this collection from its callback. Each
  // delegate hears DeviceChanged before myDeviceChanged.
  delegates_.forEach([&](DevicesMonitorDelegate *x) {
    x->DeviceChanged(device);
    if (isLocal) x->myDeviceChanged();
  });
}

void DeviceCollection::beginResync() {
  QMutexLocker lock(&mutex_);
  resyncing_ = true;
  // Devices applied from now on are marked with the new number, which endResync hands to its
  // sweep.
  ++round_;
}

QStringList DeviceCollection::endResync() {
  QMutexLocker lock(&mutex_);
  QStringList dropped;
  sweepMarked(byId_, held_, resyncing_, round_, [&](const QString &id, const DevicePtr &) {
    dropped.append(id);
    orderedValid_ = false;
  });
  if (!orderedValid_) ordered_.clear();
  // What the index derived from events before is made again from the
  // snapshot, so that no fault of an earlier session outlives it.
  rebuildShortNamesLocked();
  return dropped;
}
