#pragma once
// System sleep and wake, from logind's PrepareForSleep signal on the system
// bus. Without a system bus (containers, tests) nothing is relayed and
// nothing fails.
#include <QDBusConnection>
#include <QObject>

class SleepWakeMonitor : public QObject {
  Q_OBJECT
public:
  explicit SleepWakeMonitor(QObject *parent = nullptr);
  // Watches the given bus (the system bus by default). True when listening.
  bool start();
  bool start(QDBusConnection bus);
  bool isListening() const { return listening_; }

public slots:
  // PrepareForSleep(true) before sleeping, (false) after waking.
  void prepareForSleep(bool sleeping);

signals:
  void sleepEntering();
  void sleepExiting();

private:
  bool listening_ = false;
};
