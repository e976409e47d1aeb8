/*
 * Stores an entity's values by name: names in its FieldTable live in numbered slots, all others in
 * the map props_. Each slot write raises version_ and stamps the slot with it, so a reader that
 * kept an old version can ask which slots changed since. The merges take a map, a parsed element
 * or a scanned packet, and write only what differs. mutex_ guards all of this; find, assign, store
 * and changedSinceLocked expect the caller to hold it.
 */
#include "ZEZeda/Entity.h"

#include <QMutexLocker>
#include <QVarLengthArray>
#include <algorithm>
#include <cstring>

#include "PacketScan.h"
#include "ZEZeda/ModelCodec.h"
#include "ZEZeda/Packet.h"

Entity::FieldTable::FieldTable(const QStringList &names, const QList<Kind> &kinds) : names_(names), kinds_(kinds) {
  Q_ASSERT(names.size() <= 32);  // a bit each in present_
  // An open-addressed table of 64 places that holds index + 1, so 0 can mean empty. With at most
  // 32 names there is always an empty place, which is what ends the probing here and in indexOf.
  std::fill(std::begin(byBytes_), std::end(byBytes_), quint8(0));
  for (int i = 0; i < names.size(); ++i) {
    index_.insert(names.at(i), i);
    if (ModelCodec::isDateField(names.at(i))) dates_ |= 1u << i;
    bytes_.append(names.at(i).toLatin1());
    const QByteArray &b = bytes_.last();
    // A taken place moves the name on to the next: hashes 5 and 69 both start at 5 (69 & 63), so
    // the second one lands in 6.
    quint32 h = PacketScan::nameHash(b.constData(), b.size());
    while (byBytes_[h & 63]) ++h;
    byBytes_[h & 63] = quint8(i + 1);
  }
}

int Entity::FieldTable::indexOf(const char *name, qsizetype length, quint32 hash) const {
  // Must probe in the same way as the constructor fills. Different names can share a place, so
  // length and bytes decide; the first empty place proves the name unknown.
  for (quint32 h = hash;; ++h) {
    const int slot = byBytes_[h & 63];
    if (!slot) return -1;
    const QByteArray &b = bytes_.at(slot - 1);
    if (b.size() == length && PacketScan::sameBytes(b.constData(), name, length)) return slot - 1;
  }
}

Entity::Entity(const FieldTable *table) : table_(table) {
  // Without a table there are no slots and every name goes to props_.
  if (table_) {
    slots_.resize(size_t(table_->size()));
  }
}

void Entity::store(int i, QVariant &&v) {
  // Parsed once here so that integerAt and booleanAt need not parse on each read. The fallbacks 0
  // and false are part of that bargain: the readers use typed only when asked for the same ones.
  // This must come before v is moved away.
  switch (table_->kind(i)) {
  case FieldTable::Integer: slots_[size_t(i)].typed = toInteger(v, 0); break;
  case FieldTable::Boolean: slots_[size_t(i)].typed = toBoolean(v, false); break;
  case FieldTable::Text: break;
  }
  slots_[size_t(i)].value = std::move(v);
  present_ |= 1u << i;
  slots_[size_t(i)].version = ++version_;
}

// One bit per slot: with since 7 and slot versions 5, 8 and 9 the result is binary 110, slots 1
// and 2. Changes in props_ carry no version and do not show.
quint32 Entity::changedSinceLocked(quint32 since) const {
  quint32 mask = 0;
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].version > since) mask |= 1u << i;
  return mask;
}

quint32 Entity::version() const {
  QMutexLocker lock(&mutex_);
  return version_;
}

Entity::Entity(const Entity &other) {
  // Only the source needs locking, as nobody else can see the new object yet. Versions are copied
  // as they are, and the mutex is not copied.
  QMutexLocker lock(&other.mutex_);
  props_ = other.props_;
  link_ = other.link_;
  table_ = other.table_;
  slots_ = other.slots_;
  version_ = other.version_;
  present_ = other.present_;
}

