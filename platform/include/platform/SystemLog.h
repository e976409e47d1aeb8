#pragma once
// The system log (syslog, read by the journal). A text is always written as
// data, never as a format.
#include <QMutex>
#include <QString>
#include <QStringList>

class SystemLog {
public:
  virtual ~SystemLog() = default;
  virtual void write(const QString &text) = 0;

  static SystemLog &shared();
  static void setShared(SystemLog *log);  // nullptr restores syslog
};

class SyslogSystemLog : public SystemLog {
public:
  void write(const QString &text) override;
};

class MemorySystemLog : public SystemLog {
public:
  void write(const QString &text) override;
  QStringList lines() const;

private:
  mutable QMutex mutex_;
  QStringList lines_;
};
