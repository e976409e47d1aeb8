/*
 * Holds what a session learns from the server: devices, users, connections, contact searches, call
 * history and chats, each in a collection of its own. Devices, users and connections are merged
 * under a mutex into shared objects that stay the same across updates. For these three,
 * beginResync, the applies and endResync form one relisting, after which entries not applied in
 * between are dropped. A contact search is kept with its asker until the answer comes, and chat
 * threads are field maps by thread ID. Reports go out through delegates or the shared
 * BackgroundHandler.
 */
#include "ZEZeda/Collections.h"

#include <QMutexLocker>
#include <atomic>
#include <utility>

#include "CollectionsPrivate.h"
#include "PacketScan.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/ModelCodec.h"
#include "ZEZeda/SessionLink.h"
#include "platform/MainQueue.h"

namespace {
BackgroundHandler *hub() { return BackgroundHandler::SharedHandler(); }

QString idOf(const QVariantMap &fields) { return fields.value(QStringLiteral("ID")).toString(); }

// The element's ID as ModelCodec::fieldsOf would read it: the first ID
// element, when it is not a nested one.
QString idOf(const PacketNode &node) {
  static const QString id = QStringLiteral("ID");
  for (const PacketNode &c : node.children)
    if (c.name == id) return c.children.isEmpty() ? c.text : QString();
  return {};
}

// A result answer: Result "OK".
bool isOk(const PacketPtr &answer) {
  // A null answer counts as not OK, and the case of the text does not matter.
  return answer && answer->root().childText(QStringLiteral("Result")).compare(QLatin1String("OK"), Qt::CaseInsensitive) == 0;
}

// The entity under id, made (and tied to the session) when new.
template <class T>
std::shared_ptr<T> upsert(EntityMap<T> &map, const QString &id, const std::weak_ptr<SessionLink> &link,
                          bool *isNew) {
  // Lists come in key order: a key beyond the last one is new and goes at
  // the end without a search.
  const bool beyond = map.isEmpty() || map.lastKey() < id;
  // With "a" and "c" held, "d" is beyond and needs no lookup, while "b" and "c" are searched for
  // first.
  if (!beyond) {
    const EntityMap<T> &constMap = map;  // a lookup does not copy a shared map
    auto it = constMap.constFind(id);
    if (it != constMap.cend()) {
      *isNew = false;
      return it.value();
    }
  }
  *isNew = true;
  auto e = std::make_shared<T>();
  // Linked before it enters the map, so nobody finds an object there without its session.
  e->setLink(link);
  // cend() is a position hint: for a key larger than all others the map can add it without
  // searching.
  if (beyond)
    map.insert(map.cend(), id, e);
  else
    map.insert(id, e);
  return e;
}

// Marks an object as applied in this round of a resync (held objects are
// kept with the round of their last apply).
template <class T>
void markHeld(QHash<const T *, quint32> &held, const T *e, bool isNew, bool resyncing, quint32 round) {
  // Outside a resync a new object gets mark 0 and a known one keeps its old mark; during a resync
  // both get the current round. Holds looks up the same hash, so each object in the map needs an
  // entry here.
  if (isNew)
    held.insert(e, resyncing ? round : 0);
  else if (resyncing)
    held[e] = round;
}

// Ends a resync of a collection that marks what it held: drops the entries
// not applied in this round, calling dropped(key, entity) for each.
template <class T, class F>
void sweepMarked(EntityMap<T> &map, QHash<const T *, quint32> &held, bool &resyncing, quint32 round, F dropped) {
  // Without a beginResync the marks say nothing about what the server still has, so nothing is
  // dropped.
  if (!resyncing) return;
  // Mostly nothing went: the marks are read in their own order first.
  bool any = false;
  // Stops at the first stale mark. In round 3, marks 3, 3 and 2 mean a sweep, while 3, 3 and 3 end
  // the resync without touching the map.
  for (auto it = held.cbegin(); it != held.cend() && !any; ++it) any = it.value() != round;
  if (!any) {
    resyncing = false;
    return;
  }
  // Keys are collected first, because removing entries during the walk would invalidate its
  // iterator.
  QStringList gone;
  for (auto it = map.cbegin(); it != map.cend(); ++it)
    if (held.value(it.value().get()) != round) gone.append(it.key());
  for (const QString &key : std::as_const(gone)) {
    // This copy keeps the object alive through the callback and until its mark is removed, even if
    // the map held the last other reference.
    const std::shared_ptr<T> e = map.value(key);
    dropped(key, e);
    held.remove(e.get());
    map.remove(key);
  }
  resyncing = false;
}

// The number of child elements of a list element.
qsizetype elementsIn(const PacketScan &scan, qsizetype list) {
  // Children of any name are counted, so the result is an upper bound for the entries to come,
  // which is enough for reserving space.
  qsizetype n = 0;
  scan.forEachChild(list, [&n](qsizetype) { ++n; });
  return n;
}

// The ID of a list element as idOf(PacketNode) reads it; *child gets its
// element (-1 when it has none).
QString idOf(const PacketScan &scan, qsizetype element, qsizetype *child) {
  *child = scan.child(element, QLatin1StringView("ID"));
  // An ID element with children gives an empty ID, yet *child still says where it is.
  if (*child < 0 || scan.hasChildren(*child)) return {};
  return scan.leafText(*child);
}

// Ends a resync: drops the entries not seen since it began, calling
// dropped(key, entity) for each. The map is read through const iterators:
// a snapshot someone holds shares it, and only a real drop may copy it.
template <class T, class F>
void sweep(EntityMap<T> &map, QSet<QString> &seen, bool &resyncing, F dropped) {
  if (!resyncing) return;
  // Works by key where sweepMarked works by object: seen must contain each key applied since the
  // resync began, or a live entry is dropped.
  QStringList gone;
  for (auto it = map.cbegin(); it != map.cend(); ++it)
    if (!seen.contains(it.key())) gone.append(it.key());
  for (const QString &key : std::as_const(gone)) {
    dropped(key, map.value(key));
    map.remove(key);
  }
  resyncing = false;
  seen.clear();
}

Packet request(const QString &type, const QList<QPair<QString, QString>> &children) {
  Packet p;
  // The type becomes an attribute of the parent element and the pairs become child nodes in the
  // order given.
  p.AddAttributeToParent(QStringLiteral("Type"), type);
  for (const auto &c : children) p.AddNode(c.first, c.second);
  return p;
}
}  // namespace

// =============================================================== devices

DeviceCollection::DeviceCollection(std::weak_ptr<SessionLink> link) : link_(std::move(link)) { hub()->attach(this); }

// Undoes the attach in the constructor, which handed the hub a bare this.
DeviceCollection::~DeviceCollection() { hub()->detach(this); }

void DeviceCollection::AddDelegate(DevicesMonitorDelegate *x) { delegates_.add(x); }
void DeviceCollection::RemoveDelegate(DevicesMonitorDelegate *x) { delegates_.remove(x); }

EntityMap<Device> DeviceCollection::GetCopyOfEntities() const {
  QMutexLocker lock(&mutex_);
  // The copy is a snapshot of which devices are held, but the devices in it are the live objects
  // and go on changing.
  return byId_;
}

QList<DevicePtr> DeviceCollection::GetEntitiesInOrder() const {
  QMutexLocker lock(&mutex_);
  // The list is built on the first call after a device came or went and then reused. Its order is
  // that of the map's keys, the device IDs as text, so "10" comes before "9".
  if (!orderedValid_) {
    ordered_ = byId_.values();
    orderedValid_ = true;
  }
  return ordered_;
}

