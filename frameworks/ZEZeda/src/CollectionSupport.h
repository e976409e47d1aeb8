#pragma once
// What the collections share: the hub they report through, reading an
// element's ID, putting entities into their maps, the resync sweeps and
// building requests.
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <utility>

#include "PacketScan.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Collections.h"
#include "ZEZeda/Packet.h"

namespace CollectionSupport {
inline BackgroundHandler *hub() { return BackgroundHandler::SharedHandler(); }

inline QString idOf(const QVariantMap &fields) { return fields.value(QStringLiteral("ID")).toString(); }

// The element's ID as ModelCodec::fieldsOf would read it: the first ID
// element, when it is not a nested one.
inline QString idOf(const PacketNode &node) {
  static const QString id = QStringLiteral("ID");
  for (const PacketNode &c : node.children)
    if (c.name == id) return c.children.isEmpty() ? c.text : QString();
  return {};
}

// The entity under id, made (and tied to the session) when new.
template <class T>
std::shared_ptr<T> upsert(EntityMap<T> &map, const QString &id, const std::weak_ptr<SessionLink> &link,
                          bool *isNew) {
  // Lists come in key order: a key beyond the last one is new and goes at
  // the end without a search.
  const bool beyond = map.isEmpty() || map.lastKey() < id;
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
  e->setLink(link);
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
  if (isNew)
    held.insert(e, resyncing ? round : 0);
  else if (resyncing)
    held[e] = round;
}

// Ends a resync of a collection that marks what it held: drops the entries
// not applied in this round, calling dropped(key, entity) for each.
template <class T, class F>
void sweepMarked(EntityMap<T> &map, QHash<const T *, quint32> &held, bool &resyncing, quint32 round, F dropped) {
  if (!resyncing) return;
  // Mostly nothing went: the marks are read in their own order first.
  bool any = false;
  for (auto it = held.cbegin(); it != held.cend() && !any; ++it) any = it.value() != round;
  if (!any) {
    resyncing = false;
    return;
  }
  QStringList gone;
  for (auto it = map.cbegin(); it != map.cend(); ++it)
    if (held.value(it.value().get()) != round) gone.append(it.key());
  for (const QString &key : std::as_const(gone)) {
    const std::shared_ptr<T> e = map.value(key);
    dropped(key, e);
    held.remove(e.get());
    map.remove(key);
  }
  resyncing = false;
}

// The number of child elements of a list element.
inline qsizetype elementsIn(const PacketScan &scan, qsizetype list) {
  qsizetype n = 0;
  scan.forEachChild(list, [&n](qsizetype) { ++n; });
  return n;
}

// The ID of a list element as idOf(PacketNode) reads it; *child gets its
// element (-1 when it has none).
inline QString idOf(const PacketScan &scan, qsizetype element, qsizetype *child) {
  *child = scan.child(element, QLatin1StringView("ID"));
  if (*child < 0 || scan.hasChildren(*child)) return {};
  return scan.leafText(*child);
}

// Ends a resync: drops the entries not seen since it began, calling
// dropped(key, entity) for each. The map is read through const iterators:
// a snapshot someone holds shares it, and only a real drop may copy it.
template <class T, class F>
void sweep(EntityMap<T> &map, QSet<QString> &seen, bool &resyncing, F dropped) {
  if (!resyncing) return;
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

inline Packet request(const QString &type, const QList<QPair<QString, QString>> &children) {
  Packet p;
  p.AddAttributeToParent(QStringLiteral("Type"), type);
  for (const auto &c : children) p.AddNode(c.first, c.second);
  return p;
}
}  // namespace CollectionSupport
