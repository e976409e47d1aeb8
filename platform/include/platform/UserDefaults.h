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
// file given. Values keep their types across a restart.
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
  // $XDG_CONFIG_HOME/Orvalle/Orvalle.ini (~/.config when unset).
  static QString defaultFilePath();

private:
  mutable QMutex mutex_;
  std::unique_ptr<QSettings> settings_;
};

// In memory, for tests.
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
