/*
 * Passes the system's suspend and resume on to BackgroundHandler through a monitor that start()
 * makes once, as a child of the relay.
 */
#include "app/SleepWakeRelay.h"

#include "ZEZeda/BackgroundHandler.h"
#include "platform/SleepWakeMonitor.h"

SleepWakeRelay::SleepWakeRelay(QObject *parent) : QObject(parent) {}

void SleepWakeRelay::start() {
  if (monitor_) return;
  monitor_ = new SleepWakeMonitor(this);
  // Both signals are connected before the monitor starts, so none is missed.
  connect(monitor_, &SleepWakeMonitor::sleepEntering, this, &SleepWakeRelay::appWillSleep);
  connect(monitor_, &SleepWakeMonitor::sleepExiting, this, &SleepWakeRelay::appWillWake);
  monitor_->start();
}

void SleepWakeRelay::appWillSleep() { BackgroundHandler::SharedHandler()->SleepEntering(); }

void SleepWakeRelay::appWillWake() { BackgroundHandler::SharedHandler()->SleepExiting(); }