Entity &Entity::operator=(const Entity &other) {
  if (this == &other) return *this;
  QVariantMap props;
  std::weak_ptr<SessionLink> link;
  std::vector<Slot> slotCopy;
  quint32 version;
  quint32 present;
  const FieldTable *table;
  {
    // The source is copied out under its own lock, which is released before ours is taken. Holding
    // both could deadlock two threads that assign a pair of entities to each other.
    QMutexLocker lock(&other.mutex_);
    props = other.props_;
    link = other.link_;
    slotCopy = other.slots_;
    version = other.version_;
    present = other.present_;
    table = other.table_;
  }
  QMutexLocker lock(&mutex_);
  props_ = std::move(props);
  link_ = std::move(link);
  slots_ = std::move(slotCopy);
  // Versions only grow: what a reader kept still tells what changed.
  version_ = std::max(version_, version) + 1;
  // All slots count as changed, because the old and new contents are not compared. With our
  // version 12 and the other's 7, each slot gets 13.
  for (Slot &slot : slots_) slot.version = version_;
  present_ = present;
  table_ = table;
  return *this;
}

// The pointer leads into slots_ or props_ and is good only while the lock is held. A table name
// without a value gives nullptr and is not looked up in props_.
const QVariant *Entity::find(const QString &name) const {
  if (table_) {
    const int i = table_->indexOf(name);
    if (i >= 0) return presentAt(i) ? &slots_[size_t(i)].value : nullptr;
  }
  auto it = props_.constFind(name);
  return it == props_.cend() ? nullptr : &it.value();
}

bool Entity::assign(const QString &name, QVariant &&v) {
  const int i = table_ ? table_->indexOf(name) : -1;
  if (i >= 0) {
    const QVariant &slot = slots_[size_t(i)].value;
    // The type is compared too, since variants of different numeric types can be equal: replacing
    // int 3 by double 3.0 is a change.
    if (presentAt(i) && slot == v && slot.typeId() == v.typeId()) return false;
    store(i, std::move(v));
    return true;
  }
  auto found = props_.find(name);
  if (found == props_.end()) {
    props_.insert(name, std::move(v));
    return true;
  }
  if (found.value() == v && found.value().typeId() == v.typeId()) return false;
  found.value() = std::move(v);
  return true;
}

QString Entity::toText(const QVariant &v) {
  if (!v.isValid() || v.isNull()) return {};
  if (v.typeId() == QMetaType::QString) return *static_cast<const QString *>(v.constData());
  return v.toString();
}

int Entity::toInteger(const QVariant &v, int fallback) {
  if (!v.isValid() || v.isNull()) return fallback;
  if (v.typeId() == QMetaType::Int) return *static_cast<const int *>(v.constData());
  bool ok = false;
  if (v.typeId() == QMetaType::QString) {
    // The protocol's texts: read without a variant conversion, the usual
    // few digits without the general number reader.
    const QString &t = *static_cast<const QString *>(v.constData());
    // Nine digits are at most 999999999, so n cannot overflow an int. Anything but plain digits
    // drops through: "-5" stops at the sign and is left to toInt.
    if (!t.isEmpty() && t.size() <= 9) {
      int n = 0;
      qsizetype digits = 0;
      for (const QChar c : t) {
        if (c < u'0' || c > u'9') break;
        n = n * 10 + (c.unicode() - u'0');
        ++digits;
      }
      if (digits == t.size()) return n;
    }
    // What toInt refuses is tried as a fraction and cut toward zero: "3.7" gives 3, while "abc"
    // gives the fallback.
    const int n = t.toInt(&ok);
    if (ok) return n;
    const double f = t.trimmed().toDouble(&ok);
    return ok ? static_cast<int>(f) : fallback;
  }
  const int n = v.toInt(&ok);
  if (ok) return n;
  // "3.0" and similar texts still count as their whole part.
  const double f = v.toString().trimmed().toDouble(&ok);
  return ok ? static_cast<int>(f) : fallback;
}