DevicePtr DeviceCollection::DeviceWithShortname(const QString &shortName) const {
  QMutexLocker lock(&mutex_);
  auto it = idByShortName_.constFind(shortName);
  // The index yields an ID, which is then looked up in byId_; an unknown name gives nullptr.
  return it == idByShortName_.cend() ? nullptr : byId_.value(*it);
}

DevicePtr DeviceCollection::DeviceWithID(const QString &id) const {
  QMutexLocker lock(&mutex_);
  return byId_.value(id);
}

bool DeviceCollection::Holds(const Device *device) const {
  QMutexLocker lock(&mutex_);
  // Goes by address and does not read the object, so it can be asked about a pointer whose device
  // may be gone.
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
  // The ID is read while the arguments are formed, before the merge runs and moves own away. The
  // mask is left untouched here, which makes applyLocked read the short name again.
  return applyWith(idOf(own), [&own](Device &d, quint32 *) { return d.merge(std::move(own)); }, changed);
}

DevicePtr DeviceCollection::apply(const PacketNode &device, bool *changed) {
  // Straight from the element into the device's fields.
  return applyWith(idOf(device), [&device](Device &d, quint32 *) { return d.mergeElement(device); }, changed);
}

DevicePtr DeviceCollection::apply(const PacketScan &scan, qsizetype element, bool *changed) {
  qsizetype idChild = -1;
  // The ID and its position are handed on to the merge. The mask goes with them, so that this form
  // can tell applyLocked which fields were touched.
  const QString id = idOf(scan, element, &idChild);
  return applyWith(
      id, [&](Device &d, quint32 *mask) { return d.mergeScanned(scan, element, mask, idChild, id); }, changed);
}

void DeviceCollection::applyList(const PacketScan &scan, qsizetype list, const QString &localShortName,
                                 QList<DevicePtr> *changed, bool *local,
                                 const std::function<bool(qsizetype element)> &skip) {
  // One lock spans the whole list, which is why applyLocked is used. The skip function runs under
  // it too and must not call a method of this collection that locks.
  QMutexLocker lock(&mutex_);
  const qsizetype count = elementsIn(scan, list);
  // Room is made once for the whole list instead of growing step by step. The count may be too
  // high, since elements can be passed over below.
  held_.reserve(held_.size() + count);
  idByShortName_.reserve(idByShortName_.size() + count);
  changed->reserve(changed->size() + count);
  scan.forEachChild(list, [&](qsizetype element) {
    if (!scan.nameIs(element, QLatin1StringView("Device"))) return;
    // A skipped device is not marked either, so during a resync endResync drops it unless it is
    // applied some other way.
    if (skip && skip(element)) return;
    qsizetype idChild = -1;
    const QString id = idOf(scan, element, &idChild);
    if (id.isEmpty()) return;
    bool didChange = false;
    QString shortName;
    DevicePtr dev = applyLocked(
        id, [&](Device &d, quint32 *mask) { return d.mergeScanned(scan, element, mask, idChild, id); }, &didChange,
        &shortName);
    // An unchanged device is left out of the result, but applyLocked has already marked it as
    // still present.
    if (!didChange) return;
    // Only ever set to true here, so the caller has to start with false. The changed list is
    // likewise added to, not emptied.
    if (!localShortName.isEmpty() && shortName == localShortName) *local = true;
    changed->append(std::move(dev));
  });
}

DevicePtr DeviceCollection::applyWith(const QString &id, const Merge &merge, bool *changed) {
  // Set before the check of the ID, so the caller reads a defined value even when nothing is
  // applied.
  if (changed) *changed = false;
  if (id.isEmpty()) return nullptr;
  QMutexLocker lock(&mutex_);
  return applyLocked(id, merge, changed, nullptr);
}

// Finds or makes the device, marks it for a running resync, merges the new fields and then brings
// the short name index into line. The caller must hold mutex_, and since merge runs under it,
// merge must not lock it again.
DevicePtr DeviceCollection::applyLocked(const QString &id, const Merge &merge, bool *changed, QString *shortName) {
  bool isNew = false;
  DevicePtr dev = upsert(byId_, id, link_, &isNew);
  if (isNew) orderedValid_ = false;
  markHeld<Device>(held_, dev.get(), isNew, resyncing_, round_);
  // Read before the merge, which may overwrite it.
  const QString oldShort = isNew ? QString() : dev->ShortName();
  // All bits set means that any field may have changed. A merge that does not fill in the mask
  // thus causes the short name to be read again; one that clears the short name's bit saves that.
  quint32 mask = ~0u;
  // The merge has to stand first: with isNew in front, a new device would skip it and stay empty.
  const bool didChange = merge(*dev, &mask) || isNew;
  const QString newShort = isNew || (mask & (1u << Device::fShortName)) ? dev->ShortName() : oldShort;
  if (oldShort != newShort || isNew) {
    // If device 5 is renamed from "A" to "B", the entry for "A" goes and "B" leads to 5. If device
    // 6 has taken "A" meanwhile, that entry leads to 6 and must stay, hence the comparison with
    // id.
    if (!oldShort.isEmpty() && idByShortName_.value(oldShort) == id) idByShortName_.remove(oldShort);
    if (!newShort.isEmpty()) idByShortName_.insert(newShort, id);
  }
  if (changed) *changed = didChange;
  if (shortName) *shortName = newShort;
  return dev;
}

void DeviceCollection::remove(const QString &id) {
  QMutexLocker lock(&mutex_);
  // take returns nullptr for an unknown ID, and the steps below then find nothing to remove from
  // the index.
  DevicePtr dev = byId_.take(id);
  held_.remove(dev.get());
  orderedValid_ = false;
  // Emptied as well as marked stale, so that the cached list does not keep the removed device
  // alive.
  ordered_.clear();
  // The name is given up only if it still leads to this device and not to another that took it
  // over.
  if (dev && idByShortName_.value(dev->ShortName()) == id) idByShortName_.remove(dev->ShortName());
}

void DeviceCollection::clear() {
  QMutexLocker lock(&mutex_);
  byId_.clear();
  held_.clear();
  orderedValid_ = false;
  ordered_.clear();
  idByShortName_.clear();
  // An empty collection is no longer complete, so the phase falls back until setPhase reports it
  // again.
  phase_ = false;
}

void DeviceCollection::setPhase(bool complete) {
  QMutexLocker lock(&mutex_);
  phase_ = complete;
}

void DeviceCollection::notify(const DevicePtr &device, bool isLocal) {
  // mutex_ is not taken here, so a delegate may query the collection from its callback. For the
  // local device each delegate hears DeviceChanged first and myDeviceChanged right after.
  delegates_.forEach([&](DevicesMonitorDelegate *x) {
    x->DeviceChanged(device);
    if (isLocal) x->myDeviceChanged();
  });
}

void DeviceCollection::beginResync() {
  QMutexLocker lock(&mutex_);
  resyncing_ = true;
  // A new round number makes the older marks stale at once without visiting them. Going from 4 to
  // 5, a device still marked 4 or 0 at endResync is dropped, and one applied in between carries 5
  // and stays.
  ++round_;
}

QStringList DeviceCollection::endResync() {
  QMutexLocker lock(&mutex_);
  QStringList dropped;
  // The callback runs under mutex_, so it only collects IDs; the caller can report them once this
  // method has returned.
  sweepMarked(byId_, held_, resyncing_, round_, [&](const QString &id, const DevicePtr &dev) {
    dropped.append(id);
    orderedValid_ = false;
    if (idByShortName_.value(dev->ShortName()) == id) idByShortName_.remove(dev->ShortName());
  });
  // Lets go of the cached pointers when something was dropped, so those devices do not live on in
  // the list.
  if (!orderedValid_) ordered_.clear();
  return dropped;
}

