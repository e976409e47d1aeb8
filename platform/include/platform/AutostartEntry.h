#pragma once
// Starting the application at login: the desktop's XDG autostart entry of
// our own ($XDG_CONFIG_HOME/autostart/<file>). Only that one file is ever
// read, written or removed; other programs' entries are left alone.
#include <QString>

class AutostartEntry {
public:
  virtual ~AutostartEntry() = default;
  // Whether the application starts at login.
  virtual bool isEnabled() = 0;
  // Writes or removes our entry; false when that failed.
  virtual bool setEnabled(bool enabled) = 0;

  // The entry in use; the XDG one unless a test installed another.
  static AutostartEntry &shared();
  static void setShared(AutostartEntry *entry);  // nullptr restores the default
};

class XdgAutostartEntry : public AutostartEntry {
public:
  XdgAutostartEntry(QString fileName, QString executable, QString applicationName = QStringLiteral("Orvalle"));
  // Enabled when our entry exists, is not hidden and starts an executable
  // that still exists. An entry whose program is gone reads as off (and is
  // rewritten by the next setEnabled(true)).
  bool isEnabled() override;
  bool setEnabled(bool enabled) override;

  QString entryPath() const;
  QString entryText() const;

private:
  QString fileName_;
  QString executable_;
  QString applicationName_;
};
