#pragma once
// The user-defaults store: typed values under string keys, absent distinct
// from false/0/"". Thread-safe: read from session and plug-in threads while
// the GUI thread writes.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

class QSettings;
class QTemporaryDir;

class UserDefaults {
public:
  virtual ~UserDefaults() = default;

  virtual QVariant objectForKey(const QString &key) const = 0;  // invalid when absent
  virtual void setObject(const QString &key, const QVariant &value) = 0;
  virtual void removeObjectForKey(const QString &key) = 0;
  virtual QStringList allKeys() const = 0;
  virtual void synchronize() = 0;
  // Removes every key (a fresh store).
  virtual void removePersistentDomain() = 0;
  // A line for the user about reading the store (a damaged file moved
  // aside, a file that cannot be saved); empty when all is well.
  virtual QString loadNotice() const { return {}; }

  bool hasKey(const QString &key) const { return objectForKey(key).isValid(); }
  QString stringForKey(const QString &key, const QString &fallback = {}) const;
  bool boolForKey(const QString &key, bool fallback = false) const;
  qint64 integerForKey(const QString &key, qint64 fallback = 0) const;
  QVariantMap dictionaryForKey(const QString &key) const;
  QVariantList arrayForKey(const QString &key) const;
  QStringList stringArrayForKey(const QString &key) const;

  void setString(const QString &key, const QString &v) { setObject(key, v); }
  void setBool(const QString &key, bool v) { setObject(key, v); }
  void setInteger(const QString &key, qint64 v) { setObject(key, v); }
};

// Backed by one QSettings file (INI) under $XDG_CONFIG_HOME/Orvalle/, or the
// file given. Values keep their types across a restart. A file that cannot
// be read as settings (not UTF-8 text, or not INI) is moved aside to
// "<name>.damaged-<date>" and the store starts empty (the notice says so,
// and once on standard error); a read-only file is read and left
// read-only, and nothing is saved to it.
class SettingsUserDefaults : public UserDefaults {
public:
  SettingsUserDefaults();
  explicit SettingsUserDefaults(const QString &filePath);
  ~SettingsUserDefaults() override;

  QVariant objectForKey(const QString &key) const override;
  void setObject(const QString &key, const QVariant &value) override;
  void removeObjectForKey(const QString &key) override;
  QStringList allKeys() const override;
  void synchronize() override;
  void removePersistentDomain() override;
  QString filePath() const;
  QString loadNotice() const override;
  // Whether changes reach the file.
  bool isSavable() const;
  // Where a damaged file was moved ("" when none was).
  QString damagedCopyPath() const;
  // $XDG_CONFIG_HOME/Orvalle/Orvalle.ini (~/.config when unset).
  static QString defaultFilePath();

private:
  mutable QMutex mutex_;
  std::unique_ptr<QSettings> settings_;
  QString notice_;
  QString damagedCopy_;
  QString path_;
  // A read-only file is read through a copy here, so that nothing (not even
  // a process allowed to write any file) writes to it.
  std::unique_ptr<QTemporaryDir> scratch_;
};

// In memory: the hub's store until the application installs one, and tests'.
class MemoryUserDefaults : public UserDefaults {
public:
  QVariant objectForKey(const QString &key) const override;
  void setObject(const QString &key, const QVariant &value) override;
  void removeObjectForKey(const QString &key) override;
  QStringList allKeys() const override;
  void synchronize() override {}
  void removePersistentDomain() override;

private:
  mutable QMutex mutex_;
  QVariantMap values_;
};