// =============================================================== users

UserCollection::UserCollection(std::weak_ptr<SessionLink> link) : link_(std::move(link)) { hub()->attach(this); }

UserCollection::~UserCollection() { hub()->detach(this); }

void UserCollection::AddDelegate(UsersMonitorDelegate *x) { delegates_.add(x); }
void UserCollection::RemoveDelegate(UsersMonitorDelegate *x) { delegates_.remove(x); }

EntityMap<User> UserCollection::GetCopyOfEntities() const {
  QMutexLocker lock(&mutex_);
  return byId_;
}

QList<UserPtr> UserCollection::GetEntitiesInOrder() const {
  QMutexLocker lock(&mutex_);
  // Rebuilt only after a user was added or removed; changes inside a user show through the shared
  // pointers.
  if (!orderedValid_) {
    ordered_ = byId_.values();
    orderedValid_ = true;
  }
  return ordered_;
}

UserPtr UserCollection::UserWithID(const QString &id) const {
  QMutexLocker lock(&mutex_);
  return byId_.value(id);
}

bool UserCollection::Holds(const User *user) const {
  QMutexLocker lock(&mutex_);
  // An address lookup only, so the user behind the pointer is not read.
  return user && held_.contains(user);
}

UserPtr UserCollection::UserWithShortname(const QString &shortName) const {
  QMutexLocker lock(&mutex_);
  // There is no index by short name for users, so this walks them all. If two share a name, the
  // one with the smaller ID is returned.
  for (const UserPtr &u : byId_)
    if (u->ShortName() == shortName) return u;
  return nullptr;
}

UserPtr UserCollection::apply(const QVariantMap &fields, bool *changed) {
  QVariantMap own = ModelCodec::fieldsOf(fields);
  // own is moved only when the merge runs, after its ID has been read.
  return applyWith(idOf(own), [&own](User &u) { return u.merge(std::move(own)); }, changed);
}

UserPtr UserCollection::apply(const PacketNode &user, bool *changed) {
  return applyWith(idOf(user), [&user](User &u) { return u.mergeElement(user); }, changed);
}

UserPtr UserCollection::apply(const PacketScan &scan, qsizetype element, bool *changed) {
  qsizetype idChild = -1;
  const QString id = idOf(scan, element, &idChild);
  // No mask is asked for: with no short name index to maintain, it does not matter which fields
  // changed.
  return applyWith(id, [&](User &u) { return u.mergeScanned(scan, element, nullptr, idChild, id); }, changed);
}

void UserCollection::applyList(const PacketScan &scan, qsizetype list, QList<UserPtr> *changed) {
  // Held for the whole list, hence applyLocked rather than applyWith, which would lock again and
  // block for good.
  QMutexLocker lock(&mutex_);
  const qsizetype count = elementsIn(scan, list);
  held_.reserve(held_.size() + count);
  changed->reserve(changed->size() + count);
  scan.forEachChild(list, [&](qsizetype element) {
    if (!scan.nameIs(element, QLatin1StringView("User"))) return;
    qsizetype idChild = -1;
    const QString id = idOf(scan, element, &idChild);
    if (id.isEmpty()) return;
    bool didChange = false;
    UserPtr user = applyLocked(
        id, [&](User &u) { return u.mergeScanned(scan, element, nullptr, idChild, id); }, &didChange);
    // Users without a change are not reported, though they have been marked as present.
    if (didChange) changed->append(std::move(user));
  });
}

UserPtr UserCollection::applyWith(const QString &id, const std::function<bool(User &)> &merge, bool *changed) {
  if (changed) *changed = false;
  // An element without an ID cannot be stored under a key and is ignored.
  if (id.isEmpty()) return nullptr;
  QMutexLocker lock(&mutex_);
  return applyLocked(id, merge, changed);
}

// The caller must hold mutex_. The order matters: the object is found or made, marked for the
// resync and only then merged.
UserPtr UserCollection::applyLocked(const QString &id, const std::function<bool(User &)> &merge, bool *changed) {
  bool isNew = false;
  UserPtr user = upsert(byId_, id, link_, &isNew);
  if (isNew) orderedValid_ = false;
  markHeld<User>(held_, user.get(), isNew, resyncing_, round_);
  // Merging comes before the isNew test so that a new user is filled in too.
  const bool didChange = merge(*user) || isNew;
  if (changed) *changed = didChange;
  return user;
}

void UserCollection::remove(const QString &id) {
  QMutexLocker lock(&mutex_);
  if (const UserPtr user = byId_.take(id)) held_.remove(user.get());
  orderedValid_ = false;
  // The cached list would otherwise hold on to the removed user.
  ordered_.clear();
}

void UserCollection::clear() {
  QMutexLocker lock(&mutex_);
  byId_.clear();
  held_.clear();
  orderedValid_ = false;
  ordered_.clear();
}

void UserCollection::notify(const UserPtr &user) {
  // Called without mutex_, which leaves delegates free to look up other users.
  delegates_.forEach([&](UsersMonitorDelegate *x) { x->UserChanged(user); });
}

void UserCollection::beginResync() {
  QMutexLocker lock(&mutex_);
  resyncing_ = true;
  // Turns the marks of earlier rounds stale; only users applied from here on survive endResync.
  ++round_;
}

QStringList UserCollection::endResync() {
  QMutexLocker lock(&mutex_);
  QStringList dropped;
  // Users have no further index, so noting the ID and dropping the cached order is enough.
  sweepMarked(byId_, held_, resyncing_, round_, [&](const QString &id, const UserPtr &) {
    dropped.append(id);
    orderedValid_ = false;
  });
  if (!orderedValid_) ordered_.clear();
  return dropped;
}

// =============================================================== connections

ConnectionCollection::ConnectionCollection(std::weak_ptr<SessionLink> link) : link_(std::move(link)) {
  hub()->attach(this);
}

ConnectionCollection::~ConnectionCollection() { hub()->detach(this); }

void ConnectionCollection::AddDelegate(ConnectionsMonitorDelegate *x) { delegates_.add(x); }
void ConnectionCollection::RemoveDelegate(ConnectionsMonitorDelegate *x) { delegates_.remove(x); }

EntityMap<Connection> ConnectionCollection::GetCopyOfEntities() const {
  QMutexLocker lock(&mutex_);
  return byUniqueId_;
}

ConnectionPtr ConnectionCollection::ConnectionWithID(const QString &id) const {
  QMutexLocker lock(&mutex_);
  // The map is keyed by unique ID, so a search by the plain ID has to visit the entries and
  // returns the first match in key order.
  for (const ConnectionPtr &c : byUniqueId_)
    if (c->ID() == id) return c;
  return nullptr;
}

ConnectionPtr ConnectionCollection::ConnectionWithUniqueID(const QString &uniqueId) const {
  QMutexLocker lock(&mutex_);
  return byUniqueId_.value(uniqueId);
}

