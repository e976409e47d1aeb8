/*
 * Turns the PrepareForSleep signal of logind on the system bus into two Qt signals, one before
 * sleep and one after waking.
 */
#include "platform/SleepWakeMonitor.h"

SleepWakeMonitor::SleepWakeMonitor(QObject *parent) : QObject(parent) {}

bool SleepWakeMonitor::start() { return start(QDBusConnection::systemBus()); }

bool SleepWakeMonitor::start(QDBusConnection bus) {
  // A second start must not connect again, or each signal would arrive twice.
  if (listening_) return true;
  if (!bus.isConnected()) return false;
  listening_ = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                           this, SLOT(prepareForSleep(bool)));
  return listening_;
}

void SleepWakeMonitor::prepareForSleep(bool sleeping) {
  if (sleeping)
    emit sleepEntering();
  else
    emit sleepExiting();
}
