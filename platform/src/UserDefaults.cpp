#include "platform/UserDefaults.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <cstdio>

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
  case QMetaType::Double: return v.toString();
  default: return fallback;  // lists, maps and the absent value have no text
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
  // "12.0" and the like; "nan", "inf" and numbers beyond the range are none.
  const double d = v.toDouble(&ok);
  if (!ok || !(d > -9.2e18 && d < 9.2e18)) return fallback;
  return static_cast<qint64>(d);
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
// The store names servers, accounts and extensions: the owner's alone. Only
// others' rights are taken away: a file the owner made read-only stays so.
void keepOwnerOnly(const QString &filePath) {
  if (!QFile::exists(filePath)) {
    QFile create(filePath);
    if (!create.open(QIODevice::WriteOnly)) return;
    create.close();
    QFile::setPermissions(filePath, QFile::ReadOwner | QFile::WriteOwner);
    return;
  }
  const QFile::Permissions now = QFile::permissions(filePath);
  // The owner's bits only: the "user" flags say what this process may do
  // (for root: everything) and would be written back as the owner's.
  const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::WriteOther | QFile::ExeOther;
  if (now & others) QFile::setPermissions(filePath, now & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Why the file cannot be read as settings ("" when it can).
QString damage(const QString &filePath) {
  QFile file(filePath);
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  if (bytes.contains('\0')) return QStringLiteral("it holds binary data or is not UTF-8 text");
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(bytes);
  Q_UNUSED(text)
  if (utf8.hasError()) return QStringLiteral("it is not UTF-8 text");
  QSettings probe(filePath, QSettings::IniFormat);
  if (probe.status() == QSettings::FormatError) return QStringLiteral("it is not a settings file");
  return {};
}

QString asideName(const QString &filePath) {
  const QString base = filePath + QStringLiteral(".damaged-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString name = base;
  for (int n = 2; QFile::exists(name); ++n) name = base + QLatin1Char('-') + QString::number(n);
  return name;
}
}  // namespace

SettingsUserDefaults::SettingsUserDefaults(const QString &filePath) {
  const QString folder = QFileInfo(filePath).absolutePath();
  if (!QDir(folder).exists()) {
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // A file that cannot be read would be overwritten by the first save:
  // kept aside for the user instead.
  const QString why = damage(filePath);
  if (!why.isEmpty()) {
    const QString aside = asideName(filePath);
    if (QFile::rename(filePath, aside)) {
      damagedCopy_ = aside;
      notice_ = QStringLiteral("The settings file could not be read (%1). It was moved to %2 and the settings start "
                               "from their defaults.")
                    .arg(why, aside);
    } else {
      notice_ = QStringLiteral("The settings file %1 could not be read (%2) and could not be moved aside.")
                    .arg(filePath, why);
    }
    // Told on the terminal too, once: the preferences show it only when
    // opened, and the settings are at their defaults from now on.
    std::fprintf(stderr, "Orvalle: %s\n", qPrintable(notice_));
    std::fflush(stderr);
  }
  path_ = filePath;
  // Made owner-only before the first write: the store replaces the file
  // keeping its permissions.
  keepOwnerOnly(filePath);
  const bool readOnly = QFile::exists(filePath) && !(QFile::permissions(filePath) & QFile::WriteOwner);
  QString backing = filePath;
  if (readOnly) {
    scratch_ = std::make_unique<QTemporaryDir>();
    backing = scratch_->filePath(QStringLiteral("Orvalle.ini"));
    if (!scratch_->isValid() || !QFile::copy(filePath, backing)) backing = scratch_->filePath(QStringLiteral("none.ini"));
    QFile::setPermissions(backing, QFile::ReadOwner | QFile::WriteOwner);
    if (notice_.isEmpty())
      notice_ = QStringLiteral("The settings file %1 is read-only: changes cannot be saved.").arg(filePath);
  }
  settings_ = std::make_unique<QSettings>(backing, QSettings::IniFormat);
  if (notice_.isEmpty() && !settings_->isWritable())
    notice_ = QStringLiteral("The settings file %1 cannot be written: changes cannot be saved.").arg(filePath);
}

QString SettingsUserDefaults::loadNotice() const {
  QMutexLocker lock(&mutex_);
  return notice_;
}

bool SettingsUserDefaults::isSavable() const {
  QMutexLocker lock(&mutex_);
  return !scratch_ && settings_->isWritable();
}

QString SettingsUserDefaults::damagedCopyPath() const {
  QMutexLocker lock(&mutex_);
  return damagedCopy_;
}

SettingsUserDefaults::~SettingsUserDefaults() {
  synchronize();
  settings_.reset();  // before its scratch copy goes
}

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
  return path_;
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