bool Entity::toBoolean(const QVariant &v, bool fallback) {
  if (!v.isValid() || v.isNull()) return fallback;
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  if (v.typeId() == QMetaType::QString) {
    // The usual "1" and "0" without making new texts.
    const QString &raw = *static_cast<const QString *>(v.constData());
    if (raw.size() == 1 && raw.at(0) == QLatin1Char('1')) return true;
    if (raw.size() == 1 && raw.at(0) == QLatin1Char('0')) return false;
  }
  // The slower way for other spellings: " Yes " is true, "2" is true as a nonzero number, a blank
  // text is false, and "maybe" gives the fallback.
  const QString t = v.toString().trimmed().toLower();
  if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes")) return true;
  if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no") || t.isEmpty())
    return false;
  bool ok = false;
  const int n = t.toInt(&ok);
  return ok ? n != 0 : fallback;
}

QVariant Entity::value(const QString &name) const {
  QMutexLocker lock(&mutex_);
  const QVariant *v = find(name);
  return v ? *v : QVariant();
}

// value hands out a copy, so the conversion here and in the next two runs after the lock is
// released.
QString Entity::text(const QString &name) const { return toText(value(name)); }

int Entity::integer(const QString &name, int fallback) const { return toInteger(value(name), fallback); }

bool Entity::boolean(const QString &name, bool fallback) const { return toBoolean(value(name), fallback); }

bool Entity::has(const QString &name) const {
  QMutexLocker lock(&mutex_);
  return find(name) != nullptr;
}

// Nil covers a missing value, an empty text and the literal text "(NIL)".
bool Entity::isNil(const QString &name) const {
  const QVariant v = value(name);
  if (!v.isValid() || v.isNull()) return true;
  const QString t = v.toString();
  return t.isEmpty() || t == QLatin1String("(NIL)");
}

void Entity::setValue(const QString &name, const QVariant &v) {
  QMutexLocker lock(&mutex_);
  assign(name, QVariant(v));
}

void Entity::removeValue(const QString &name) {
  QMutexLocker lock(&mutex_);
  const int i = table_ ? table_->indexOf(name) : -1;
  if (i >= 0) {
    slots_[size_t(i)].value = QVariant();
    slots_[size_t(i)].typed = 0;
    present_ &= ~(1u << i);
    // A removal is a change as well: the raised version lets readers notice it. typed was reset
    // above so that integerAt and booleanAt do not return the old value.
    slots_[size_t(i)].version = ++version_;
  } else {
    props_.remove(name);
  }
}

QVariantMap Entity::values() const {
  QMutexLocker lock(&mutex_);
  QVariantMap out = props_;
  if (table_)
    for (int i = 0; i < table_->size(); ++i)
      if (presentAt(i)) out.insert(table_->name(i), slots_[size_t(i)].value);
  return out;
}

bool Entity::merge(const QVariantMap &update) {
  QMutexLocker lock(&mutex_);
  bool changed = false;
  // The |= makes assign run for each entry; a short-circuiting || would stop storing after the
  // first change.
  for (auto it = update.cbegin(); it != update.cend(); ++it) changed |= assign(it.key(), QVariant(it.value()));
  return changed;
}

bool Entity::merge(QVariantMap &&update) {
  {
    QMutexLocker lock(&mutex_);
    // With no table and nothing stored, the whole map can be taken over without comparing.
    // Otherwise the block ends first, because the other merge takes the same lock again.
    if (!table_ && props_.isEmpty()) {
      props_ = std::move(update);
      return !props_.isEmpty();
    }
  }
  return merge(static_cast<const QVariantMap &>(update));
}