namespace {
bool inProgress(int state) {
  // Dialling and ring-back count as in progress although nobody has answered yet, which is where
  // this differs from answeredState. A state not named here counts as not in progress.
  switch (state) {
    case ConnectionConferenced:
    case ConnectionConnected:
    case ConnectionDialling:
    case ConnectionHeld:
    case ConnectionHeldForTransfer:
    case ConnectionRingBack:
      return true;
    default:
      return false;
  }
}

// A state in which the leg has been answered.
bool answeredState(int state) {
  return state == ConnectionConferenced || state == ConnectionConnected || state == ConnectionHeld ||
         state == ConnectionHeldForTransfer;
}

// An inbound leg that ends without ever having been answered is missed
// (for ends the server does not qualify itself).
void markMissedIfUnanswered(const ConnectionPtr &leg, bool answered) {
  ConnectionCallPtr call = leg->mCall();
  // Only inbound calls, with direction "I" in either case, can be missed. A leg without call data
  // is left as it is.
  if (call && !answered && call->Direction().compare(QLatin1String("I"), Qt::CaseInsensitive) == 0)
    call->setMissed(QStringLiteral("1"));
}

// Every Connection element of the packet, at any depth, in document order.
void connectionsIn(const PacketNode &node, QList<const PacketNode *> &out) {
  for (const PacketNode &c : node.children) {
    // A Connection found is not searched any further, so one nested inside another is not listed
    // separately.
    if (c.name == QLatin1String("Connection"))
      out.append(&c);
    else
      connectionsIn(c, out);
  }
}

// The packet the leg keeps: the event's attributes, the leg's own fields as
// its children (its own Connection element when the packet lists several).
PacketPtr legPacket(const PacketPtr &packet, const QVariantMap &fields, const QString &key) {
  // Each leg gets a packet of its own, so that legs reported in one packet do not end up with each
  // other's fields.
  auto p = Packet::New();
  if (packet) {
    p->root().attributes = packet->root().attributes;
    QList<const PacketNode *> legs;
    connectionsIn(packet->root(), legs);
    for (const PacketNode *c : legs) {
      const QString id = c->childText(QStringLiteral("UniqueID"));
      // Follows the same rule as the key in apply: the plain ID counts only when there is no
      // unique ID. For key "7", an element with UniqueID "9" and ID "7" is not a match.
      if (id == key || (id.isEmpty() && c->childText(QStringLiteral("ID")) == key)) {
        p->root().children = c->children;
        return p;
      }
    }
  }
  // Without a packet, or with no matching element in it, the children are made from the fields
  // instead.
  p->root().children = PacketNode::fromMap(QStringLiteral("Packet"), fields).children;
  return p;
}
}  // namespace

bool ConnectionCollection::CallInProgress() const {
  QMutexLocker lock(&mutex_);
  for (const ConnectionPtr &c : byUniqueId_)
    if (inProgress(c->State())) return true;
  return false;
}

// Merges one leg of a call, with its call and contacts, into the connection held under its key,
// and returns it even when this event ends and removes it. The caller can therefore still report
// the end. An end for a key not held makes a connection and removes it within the same call.
ConnectionPtr ConnectionCollection::apply(const PacketPtr &packet, const QVariantMap &fieldsIn) {
  QVariantMap fields = fieldsIn;
  // Fields passed in take precedence. Otherwise they come from the Connection that
  // FindElementByName gives, or from the packet's root, so a packet with several legs needs one
  // call with fields for each.
  if (fields.isEmpty() && packet) {
    if (const PacketNode *c = packet->FindElementByName(QStringLiteral("Connection"))) fields = c->toMap();
    else fields = packet->root().toMap();
  }
  QString key = fields.value(QStringLiteral("UniqueID")).toString();
  // The unique ID is preferred, the plain ID stands in for it, and with neither the leg cannot be
  // stored.
  if (key.isEmpty()) key = idOf(fields);
  if (key.isEmpty()) return nullptr;

  QMutexLocker lock(&mutex_);
  bool isNew = false;
  ConnectionPtr conn = upsert(byUniqueId_, key, link_, &isNew);
  conn->merge(ModelCodec::fieldsOf(fields));

  // Whether the server said if the call was missed: a call deflected or
  // picked up elsewhere ends unanswered here without being missed.
  bool missedGiven = false;
  const QVariant callValue = fields.value(QStringLiteral("Call"));
  if (callValue.typeId() == QMetaType::QVariantMap) {
    const QVariantMap callFields = callValue.toMap();
    const QString missed = callFields.value(QStringLiteral("Missed")).toString().trimmed();
    // "(NIL)" and blank text mean that nothing was said. Both "0" and "1" count as given and
    // switch off the guess made at the end of the leg.
    missedGiven = !missed.isEmpty() && missed != QLatin1String("(NIL)");
    ConnectionCallPtr call = conn->mCall();
    // The call object is made once and merged into afterwards, so whoever holds it sees later
    // updates.
    if (!call) {
      call = ConnectionCall::New();
      call->setLink(link_);
      conn->setmCall(call);
    }
    call->merge(ModelCodec::fieldsOf(callFields));
    for (const QString &side : {QStringLiteral("CallerContact"), QStringLiteral("CalledContact")}) {
      const QVariant v = callFields.value(side);
      // A side the event does not describe as a nested element keeps the contact it had.
      if (v.typeId() != QMetaType::QVariantMap) continue;
      const bool caller = side == QLatin1String("CallerContact");
      ContactPtr existing = caller ? call->CallerContact() : call->CalledContact();
      ContactPtr c = ModelCodec::contactFrom(v.toMap(), existing);
      // Only a first contact is linked and set. For a known one, contactFrom gets the existing
      // object to work on.
      if (!existing) {
        c->setLink(link_);
        caller ? call->setCallerContact(c) : call->setCalledContact(c);
      }
    }
  }
  const QVariant contactValue = fields.value(QStringLiteral("Contact"));
  if (contactValue.typeId() == QMetaType::QVariantMap) {
    ContactPtr existing = conn->mContact();
    ContactPtr c = ModelCodec::contactFrom(contactValue.toMap(), existing);
    // Handled as for the two sides of the call: link and set it once, then keep using the same
    // object.
    if (!existing) {
      c->setLink(link_);
      conn->setmContact(c);
    }
  }
  conn->setOriginalPacket(legPacket(packet, fields, key));

  // Remembered separately, because at the end of the call the state no longer shows whether it was
  // ever answered. An inbound leg that was connected and then ends is not missed; one that only
  // rang is.
  if (answeredState(conn->State())) answered_.insert(key);
  // Needed during a resync only, where sweep drops the keys that are not in this set.
  if (resyncing_) seen_.insert(key);

  if (conn->Event() == ConnectionEventEnded) {
    // Marked here, before the session reports the end, so that every
    // receiver of the end already sees the call as missed.
    if (!missedGiven) markMissedIfUnanswered(conn, answered_.contains(key));
    // Ended legs leave the collection at once, so a later event under the same key starts a fresh
    // object with no memory of having been answered.
    byUniqueId_.remove(key);
    answered_.remove(key);
    seen_.remove(key);
  }
  return conn;
}

void ConnectionCollection::clear() {
  {
    // The inner block releases the mutex before the post below, so a receiver can query the
    // collection.
    QMutexLocker lock(&mutex_);
    byUniqueId_.clear();
    answered_.clear();
  }
  hub()->PostConnectionsCleared();
}

void ConnectionCollection::notify(const ConnectionPtr &connection) {
  // Reported without holding mutex_; a delegate may call CallInProgress or a lookup from here.
  delegates_.forEach([&](ConnectionsMonitorDelegate *x) { x->ConnectionChanged(connection); });
}

void ConnectionCollection::beginResync() {
  QMutexLocker lock(&mutex_);
  resyncing_ = true;
  // Keys are collected afresh for each resync, since connections are tracked by key and not by
  // round.
  seen_.clear();
}

