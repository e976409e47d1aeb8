#pragma once
// Sleep and wake: watches the system's suspend and resume and tells the
// hub, which hands them to its sleep delegates.
//
// GUI thread.
#include <QObject>

class SleepWakeMonitor;

class SleepWakeRelay : public QObject {
  Q_OBJECT
public:
  explicit SleepWakeRelay(QObject *parent = nullptr);

  // Starts watching; once, however often it is called.
  void start();

  // What the monitor reports, told to the hub.
  static void appWillSleep();
  static void appWillWake();

private:
  SleepWakeMonitor *monitor_ = nullptr;
};