// The first child of a name decides and later ones are ignored. Its name is marked as seen before
// the check for nesting, so a nested first child also hides a plain one after it.
bool Entity::mergeElement(const PacketNode &node) {
  QMutexLocker lock(&mutex_);
  bool changed = false;
  // Names met so far: slot fields by bit, the others by name (few).
  quint32 seenSlots = 0;
  QVarLengthArray<const QString *, 8> seenOthers;
  // Element names of a packet share one text each (the reader's name
  // table): the slot of a name is remembered by that shared text, which the
  // entry keeps alive, so the same address is always the same name.
  struct Remembered {
    const FieldTable *table = nullptr;
    QString name;
    int index = -1;
  };
  // Shared by all entities on the thread, hence the table in each entry: the same name can have
  // another index in another table. Two names that fall on one entry just replace each other.
  static thread_local Remembered remembered[64];
  for (const PacketNode &c : node.children) {
    int i = -1;
    if (table_) {
      Remembered &r = remembered[(quintptr(c.name.constData()) >> 4) & 63];
      if (r.table == table_ && r.name.constData() == c.name.constData() && r.name.size() == c.name.size() &&
          !c.name.isEmpty()) {
        i = r.index;
      } else {
        // A result of -1 is remembered too, which spares repeated lookups of names outside the
        // table.
        i = table_->indexOf(c.name);
        r = {table_, c.name, i};
      }
    }
    if (i >= 0) {
      if (seenSlots & (1u << i)) continue;
      seenSlots |= 1u << i;
    } else {
      bool seen = false;
      for (const QString *n : seenOthers)
        if (*n == c.name) {
          seen = true;
          break;
        }
      if (seen) continue;
      seenOthers.append(&c.name);
    }
    if (!c.children.isEmpty()) continue;  // nested: not a field
    // Dates are converted before the comparison, so that like is compared with like.
    QVariant v = ModelCodec::isDateField(c.name) ? ModelCodec::dateValue(c.text) : QVariant(c.text);
    if (i >= 0) {
      const QVariant &slot = slots_[size_t(i)].value;
      if (presentAt(i) && slot == v && slot.typeId() == v.typeId()) continue;
      store(i, std::move(v));
      changed = true;
    } else {
      changed |= assign(c.name, std::move(v));
    }
  }
  return changed;
}

// madeChild is the child whose text the caller has already made, passed as made so it is not built
// twice; -1 means none. *changedSlots covers slot fields only, so a change in props_ shows in the
// return value alone.
bool Entity::mergeScanned(const PacketScan &scan, qsizetype element, quint32 *changedSlots, qsizetype madeChild,
                          const QString &made) {
  using Item = PacketScan::Item;
  QMutexLocker lock(&mutex_);
  bool changed = false;
  quint32 slotsChanged = 0;
  // As in mergeElement: the first element of a name decides.
  quint32 seenSlots = 0;
  QVarLengthArray<const Item *, 8> seenOthers;
  scan.forEachChild(element, [&](qsizetype self) {
    const Item &item = scan.at(self);
    const int i = table_ ? table_->indexOf(item.p, item.len, item.hash) : -1;
    if (i >= 0) {
      if (seenSlots & (1u << i)) return;
      seenSlots |= 1u << i;
    } else {
      bool seen = false;
      for (const Item *n : seenOthers)
        if (n->len == item.len && PacketScan::sameBytes(n->p, item.p, item.len)) {
          seen = true;
          break;
        }
      if (seen) return;
      seenOthers.append(&item);
    }
    // A field is an element alone or with one text (the usual form), else
    // one without child elements.
    const qsizetype content = item.end - self;
    const bool plainLeaf = content == 1 || (content == 2 && scan.at(self + 1).kind == Item::Text);
    if (!plainLeaf && scan.hasChildren(self)) return;  // nested: not a field
    const bool date = i >= 0 ? table_->isDate(i) : ModelCodec::isDateField(QLatin1StringView(item.p, item.len));
    // Dates are left out because their slot holds the converted value, not the packet's text. They
    // are compared further down, after conversion.
    if (i >= 0 && !date && presentAt(i)) {
      // An unchanged text is found without making it.
      const QVariant &slot = slots_[size_t(i)].value;
      if (slot.typeId() == QMetaType::QString && scan.leafTextEquals(self, *static_cast<const QString *>(slot.constData())))
        return;
    }
    QString text = self == madeChild ? made
                   : plainLeaf       ? (content == 2 ? scan.text(scan.at(self + 1)) : QString())
                                     : scan.leafText(self);
    QVariant v = date ? ModelCodec::dateValue(text) : QVariant(std::move(text));
    if (i >= 0) {
      const QVariant &slot = slots_[size_t(i)].value;
      if (date && presentAt(i) && slot == v && slot.typeId() == v.typeId()) return;
      // A text gets here only if it differs, is new, or the slot held something other than a
      // string.
      store(i, std::move(v));
      changed = true;
      slotsChanged |= 1u << i;
    } else {
      changed |= assign(QString(QLatin1StringView(item.p, item.len)), std::move(v));
    }
  });
  if (changedSlots) *changedSlots = slotsChanged;
  return changed;
}