QList<ConnectionPtr> ConnectionCollection::endResync() {
  QMutexLocker lock(&mutex_);
  QList<ConnectionPtr> dropped;
  sweep(byUniqueId_, seen_, resyncing_, [&](const QString &key, const ConnectionPtr &c) {
    // Gone from the server: the call is over, whatever state it was last
    // reported in, so that its end is seen as an end (and its call events fire).
    c->setState(ConnectionCompleted);
    c->setEvent(ConnectionEventEnded);
    // The answered mark has to be read before it is removed on the next line.
    markMissedIfUnanswered(c, answered_.contains(key));
    answered_.remove(key);
    dropped.append(c);
  });
  // The dropped legs have left the map but live on in this list, so the caller can report their
  // ends without the lock.
  return dropped;
}

// =============================================================== contacts

namespace {
// Guards the one search router that all contact collections share.
QMutex routerMutex;
IntegrationSearchRouter &router() {
  // Made on first use, so setting a router does not depend on the order in which globals are
  // initialised.
  static IntegrationSearchRouter r;
  return r;
}
IntegrationSearchRouter currentRouter() {
  QMutexLocker lock(&routerMutex);
  // Returns a copy, so that a search runs the router without holding the mutex and is not
  // disturbed when another is set meanwhile.
  return router();
}
}  // namespace

void SetIntegrationSearchRouter(IntegrationSearchRouter r) {
  QMutexLocker lock(&routerMutex);
  router() = std::move(r);
}

// Stands between a search's delegate and the integrations, so that a
// delegate that was removed gets no late answer. The router keeps a raw
// pointer, possibly beyond the collection's life, so relays are never freed
// (one per delegate and collection).
class SearchRelay : public ContactsReturnedDelegate {
public:
  // The target is kept as a bare pointer and is called only while pinned in the owner's askers.
  SearchRelay(std::weak_ptr<ContactCollection::Private> owner, ContactsReturnedDelegate *target)
      : owner_(std::move(owner)), target_(target) {}

  // This and the overrides below pass their arguments on unchanged; relay decides whether the
  // target still gets them.
  void GenericEvent(const ContactList &contacts, const QString &identifier) override {
    relay([&](ContactsReturnedDelegate *t) { t->GenericEvent(contacts, identifier); });
  }
  void GenericEvent(const ContactList &contacts) override {
    relay([&](ContactsReturnedDelegate *t) { t->GenericEvent(contacts); });
  }
  void HandleReturnedGeneralContacts(const ContactList &contacts, const QString &identifier, const QString &source,
                                     const QString &integrationUUID) override {
    relay([&](ContactsReturnedDelegate *t) {
      t->HandleReturnedGeneralContacts(contacts, identifier, source, integrationUUID);
    });
  }
  void HandleReturnedPhoneContacts(const ContactList &contacts, const QString &identifier, const QString &source,
                                   const QString &integrationUUID) override {
    relay([&](ContactsReturnedDelegate *t) {
      t->HandleReturnedPhoneContacts(contacts, identifier, source, integrationUUID);
    });
  }
  void TelephoneSearchContactsReturned(const ContactList &contacts, const QString &identifier,
                                       const QString &fromSource, const QString &integrationUUID) override {
    relay([&](ContactsReturnedDelegate *t) {
      t->TelephoneSearchContactsReturned(contacts, identifier, fromSource, integrationUUID);
    });
  }

private:
  template <class F>
  void relay(F f) {
    // Holding the owner for the length of the call keeps its askers alive, even if the collection
    // is destroyed meanwhile. Once the owner is gone, the answer is dropped.
    auto owner = owner_.lock();
    if (!owner) return;
    DelegateCore &askers = *owner->askers.state_;
    // pin refuses a target that was taken out of askers. When it succeeds, the unpin after the
    // call must follow, so f has to run in between without leaving early.
    if (!askers.pin(target_)) return;
    f(target_);
    askers.unpin(target_);
  }
  std::weak_ptr<ContactCollection::Private> owner_;
  ContactsReturnedDelegate *target_;
};

SearchRelay *ContactCollection::Private::relayFor(ContactsReturnedDelegate *x) {
  QMutexLocker lock(&mutex);
  // A reference to the map's slot, null for a delegate seen for the first time, so the assignment
  // below stores the relay directly.
  SearchRelay *&r = relays[x];
  // weak_from_this needs the state to be owned by a shared_ptr, which the collection's constructor
  // takes care of.
  if (!r) r = new SearchRelay(weak_from_this(), x);
  return r;
}

void ContactCollection::Private::answer(const QString &requestId, const ContactList &contactsIn) {
  Pending p;
  {
    QMutexLocker lock(&mutex);
    auto it = pending.find(requestId);
    if (it == pending.end()) return;  // answered already, or the asker was forgotten
    // Copied and erased under one lock, so of two answers to the same request only the first gets
    // through. The delegate is then called without the mutex.
    p = it.value();
    pending.erase(it);
  }
  // The list is a copy but the contacts are shared, so the source set below is visible to anyone
  // holding them.
  ContactList contacts = contactsIn;
  for (const ContactPtr &c : contacts) {
    if (!c) continue;
    c->setTYPE(ContactSources::SharedAddressBook);
    c->setINTERNALIntegrationUUID(ContactSources::SharedAddressBookUUID);
    // Found contacts are deleted and changed through the session that found them.
    if (!c->link()) c->setLink(link);
  }
  DelegateCore &a = *askers.state_;
  // The asker may have been forgotten since the lookup above; pin then refuses and the answer is
  // dropped.
  if (!a.pin(p.delegate)) return;
  // Both forms are called, first with the search's identifier and then without, so a delegate that
  // implements both hears of each answer twice.
  p.delegate->GenericEvent(contacts, p.uniqueId);
  p.delegate->GenericEvent(contacts);
  a.unpin(p.delegate);
}

ContactCollection::ContactCollection(std::weak_ptr<SessionLink> link) : d(std::make_shared<Private>()) {
  // Unlike the other collections this one is not attached to the hub: search answers go straight
  // to whoever asked.
  d->link = std::move(link);
}

// The relays stay: running integration searches may still hold them (they
// answer nothing once the collection is gone).
ContactCollection::~ContactCollection() = default;

void ContactCollection::AddDelegate(ContactsReturnedDelegate *x) { d->delegates.add(x); }

void ContactCollection::RemoveDelegate(ContactsReturnedDelegate *x) {
  d->delegates.remove(x);
  // Being registered for changes and waiting for a search are kept apart, so both have to be
  // ended.
  forgetDelegate(x);
}

void ContactCollection::notifyContactsChanged(bool cleared) {
  d->delegates.forEach([cleared](ContactsReturnedDelegate *x) {
    if (cleared) x->ClearContacts();
    else x->ContactsUpdate();
  });
}

void ContactCollection::forgetDelegate(ContactsReturnedDelegate *x) {
  if (!x) return;
  {
    QMutexLocker lock(&d->mutex);
    // One delegate may have several searches waiting, so the walk goes on to the end; erase
    // returns the next entry.
    for (auto it = d->pending.begin(); it != d->pending.end();) {
      if (it.value().delegate == x)
        it = d->pending.erase(it);
      else
        ++it;
    }
  }
  // From here on pin refuses this delegate, which also stops relays and answers that had already
  // left the pending list.
  d->askers.remove(x);
}

void ContactCollection::SearchInContactsWithSearchString(const QString &term, const QString &source,
                                                         const QString &uniqueId,
                                                         ContactsReturnedDelegate *delegate) {
  // Who alone, with the other fields empty and Advanced "0", leads to the simple form of the
  // server request.
  QVariantMap search{{QStringLiteral("Who"), term},
                     {QStringLiteral("Advanced"), QStringLiteral("0")},
                     {QStringLiteral("What"), QString()},
                     {QStringLiteral("Where"), QString()}};
  SearchInContactsWithSearchDictionary(search, source, uniqueId, delegate);
}

