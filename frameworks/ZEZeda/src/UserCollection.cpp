/*
 * Keeps one shared User per id and merges what the server sends into it, whether it comes as a
 * field map, a packet tree or a raw scan. The apply forms end in applyLocked, which creates or
 * finds the user, marks it as held and reports whether anything changed. Telling delegates is a
 * separate step, notify, left to the caller. A resync is bracketed by beginResync and endResync,
 * with the applies between them. One mutex guards the maps, the ordered list and the resync round.
 */
#include "ZEZeda/Collections.h"

#include <QMutexLocker>
#include <utility>

#include "CollectionSupport.h"
#include "PacketScan.h"
#include "ZEZeda/ModelCodec.h"

using namespace CollectionSupport;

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
  // The list is rebuilt only after a user was added or removed; a merge into an existing user
  // leaves it valid, as it holds the same pointers.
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

// Looks the address up without dereferencing it, so a pointer to a user already gone may be asked
// about; null gives false.
bool UserCollection::Holds(const User *user) const {
  QMutexLocker lock(&mutex_);
  return user && held_.contains(user);
}

UserPtr UserCollection::UserWithShortname(const QString &shortName) const {
  QMutexLocker lock(&mutex_);
  for (const UserPtr &u : byId_)
    if (u->ShortName() == shortName) return u;
  return nullptr;
}

UserPtr UserCollection::apply(const QVariantMap &fields, bool *changed) {
  QVariantMap own = ModelCodec::fieldsOf(fields);
  return applyWith(idOf(own), [&own](User &u) { return u.merge(std::move(own)); }, changed);
}

UserPtr UserCollection::apply(const PacketNode &user, bool *changed) {
  return applyWith(idOf(user), [&user](User &u) { return u.mergeElement(user); }, changed);
}

UserPtr UserCollection::apply(const PacketScan &scan, qsizetype element, bool *changed) {
  qsizetype idChild = -1;
  const QString id = idOf(scan, element, &idChild);
  return applyWith(id, [&](User &u) { return u.mergeScanned(scan, element, nullptr, idChild, id); }, changed);
}

// One lock spans the whole list, so readers on other threads see it before or after, not half
// applied. That is why it calls applyLocked rather than applyWith, which would lock again. Unlike
// the other forms, changed must not be null.
void UserCollection::applyList(const PacketScan &scan, qsizetype list, QList<UserPtr> *changed) {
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
    if (didChange) changed->append(std::move(user));
  });
}

UserPtr UserCollection::applyWith(const QString &id, const std::function<bool(User &)> &merge, bool *changed) {
  if (changed) *changed = false;
  if (id.isEmpty()) return nullptr;
  QMutexLocker lock(&mutex_);
  return applyLocked(id, merge, changed);
}

UserPtr UserCollection::applyLocked(const QString &id, const std::function<bool(User &)> &merge, bool *changed) {
  bool isNew = false;
  UserPtr user = upsert(byId_, id, link_, &isNew);
  if (isNew) orderedValid_ = false;
  markHeld<User>(held_, user.get(), isNew, resyncing_, round_);
  // merge stands first because || would skip it for a new user, leaving that user without its
  // fields.
  const bool didChange = merge(*user) || isNew;
  if (changed) *changed = didChange;
  return user;
}

void UserCollection::remove(const QString &id) {
  QMutexLocker lock(&mutex_);
  if (const UserPtr user = byId_.take(id)) held_.remove(user.get());
  orderedValid_ = false;
  // The cached list also owns users; emptying it keeps a removed one from living on there.
  ordered_.clear();
}

void UserCollection::clear() {
  QMutexLocker lock(&mutex_);
  byId_.clear();
  held_.clear();
  orderedValid_ = false;
  ordered_.clear();
}

// Takes no lock, so a delegate may call the getters from UserChanged.
void UserCollection::notify(const UserPtr &user) {
  delegates_.forEach([&](UsersMonitorDelegate *x) { x->UserChanged(user); });
}

void UserCollection::beginResync() {
  QMutexLocker lock(&mutex_);
  resyncing_ = true;
  // A new round number sets marks made from now on apart from those of earlier resyncs.
  ++round_;
}

QStringList UserCollection::endResync() {
  QMutexLocker lock(&mutex_);
  QStringList dropped;
  sweepMarked(byId_, held_, resyncing_, round_, [&](const QString &id, const UserPtr &) {
    dropped.append(id);
    orderedValid_ = false;
  });
  if (!orderedValid_) ordered_.clear();
  return dropped;
}