// Meant to be called with rising stages, spaced out over many entities: first the object, then its
// slots, then the characters of string values. Each stage reads what the one before asked the
// processor to load. Stage 0 takes no lock, as it only passes addresses on and reads no member.
void Entity::prefetch(int stage, quint32 slotMask) const {
  if (stage <= 0) {
    __builtin_prefetch(this);
    __builtin_prefetch(reinterpret_cast<const char *>(this) + 64);
    return;
  }
  QMutexLocker lock(&mutex_);
  const int n = int(slots_.size());
  for (int i = 0; i < n && i < 32; ++i) {
    if (!(slotMask & (1u << i))) continue;
    const QVariant &slot = slots_[size_t(i)].value;
    if (stage == 1) {
      __builtin_prefetch(&slot);
    } else if (slot.typeId() == QMetaType::QString) {
      __builtin_prefetch(static_cast<const QString *>(slot.constData())->constData());
    }
  }
}

// i must be an index of the table, here and in the other ...At methods. A slot without a value
// gives an invalid variant.
QVariant Entity::valueAt(int i) const {
  QMutexLocker lock(&mutex_);
  return slots_[size_t(i)].value;
}

QString Entity::textAt(int i) const {
  QMutexLocker lock(&mutex_);
  return toText(slots_[size_t(i)].value);
}

int Entity::integerAt(int i, int fallback) const {
  QMutexLocker lock(&mutex_);
  // typed was parsed with fallback 0, so it answers only for that. For the text "abc" it holds 0,
  // but a caller asking with -1 must get -1, which needs a fresh parse.
  if (table_->kind(i) == FieldTable::Integer && fallback == 0) return slots_[size_t(i)].typed;
  return toInteger(slots_[size_t(i)].value, fallback);
}

bool Entity::booleanAt(int i, bool fallback) const {
  QMutexLocker lock(&mutex_);
  // As in integerAt: typed was stored with false as its fallback, so a fallback of true has to
  // parse again.
  if (table_->kind(i) == FieldTable::Boolean && !fallback) return slots_[size_t(i)].typed != 0;
  return toBoolean(slots_[size_t(i)].value, fallback);
}

void Entity::setAt(int i, const QVariant &v) {
  QMutexLocker lock(&mutex_);
  // Stores without comparing, so even an equal value raises the version, unlike setValue.
  store(i, QVariant(v));
}

std::shared_ptr<SessionLink> Entity::link() const {
  QMutexLocker lock(&mutex_);
  // Null once the session link has been destroyed; callers must check.
  return link_.lock();
}

void Entity::setLink(const std::weak_ptr<SessionLink> &link) {
  QMutexLocker lock(&mutex_);
  link_ = link;
}