void ContactCollection::SearchInContactsWithSearchDictionary(const QVariantMap &search, const QString &source,
                                                             const QString &uniqueId,
                                                             ContactsReturnedDelegate *delegate) {
  if (!delegate) return;
  // An empty source means all of them.
  const bool all = source.isEmpty() || source.compare(ContactSources::All, Qt::CaseInsensitive) == 0;
  const bool sharedOnly = source.compare(ContactSources::SharedAddressBook, Qt::CaseInsensitive) == 0;
  // Registered before any search starts, because an answer may come while it is being sent and
  // would be refused without this.
  d->askers.add(delegate);

  // "All" or an empty source asks both the server and the integrations, the shared address book
  // only the server, and any other source only the integrations.
  if (all || sharedOnly) SearchInQVBySearchDictionary(search, uniqueId, delegate);
  if (sharedOnly) return;
  // The integrations get the relay and not the delegate, since they may answer long after it was
  // removed. With no router set this step is skipped.
  if (IntegrationSearchRouter route = currentRouter())
    route(search, all ? ContactSources::All : source, uniqueId, d->relayFor(delegate));
}

void ContactCollection::SearchInQVBySearchDictionary(const QVariantMap &search, const QString &uniqueId,
                                                     ContactsReturnedDelegate *delegate) {
  if (!delegate) return;
  // Repeated here because this method can also be called directly.
  d->askers.add(delegate);
  const QString who = search.value(QStringLiteral("Who")).toString();
  const QString what = search.value(QStringLiteral("What")).toString();
  const QString where = search.value(QStringLiteral("Where")).toString();
  const QString adv = search.value(QStringLiteral("Advanced")).toString();
  // A What or Where makes the search advanced even if Advanced says "0". Who "sales" with Where
  // "north" is sent with all fields, while "sales" alone goes out as a plain Term.
  const bool advanced = adv == QLatin1String("1") || adv.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
                        adv.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 || !what.isEmpty() ||
                        !where.isEmpty();
  Packet req = advanced ? request(QStringLiteral("ContactSearch"), {{QStringLiteral("Who"), who},
                                                                     {QStringLiteral("What"), what},
                                                                     {QStringLiteral("Where"), where},
                                                                     {QStringLiteral("Advanced"), QStringLiteral("1")}})
                        : request(QStringLiteral("ContactSearch"), {{QStringLiteral("Term"), who}});

  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) {
    // No session: the search fails at once, with an empty answer.
    const QString key = QStringLiteral("local:") + uniqueId;
    {
      QMutexLocker lock(&d->mutex);
      // Recorded under a made-up key so that the failure takes the same route as a real answer,
      // including the check that the asker is still there.
      d->pending.insert(key, {delegate, uniqueId});
    }
    d->answer(key, {});
    return;
  }
  // The request id is only known once sent, and the answer may come before
  // sendRequest returns: hold the answer until the search is recorded.
  struct Slot {
    // Two orders are possible. If the answer comes last, the callback finds recorded set and
    // delivers it itself. If it comes first, it leaves the contacts here and the sender delivers
    // them. Both flags change under this mutex, so exactly one side does it.
    QMutex m;
    QString requestId;
    bool recorded = false;
    bool answered = false;
    ContactList contacts;
  };
  auto slot = std::make_shared<Slot>();
  std::weak_ptr<Private> weak = d;
  const QString requestId = link->sendRequest(std::move(req), [slot, weak](const PacketPtr &answer) {
    ContactList contacts;
    if (answer) {
      const PacketNode *list = answer->root().child(QStringLiteral("Contacts"));
      // The contacts may sit in a Contacts element or directly under the root. A null answer
      // leaves the list empty, and the asker is still told.
      contacts = ModelCodec::contactsIn(list ? *list : answer->root());
    }
    QString id;
    {
      QMutexLocker lock(&slot->m);
      // A second answer to the same request is ignored.
      if (slot->answered) return;
      slot->answered = true;
      if (!slot->recorded) {
        slot->contacts = contacts;
        return;
      }
      id = slot->requestId;
    }
    // Runs after the slot's mutex is released, and does nothing if the collection is gone.
    if (auto p = weak.lock()) p->answer(id, contacts);
  });
  {
    // Must happen before recorded is set below. A callback that saw recorded first would find no
    // pending search, and its contacts would be lost.
    QMutexLocker lock(&d->mutex);
    d->pending.insert(requestId, {delegate, uniqueId});
  }
  bool early = false;
  ContactList contacts;
  {
    QMutexLocker lock(&slot->m);
    slot->requestId = requestId;
    slot->recorded = true;
    // Read under the same lock that sets recorded, so an answer arriving at this moment is seen by
    // one side and not by both.
    early = slot->answered;
    contacts = slot->contacts;
  }
  if (early) d->answer(requestId, contacts);
}

void ContactCollection::deliverSharedAddressBook(const QString &requestId, const ContactList &contacts) {
  // The ID has to belong to a search still pending; otherwise the contacts are ignored.
  d->answer(requestId, contacts);
}

// =============================================================== call history

CallHistoryCollection::CallHistoryCollection(std::weak_ptr<SessionLink> link) : link_(std::move(link)) {
  hub()->attach(this);
}

CallHistoryCollection::~CallHistoryCollection() { hub()->detach(this); }

void CallHistoryCollection::AddDelegate(CallHistoryReturnedDelegate *x) { delegates_.add(x); }
void CallHistoryCollection::RemoveDelegate(CallHistoryReturnedDelegate *x) { delegates_.remove(x); }

void CallHistoryCollection::GetCallHistoryForCurrentDeviceWithPageNumber(const QString &page,
                                                                         const QString &rowLimit,
                                                                         const QString &identifier) {
  std::shared_ptr<SessionLink> link = link_.lock();
  if (!link) {
    // Reports an empty page under the identifier, so that the asker is not left waiting.
    deliverPage({}, identifier);
    return;
  }
  link->sendRequest(request(QStringLiteral("CallHistoryPage"),
                            {{QStringLiteral("Page"), page}, {QStringLiteral("RowLimit"), rowLimit}}),
                    [identifier](const PacketPtr &answer) {
                      // The callback captures only the identifier and not the collection, so it
                      // can run after the collection is gone. Without an answer the list stays
                      // empty and is still reported.
                      QList<CallHistoryObjectPtr> records;
                      if (answer) records = ModelCodec::callHistoryIn(answer->root());
                      hub()->PostCallHistoryReturned(records, identifier);
                    });
}

void CallHistoryCollection::GetCallHistoryDetail(const QString &recordId) {
  std::shared_ptr<SessionLink> link = link_.lock();
  if (!link) return;
  link->sendRequest(request(QStringLiteral("CallHistoryDetail"), {{QStringLiteral("ID"), recordId}}),
                    [](const PacketPtr &answer) {
                      // No answer and an answer without records both end silently, so a caller
                      // must not count on a report. Of several records only the first is used.
                      if (!answer) return;
                      const auto records = ModelCodec::callHistoryIn(answer->root());
                      if (!records.isEmpty()) hub()->PostCallHistoryDetail(records.first());
                    });
}

void CallHistoryCollection::deliverPage(const QList<CallHistoryObjectPtr> &records, const QString &identifier) {
  hub()->PostCallHistoryReturned(records, identifier);
}

void CallHistoryCollection::deliverUpdate(const CallHistoryObjectPtr &record) {
  hub()->PostCallHistoryObjectUpdate(record);
}

