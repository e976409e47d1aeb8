#include "platform/UserDefaults.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

// ---- typed getters -------------------------------------------------------

QString UserDefaults::stringForKey(const QString &key, const QString &fallback) const {
  const QVariant v = objectForKey(key);
  switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
      return v.toString();
    default:
      return fallback;  // lists, maps and the absent value have no text
  }
}

bool UserDefaults::boolForKey(const QString &key, bool fallback) const {
  const QVariant v = objectForKey(key);
  if (!v.isValid()) return fallback;
  if (v.typeId() == QMetaType::QString) {
    // Hand-written stores (and scripts) say YES/NO as often as true/false.
    const QString s = v.toString().trimmed().toLower();
    if (s == u"yes" || s == u"true" || s == u"1" || s == u"on") return true;
    if (s == u"no" || s == u"false" || s == u"0" || s == u"off" || s.isEmpty()) return false;
    bool ok = false;
    const qlonglong n = s.toLongLong(&ok);
    return ok ? n != 0 : fallback;
  }
  if (!v.canConvert<bool>()) return fallback;
  return v.toBool();
}

qint64 UserDefaults::integerForKey(const QString &key, qint64 fallback) const {
  const QVariant v = objectForKey(key);
  if (!v.isValid()) return fallback;
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
  bool ok = false;
  const qint64 n = v.toLongLong(&ok);
  if (ok) return n;
  // "12.0" and the like.
  const double d = v.toDouble(&ok);
  return ok ? static_cast<qint64>(d) : fallback;
}

QVariantMap UserDefaults::dictionaryForKey(const QString &key) const {
  const QVariant v = objectForKey(key);
  if (v.typeId() == QMetaType::QVariantMap) return v.toMap();
  if (v.typeId() == QMetaType::QVariantHash) {
    QVariantMap m;
    const QVariantHash h = v.toHash();
    for (auto it = h.begin(); it != h.end(); ++it) m.insert(it.key(), it.value());
    return m;
  }
  return {};
}

QVariantList UserDefaults::arrayForKey(const QString &key) const {
  const QVariant v = objectForKey(key);
  if (v.typeId() == QMetaType::QVariantList) return v.toList();
  if (v.typeId() == QMetaType::QStringList) {
    QVariantList out;
    for (const QString &s : v.toStringList()) out.append(s);
    return out;
  }
  return {};
}

QStringList UserDefaults::stringArrayForKey(const QString &key) const {
  const QVariant v = objectForKey(key);
  if (v.typeId() == QMetaType::QStringList) return v.toStringList();
  if (v.typeId() != QMetaType::QVariantList) return {};
  QStringList out;
  for (const QVariant &e : v.toList())
    if (e.typeId() == QMetaType::QString) out.append(e.toString());
  return out;
}

// ---- the INI store -------------------------------------------------------
//
// QSettings' INI format turns bool, numbers and lists into strings. To keep
// every type across a restart, values other than strings are written as a
// QDataStream of the QVariant (a byte array on disk); strings stay plain
// text so that the file remains readable and scripts can write it.

namespace {

constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;

QVariant encode(const QVariant &value) {
  if (value.typeId() == QMetaType::QString) return value;
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out.setVersion(kStreamVersion);
  out << value;
  return bytes;
}

QVariant decode(const QVariant &stored) {
  if (stored.typeId() != QMetaType::QByteArray) return stored;
  QDataStream in(stored.toByteArray());
  in.setVersion(kStreamVersion);
  QVariant value;
  in >> value;
  if (in.status() != QDataStream::Ok) return {};
  return value;
}

}  // namespace

QString SettingsUserDefaults::defaultFilePath() {
  // One store for every program of the system (the application, its tools
  // and tests), whatever each names itself; $XDG_CONFIG_HOME is honoured.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Orvalle/Orvalle.ini");
}

SettingsUserDefaults::SettingsUserDefaults() : SettingsUserDefaults(defaultFilePath()) {}

namespace {
// The store names servers, accounts and extensions: the owner's alone.
void keepOwnerOnly(const QString &filePath) {
  if (!QFile::exists(filePath)) {
    QFile create(filePath);
    if (!create.open(QIODevice::WriteOnly)) return;
  }
  QFile::setPermissions(filePath, QFile::ReadOwner | QFile::WriteOwner);
}
}  // namespace

SettingsUserDefaults::SettingsUserDefaults(const QString &filePath) {
  const QString folder = QFileInfo(filePath).absolutePath();
  if (!QDir(folder).exists()) {
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // Made owner-only before the first write: the store replaces the file
  // keeping its permissions.
  keepOwnerOnly(filePath);
  settings_ = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

SettingsUserDefaults::~SettingsUserDefaults() { synchronize(); }

QVariant SettingsUserDefaults::objectForKey(const QString &key) const {
  QMutexLocker lock(&mutex_);
  return decode(settings_->value(key));
}

void SettingsUserDefaults::setObject(const QString &key, const QVariant &value) {
  if (!value.isValid()) {
    removeObjectForKey(key);
    return;
  }
  QMutexLocker lock(&mutex_);
  settings_->setValue(key, encode(value));
}

void SettingsUserDefaults::removeObjectForKey(const QString &key) {
  QMutexLocker lock(&mutex_);
  settings_->remove(key);
}

QStringList SettingsUserDefaults::allKeys() const {
  QMutexLocker lock(&mutex_);
  return settings_->allKeys();
}

void SettingsUserDefaults::synchronize() {
  QMutexLocker lock(&mutex_);
  settings_->sync();
  keepOwnerOnly(settings_->fileName());
}

void SettingsUserDefaults::removePersistentDomain() {
  QMutexLocker lock(&mutex_);
  settings_->clear();
  settings_->sync();
}

QString SettingsUserDefaults::filePath() const {
  QMutexLocker lock(&mutex_);
  return settings_->fileName();
}

// ---- in memory -----------------------------------------------------------

QVariant MemoryUserDefaults::objectForKey(const QString &key) const {
  QMutexLocker lock(&mutex_);
  return values_.value(key);
}

void MemoryUserDefaults::setObject(const QString &key, const QVariant &value) {
  QMutexLocker lock(&mutex_);
  if (value.isValid())
    values_.insert(key, value);
  else
    values_.remove(key);
}

void MemoryUserDefaults::removeObjectForKey(const QString &key) {
  QMutexLocker lock(&mutex_);
  values_.remove(key);
}

QStringList MemoryUserDefaults::allKeys() const {
  QMutexLocker lock(&mutex_);
  return values_.keys();
}

void MemoryUserDefaults::removePersistentDomain() {
  QMutexLocker lock(&mutex_);
  values_.clear();
}
