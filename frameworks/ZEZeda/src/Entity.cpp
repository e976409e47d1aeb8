#include "ZEZeda/Entity.h"

#include <QMutexLocker>

Entity::Entity(const Entity &other) {
  QMutexLocker lock(&other.mutex_);
  props_ = other.props_;
  link_ = other.link_;
}

Entity &Entity::operator=(const Entity &other) {
  if (this == &other) return *this;
  QVariantMap props;
  std::weak_ptr<SessionLink> link;
  {
    QMutexLocker lock(&other.mutex_);
    props = other.props_;
    link = other.link_;
  }
  QMutexLocker lock(&mutex_);
  props_ = std::move(props);
  link_ = std::move(link);
  return *this;
}

QVariant Entity::value(const QString &name) const {
  QMutexLocker lock(&mutex_);
  return props_.value(name);
}

QString Entity::text(const QString &name) const {
  const QVariant v = value(name);
  if (!v.isValid() || v.isNull()) return {};
  return v.toString();
}

int Entity::integer(const QString &name, int fallback) const {
  const QVariant v = value(name);
  if (!v.isValid() || v.isNull()) return fallback;
  bool ok = false;
  const int n = v.toInt(&ok);
  if (ok) return n;
  // "3.0" and similar texts still count as their whole part.
  const double f = v.toString().trimmed().toDouble(&ok);
  return ok ? static_cast<int>(f) : fallback;
}

bool Entity::boolean(const QString &name, bool fallback) const {
  const QVariant v = value(name);
  if (!v.isValid() || v.isNull()) return fallback;
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  const QString t = v.toString().trimmed().toLower();
  if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes")) return true;
  if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no") || t.isEmpty())
    return false;
  bool ok = false;
  const int n = t.toInt(&ok);
  return ok ? n != 0 : fallback;
}

bool Entity::has(const QString &name) const {
  QMutexLocker lock(&mutex_);
  return props_.contains(name);
}

bool Entity::isNil(const QString &name) const {
  const QVariant v = value(name);
  if (!v.isValid() || v.isNull()) return true;
  const QString t = v.toString();
  return t.isEmpty() || t == QLatin1String("(NIL)");
}

void Entity::setValue(const QString &name, const QVariant &v) {
  QMutexLocker lock(&mutex_);
  props_.insert(name, v);
}

void Entity::removeValue(const QString &name) {
  QMutexLocker lock(&mutex_);
  props_.remove(name);
}

QVariantMap Entity::values() const {
  QMutexLocker lock(&mutex_);
  return props_;
}

namespace {
bool mergeInto(QVariantMap &props, const QVariantMap &update) {
  bool changed = false;
  for (auto it = update.cbegin(); it != update.cend(); ++it) {
    auto found = props.find(it.key());
    if (found == props.end()) {
      props.insert(it.key(), it.value());
      changed = true;
    } else if (found.value() != it.value() || found.value().typeId() != it.value().typeId()) {
      found.value() = it.value();
      changed = true;
    }
  }
  return changed;
}
}  // namespace

bool Entity::merge(const QVariantMap &update) {
  QMutexLocker lock(&mutex_);
  return mergeInto(props_, update);
}

bool Entity::merge(QVariantMap &&update) {
  QMutexLocker lock(&mutex_);
  if (props_.isEmpty()) {
    props_ = std::move(update);
    return !props_.isEmpty();
  }
  return mergeInto(props_, update);
}

std::shared_ptr<SessionLink> Entity::link() const {
  QMutexLocker lock(&mutex_);
  return link_.lock();
}

void Entity::setLink(const std::weak_ptr<SessionLink> &link) {
  QMutexLocker lock(&mutex_);
  link_ = link;
}