void CallHistoryCollection::deliverDetail(const CallHistoryObjectPtr &record) { hub()->PostCallHistoryDetail(record); }

void CallHistoryCollection::clear() { hub()->PostClearCallHistory(); }

// =============================================================== chats

namespace {
// Keys of a thread's field map. Type and Alert hold one chat, Alerts and Thread a list of chats,
// and each must be read back as the type it was stored as.
const QString kType = QStringLiteral("Type");
const QString kAlert = QStringLiteral("Alert");
const QString kAlerts = QStringLiteral("Alerts");
const QString kThread = QStringLiteral("Thread");

bool isMessage(const ChatPtr &c) {
  const QString t = c->ClassType();
  // An empty class type means a message too. Any other class than "MM" is treated as an alert.
  return t.isEmpty() || t == QLatin1String("MM");
}

// The thread shows its messages, its administrator changes ("MA") and the
// server's notices ("MN").
bool isShownInThread(const ChatPtr &c) {
  const QString t = c->ClassType();
  // "MA" and "MN" items therefore show up both in the thread and among the alerts.
  return isMessage(c) || t == QLatin1String("MA") || t == QLatin1String("MN");
}

QString threadOf(const ChatPtr &c) { return c->ThreadChatID(); }

// Replaces the item with the same ID, else appends; keeps the list oldest first.
void putInOrder(QList<ChatPtr> &list, const ChatPtr &item) {
  const QString id = item->ID();
  // Without an ID no earlier copy can be recognised, so the item is added as a new one.
  if (!id.isEmpty()) {
    for (ChatPtr &c : list) {
      if (c->ID() == id) {
        // Takes over the old entry's place even if the time has changed.
        c = item;
        return;
      }
    }
  }
  const QDateTime t = item->SyncTime();
  // The position moves back past later entries only. Among 9:00 and 9:30, a new 9:10 lands at
  // index 1 and another 9:30 at the end. An invalid time in the list stops the search, and an item
  // with an invalid time is appended.
  qsizetype at = list.size();
  if (t.isValid()) {
    while (at > 0 && list.at(at - 1)->SyncTime().isValid() && list.at(at - 1)->SyncTime() > t) --at;
  }
  list.insert(at, item);
}
}  // namespace

// The server's copy of a message sent from here takes the place of its
// local echo (an id starting "local-", same writer and text).
void dropEchoOf(QList<ChatPtr> &list, const ChatPtr &item) {
  // Only a real server message may replace an echo.
  if (item->ID().isEmpty() || item->ID().startsWith(QLatin1String("local-"))) return;
  for (qsizetype i = 0; i < list.size(); ++i) {
    const ChatPtr &c = list.at(i);
    if (c->ID().startsWith(QLatin1String("local-")) && c->UserID() == item->UserID() &&
        c->BodyRTF() == item->BodyRTF()) {
      // Returns after one removal, so that two equal texts in a row lose one echo for each server
      // copy.
      list.removeAt(i);
      return;
    }
  }
}

// Sorts one item into its thread. An "MM" goes to Thread, an "MA" to both Thread and Alerts, and a
// class such as "MC" to Alerts only. The alert flag puts an item into Alerts in each of these
// cases.
void ChatCollection::Private::applyChat(const ChatPtr &item, bool alert) {
  if (!item) return;
  const QString thread = threadOf(item);
  if (thread.isEmpty()) return;
  QMutexLocker lock(&mutex);
  // Makes an empty entry for an unknown thread. The reference is good only while the mutex is
  // held.
  QVariantMap &e = entities[thread];
  if (alert) {
    QList<ChatPtr> alerts = e.value(kAlerts).value<QList<ChatPtr>>();
    putInOrder(alerts, item);
    // Written back because the list read above is not the one inside the QVariant.
    e.insert(kAlerts, QVariant::fromValue(alerts));
    // The item just reported, which need not be the latest by time.
    e.insert(kAlert, QVariant::fromValue(item));
  }
  if (isShownInThread(item)) {
    QList<ChatPtr> list = e.value(kThread).value<QList<ChatPtr>>();
    // Has to precede the insertion, or the text would stand there twice.
    dropEchoOf(list, item);
    putInOrder(list, item);
    e.insert(kThread, QVariant::fromValue(list));
    // The thread is described by its first message unless GetLastChats has set an entry already.
    if (isMessage(item) && !e.contains(kType)) e.insert(kType, QVariant::fromValue(item));
  }
  // Leaves out items with the alert flag, which are in the list by now.
  if (!isMessage(item) && !alert) {
    QList<ChatPtr> alerts = e.value(kAlerts).value<QList<ChatPtr>>();
    putInOrder(alerts, item);
    e.insert(kAlerts, QVariant::fromValue(alerts));
    e.insert(kAlert, QVariant::fromValue(alerts.last()));
  }
}

// Puts the given page in place of the whole message list, which also removes echoes not yet
// confirmed. Alerts stay as they are unless the page contains some.
void ChatCollection::Private::applyThreadPage(const QString &threadId, const QList<ChatPtr> &items) {
  QList<ChatPtr> messages;
  QList<ChatPtr> alerts;
  for (const ChatPtr &c : items) {
    if (!c) continue;
    if (isShownInThread(c)) putInOrder(messages, c);
    if (!isMessage(c)) putInOrder(alerts, c);
  }
  // The sorting above needs no lock, as it works on local lists only.
  QMutexLocker lock(&mutex);
  QVariantMap &e = entities[threadId];
  e.insert(kThread, QVariant::fromValue(messages));
  if (!alerts.isEmpty()) {
    e.insert(kAlerts, QVariant::fromValue(alerts));
    e.insert(kAlert, QVariant::fromValue(alerts.last()));
  }
  if (!e.contains(kType) && !items.isEmpty()) e.insert(kType, QVariant::fromValue(items.last()));
}

void ChatCollection::Private::applyThreadAnswer(const PacketPtr &answer, const QString &askedId, bool open,
                                                const QString &withUserId) {
  // Tries the answer's own ThreadID, then the ID asked for, then the first item's thread. If all
  // are empty, the answer is dropped without a report.
  QString id = answer->root().childText(QStringLiteral("ThreadID"));
  if (id.isEmpty()) id = askedId;
  const QList<ChatPtr> items = ModelCodec::chatsIn(answer->root());
  if (id.isEmpty() && !items.isEmpty()) id = threadOf(items.first());
  if (id.isEmpty()) return;
  applyThreadPage(id, items);
  if (open) {
    QMutexLocker lock(&mutex);
    // Noted before ChatReceived goes out, since its receiver may ask with TakeOpenRequest.
    toOpen.insert(id);
    // A new thread has no items yet to name the other participant.
    if (!withUserId.isEmpty()) entities[id].insert(QStringLiteral("OtherUserID"), withUserId);
  }
  // Comes last and without the mutex, when the thread is fully stored and can be read from the
  // callback.
  hub()->PostChatReceived(id);
}

ChatCollection::ChatCollection(std::weak_ptr<SessionLink> link) : d(std::make_shared<Private>()) {
  // The link lives in the shared state, next to the threads and delegates.
  d->link = std::move(link);
  hub()->attach(this);
}

ChatCollection::~ChatCollection() { hub()->detach(this); }

void ChatCollection::AddDelegate(ChatDelegate *x) { d->chatDelegates.add(x); }
void ChatCollection::RemoveDelegate(ChatDelegate *x) { d->chatDelegates.remove(x); }
void ChatCollection::AddMessagesDelegate(MessagesDelegate *x) { d->messageDelegates.add(x); }
void ChatCollection::RemoveMessagesDelegate(MessagesDelegate *x) { d->messageDelegates.remove(x); }

