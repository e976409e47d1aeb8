#pragma once
// Base of the telephony model objects: a property bag keyed by the
// property's own name (the same names the wire protocol uses), guarded by a
// per-object lock so that getters are safe from any thread while the
// session updates the object in place.
//
// A value can be absent (no key), null (a null QVariant) or a text; callers
// that treat "(NIL)" as no value use isNil().
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>

class SessionLink;  // the session that owns an object; opaque to callers

class Entity {
public:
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

  // The session that reported the object; operations are sent through it.
  std::shared_ptr<SessionLink> link() const;
  void setLink(const std::weak_ptr<SessionLink> &link);

protected:
  mutable QMutex mutex_;
  QVariantMap props_;
  std::weak_ptr<SessionLink> link_;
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
#define ZZ_DATE(Name)                                                   \
  QDateTime Name() const { return value(QStringLiteral(#Name)).toDateTime(); } \
  void set##Name(const QDateTime &v) { setValue(QStringLiteral(#Name), v); }
