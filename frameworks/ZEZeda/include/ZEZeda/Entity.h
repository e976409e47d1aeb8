#pragma once
// Base of the telephony model objects: a property bag keyed by the
// property's own name (the same names the wire protocol uses), guarded by a
// per-object lock so that getters are safe from any thread while the
// session updates the object in place.
//
// A value can be absent (no key), null (a null QVariant) or a text; callers
// that treat "(NIL)" as no value use isNil().
//
// A class may name the fields its hot paths read (a FieldTable): those live
// in slots of their own, read by index without a search by name, and the
// rest in the map. Both behave the same to callers that go by name.
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <vector>

class SessionLink;  // the session that owns an object; opaque to callers
struct PacketNode;
class PacketScan;   // the session's reader; opaque to callers

class Entity {
public:
  // The slot fields of a class, by index (at most 32).
  class FieldTable {
  public:
    // How a slot is read most: its number or flag is worked out once per
    // change instead of at every read.
    enum Kind : char { Text, Integer, Boolean };
    explicit FieldTable(const QStringList &names, const QList<Kind> &kinds = {});
    int indexOf(const QString &name) const { return index_.value(name, -1); }
    // The same for a name given as its (ASCII) bytes and their hash (as
    // the session's reader computes it).
    int indexOf(const char *name, qsizetype length, quint32 hash) const;
    const QString &name(int i) const { return names_.at(i); }
    Kind kind(int i) const { return kinds_.value(i, Text); }
    bool isDate(int i) const { return dates_ & (1u << i); }  // a date field (ModelCodec::isDateField)
    int size() const { return int(names_.size()); }

  private:
    QStringList names_;
    QList<Kind> kinds_;
    QHash<QString, int> index_;
    QList<QByteArray> bytes_;  // the names as bytes
    quint8 byBytes_[64];       // open addressing by a hash of the bytes: index + 1, 0 free
    quint32 dates_ = 0;
  };

  Entity() = default;
  Entity(const Entity &other);
  Entity &operator=(const Entity &other);
  virtual ~Entity() = default;

  // Name of the model class ("Device", "User", "Connection", ...).
  virtual QString ClassName() const = 0;

  QVariant value(const QString &name) const;  // invalid when absent
  QString text(const QString &name) const;    // "" when absent or null
  int integer(const QString &name, int fallback = 0) const;
  bool boolean(const QString &name, bool fallback = false) const;
  bool has(const QString &name) const;
  // Absent, null, empty or the text "(NIL)".
  bool isNil(const QString &name) const;
  void setValue(const QString &name, const QVariant &v);
  void removeValue(const QString &name);
  QVariantMap values() const;
  // Replaces the given keys, keeps the others. Returns true when anything changed.
  bool merge(const QVariantMap &update);
  // The same, taking the map over (an object without values just keeps it).
  bool merge(QVariantMap &&update);
  // The same straight from a protocol element: its plain children (the first
  // element of a name decides; a name whose first element is nested is left
  // out; date fields converted), as merge(ModelCodec::fieldsOf(node)).
  bool mergeElement(const PacketNode &node);
  // The same from an element of the session's reader, without a tree in
  // between. *changedSlots gets a bit per slot that changed. The text of
  // the child element madeChild, when given, is made already: made.
  bool mergeScanned(const PacketScan &scan, qsizetype element, quint32 *changedSlots = nullptr,
                    qsizetype madeChild = -1, const QString &made = {});

  // Grows with every change of a slot field; with changedSince, a reader
  // that kept a version learns which slots changed after it.
  quint32 version() const;

  // For loops that read the same slots of many objects: asks the memory for
  // what a later read of the given slots (a bit per slot) will touch, a few
  // objects ahead of the read. Stage 0 is the object itself, 1 its slots,
  // 2 the texts they hold; each stage wants the one before done some
  // objects earlier. Nothing is changed, and a stage costs little when the
  // memory is already near.
  void prefetch(int stage, quint32 slotMask) const;

  // The session that reported the object; operations are sent through it.
  std::shared_ptr<SessionLink> link() const;
  void setLink(const std::weak_ptr<SessionLink> &link);

protected:
  explicit Entity(const FieldTable *table);

  // Slot access (i is an index of the class's table).
  QVariant valueAt(int i) const;
  QString textAt(int i) const;
  int integerAt(int i, int fallback = 0) const;
  bool booleanAt(int i, bool fallback = false) const;
  void setAt(int i, const QVariant &v);
  // The same, for callers that hold mutex_.
  bool presentAt(int i) const { return present_ & (1u << i); }
  int typedAt(int i) const { return slots_[size_t(i)].typed; }  // Integer and Boolean slots
  quint32 versionLocked() const { return version_; }
  quint32 changedSinceLocked(quint32 since) const;  // a bit per slot changed after since
  const QVariant &slotAt(int i) const { return slots_[size_t(i)].value; }

  // Conversions shared by the name and slot getters.
  static QString toText(const QVariant &v);
  static int toInteger(const QVariant &v, int fallback);
  static bool toBoolean(const QVariant &v, bool fallback);

  mutable QMutex mutex_;
  QVariantMap props_;  // fields without a slot
  std::weak_ptr<SessionLink> link_;

private:
  const QVariant *find(const QString &name) const;  // mutex_ held
  bool assign(const QString &name, QVariant &&v);    // mutex_ held; true when it changed
  void store(int i, QVariant &&v);                   // mutex_ held

  const FieldTable *table_ = nullptr;
  struct Slot {
    QVariant value;
    int typed = 0;        // the number or flag of an Integer or Boolean slot
    quint32 version = 0;  // the version of the slot's last change
  };
  std::vector<Slot> slots_;  // one block for all of them
  quint32 version_ = 0;
  quint32 present_ = 0;
};

#define ZZ_TEXT(Name)                                                   \
  QString Name() const { return text(QStringLiteral(#Name)); }          \
  void set##Name(const QString &v) { setValue(QStringLiteral(#Name), v); }
#define ZZ_INT(Name)                                                    \
  int Name() const { return integer(QStringLiteral(#Name)); }           \
  void set##Name(int v) { setValue(QStringLiteral(#Name), v); }
#define ZZ_BOOL(Name)                                                   \
  bool Name() const { return boolean(QStringLiteral(#Name)); }          \
  void set##Name(bool v) { setValue(QStringLiteral(#Name), v); }
// Getters and setters of slot fields: the class defines the index f##Name.
#define ZZ_SLOT_TEXT(Name)                                              \
  QString Name() const { return textAt(f##Name); }                      \
  void set##Name(const QString &v) { setAt(f##Name, v); }
#define ZZ_SLOT_INT(Name)                                               \
  int Name() const { return integerAt(f##Name); }                       \
  void set##Name(int v) { setAt(f##Name, v); }
#define ZZ_SLOT_BOOL(Name)                                              \
  bool Name() const { return booleanAt(f##Name); }                      \
  void set##Name(bool v) { setAt(f##Name, v); }
#define ZZ_DATE(Name)                                                   \
  QDateTime Name() const { return value(QStringLiteral(#Name)).toDateTime(); } \
  void set##Name(const QDateTime &v) { setValue(QStringLiteral(#Name), v); }