QMap<QString, QVariantMap> ChatCollection::Entities() const {
  QMutexLocker lock(&d->mutex);
  return d->entities;
}

void ChatCollection::AppendLocalEcho(const QString &threadId, const ChatPtr &echo) {
  if (!echo) return;
  QMutexLocker lock(&d->mutex);
  auto it = d->entities.find(threadId);
  // A thread not held is not created just for an echo.
  if (it == d->entities.end()) return;
  QList<ChatPtr> thread = it->value(kThread).value<QList<ChatPtr>>();
  // Appended at the end without regard to time; dropEchoOf takes it out when the server's copy
  // arrives.
  thread.append(echo);
  it->insert(kThread, QVariant::fromValue(thread));
}

void ChatCollection::applyChat(const ChatPtr &item) { d->applyChat(item, false); }
void ChatCollection::applyAlert(const ChatPtr &item) { d->applyChat(item, true); }

void ChatCollection::applyThreadPage(const QString &threadId, const QList<ChatPtr> &items) {
  d->applyThreadPage(threadId, items);
}

void ChatCollection::clear() {
  QMutexLocker lock(&d->mutex);
  d->entities.clear();
}

void ChatCollection::GetChatThread(const QString &threadId) {
  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) return;
  // Held weakly, so a request under way does not keep the state alive after the collection is
  // destroyed.
  std::weak_ptr<Private> weak = d;
  link->sendRequest(request(QStringLiteral("GetChatThread"), {{QStringLiteral("ThreadID"), threadId}}),
                    [weak, threadId](const PacketPtr &answer) {
                      auto p = weak.lock();
                      if (p && answer) p->applyThreadAnswer(answer, threadId);
                    });
}

void ChatCollection::NewOrExistingThread(const QString &userId) {
  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) return;
  std::weak_ptr<Private> weak = d;
  link->sendRequest(request(QStringLiteral("NewOrExistingThread"), {{QStringLiteral("UserID"), userId}}),
                    [weak, userId](const PacketPtr &answer) {
                      auto p = weak.lock();
                      // The thread is still unknown, so the ID must come from the answer; the user
                      // is passed along to name the other side of a new thread.
                      if (p && answer) p->applyThreadAnswer(answer, QString(), true, userId);
                    });
}

bool ChatCollection::TakeOpenRequest(const QString &threadId) {
  QMutexLocker lock(&d->mutex);
  // Tells whether the thread was to be opened and clears the mark in the same step, so it is acted
  // on once.
  return d->toOpen.remove(threadId);
}

void ChatCollection::GetLastChats(int page) {
  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) return;
  std::weak_ptr<Private> weak = d;
  link->sendRequest(request(QStringLiteral("GetLastChats"), {{QStringLiteral("Page"), QString::number(page)}}),
                    [weak](const PacketPtr &answer) {
                      auto p = weak.lock();
                      if (!p || !answer) return;
                      const QList<ChatPtr> threads = ModelCodec::chatsIn(answer->root());
                      {
                        QMutexLocker lock(&p->mutex);
                        for (const ChatPtr &c : threads) {
                          const QString id = threadOf(c);
                          // Overwrites the description but leaves the thread's messages and alerts
                          // in place.
                          if (!id.isEmpty()) p->entities[id].insert(kType, QVariant::fromValue(c));
                        }
                      }
                      // Sent once for all listed threads, after the block above has released the
                      // mutex.
                      hub()->PostAlertReceived(QStringLiteral("*"));
                    });
}

void ChatCollection::SendMessageToThread(const QString &markup, const QString &threadId) {
  // Sent without a callback, so the caller is not told how it ended.
  if (auto link = d->link.lock())
    link->sendRequest(request(QStringLiteral("SendChat"),
                              {{QStringLiteral("ThreadID"), threadId}, {QStringLiteral("Body"), markup}}));
}

void ChatCollection::SendTitleToThread(const QString &title, const QString &threadId) {
  if (auto link = d->link.lock())
    link->sendRequest(request(QStringLiteral("SendChatTitle"),
                              {{QStringLiteral("ThreadID"), threadId}, {QStringLiteral("Title"), title}}));
}

void ChatCollection::SetMessageReceived(const MessagePtr &message) {
  // Tells the server only; reporting the message again would come back here.
  if (!message || message->ID().isEmpty()) return;
  if (auto link = d->link.lock())
    link->sendRequest(request(QStringLiteral("SetMessageReceived"), {{QStringLiteral("ID"), message->ID()}}));
}

void ChatCollection::GetListOfMessagesInThread(const QString &threadId, const QString &identifier) {
  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) {
    // Queued instead of posted directly, so the caller is not called back before this method
    // returns.
    GlobalQueue::post([identifier] { hub()->PostMessagesReturned({}, identifier); });
    return;
  }
  link->sendRequest(request(QStringLiteral("GetMessages"), {{QStringLiteral("ThreadID"), threadId}}),
                    [identifier](const PacketPtr &answer) {
                      // A lost request gives an empty list under the same identifier.
                      hub()->PostMessagesReturned(answer ? ModelCodec::messagesIn(answer->root()) : QList<MessagePtr>(),
                                                  identifier);
                    });
}

void ChatCollection::SendMessageToRecipient(const QString &recipient, const QString &markup,
                                            const QString &threadId) {
  if (auto link = d->link.lock())
    link->sendRequest(request(QStringLiteral("SendMessage"), {{QStringLiteral("Recipient"), recipient},
                                                              {QStringLiteral("Body"), markup},
                                                              {QStringLiteral("ThreadID"), threadId}}));
}

void ChatCollection::GetBasicListOfHistoricalMessages(const QString &identifier, const QString &page) {
  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) {
    // The same empty reply as for a thread's messages when there is no session.
    GlobalQueue::post([identifier] { hub()->PostMessagesReturned({}, identifier); });
    return;
  }
  link->sendRequest(request(QStringLiteral("GetMessageHistory"), {{QStringLiteral("Page"), page}}),
                    [identifier](const PacketPtr &answer) {
                      hub()->PostMessagesReturned(answer ? ModelCodec::messagesIn(answer->root()) : QList<MessagePtr>(),
                                                  identifier);
                    });
}

void ChatCollection::DeleteMessageThreadWithThreadID(const QString &threadId) {
  // The thread stays in the local map; only the server is asked to delete it.
  if (auto link = d->link.lock())
    link->sendRequest(request(QStringLiteral("DeleteMessageThread"), {{QStringLiteral("ThreadID"), threadId}}));
}

void ChatCollection::ConfirmMessagingDestination(const QString &destination, const QString &uniqueId) {
  std::shared_ptr<SessionLink> link = d->link.lock();
  if (!link) {
    // Answered off the caller's thread, as a server answer would be.
    GlobalQueue::post([uniqueId] { hub()->PostDestinationConfirmed(false, uniqueId); });
    return;
  }
  // The link answers once (or with nullptr when the connection is lost);
  // the flag keeps it to exactly one report even if it were called again.
  auto done = std::make_shared<std::atomic<bool>>(false);
  link->sendRequest(request(QStringLiteral("ConfirmDestination"), {{QStringLiteral("Destination"), destination}}),
                    [uniqueId, done](const PacketPtr &answer) {
                      // The first caller finds false and reports; anyone after it finds true and
                      // stops.
                      if (done->exchange(true)) return;
                      hub()->PostDestinationConfirmed(isOk(answer), uniqueId);
                    });
}
