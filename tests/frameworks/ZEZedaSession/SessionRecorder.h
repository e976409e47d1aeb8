#pragma once
// Records what the telephony session reports through the hub, and on which
// thread, for the session tests.
#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <functional>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"

struct LegSnapshot {
  QString uniqueId, id;
  int state = -1;
  int event = -1;
  QString missed;
};

class SessionRecorder : public ServerMonitorDelegate,
                        public DevicesMonitorDelegate,
                        public UsersMonitorDelegate,
                        public ConnectionsMonitorDelegate,
                        public LogDelegate {
public:
  SessionRecorder() {
    auto *hub = BackgroundHandler::SharedHandler();
    hub->AddServerMonitorDelegate(this);
    hub->AddDevicesMonitorDelegate(this);
    hub->AddUsersMonitorDelegate(this);
    hub->AddConnectionsMonitorDelegate(this);
    hub->SetLogDelegate(this);
  }
  ~SessionRecorder() override {
    auto *hub = BackgroundHandler::SharedHandler();
    hub->RemoveServerMonitorDelegate(this);
    hub->RemoveDevicesMonitorDelegate(this);
    hub->RemoveUsersMonitorDelegate(this);
    hub->RemoveConnectionsMonitorDelegate(this);
    hub->SetLogDelegate(nullptr);
  }

  void ServerState(const QString &state) override {
    std::function<void(const QString &)> hook;
    {
      QMutexLocker lock(&mutex);
      noteThread();
      states << state;
      hook = onState;
    }
    if (hook) hook(state);
  }
  void DeviceChanged(const DevicePtr &device) override {
    QMutexLocker lock(&mutex);
    noteThread();
    devices << device->ShortName();
    deviceStates[device->ShortName()] = device->State();
  }
  void myDeviceChanged() override {
    QMutexLocker lock(&mutex);
    noteThread();
    ++localChanges;
  }
  void UserChanged(const UserPtr &user) override {
    QMutexLocker lock(&mutex);
    noteThread();
    users << user->ID();
  }
  void ConnectionChanged(const ConnectionPtr &c) override {
    QMutexLocker lock(&mutex);
    noteThread();
    LegSnapshot s;
    s.uniqueId = c->UniqueID();
    s.id = c->ID();
    s.state = c->State();
    s.event = c->Event();
    s.missed = c->mCall() ? c->mCall()->Missed() : QString();
    legs << s;
    lastLeg[s.uniqueId] = c;
  }
  void ConnectionsCleared() override {
    QMutexLocker lock(&mutex);
    noteThread();
    ++cleared;
  }
  void QVLogToHandler(const QString &type, const QString &text) override {
    QMutexLocker lock(&mutex);
    logLines << type + QLatin1Char(' ') + text;
  }

  // Thread-safe reads.
  QStringList statesCopy() const {
    QMutexLocker lock(&mutex);
    // An array of the caller's own: the session thread's next callback
    // would otherwise move, in place, the entries the caller still reads.
    return QStringList(states.cbegin(), states.cend());
  }
  QString lastState() const {
    QMutexLocker lock(&mutex);
    return states.isEmpty() ? QString() : states.last();
  }
  int countState(const QString &s) const {
    QMutexLocker lock(&mutex);
    return int(states.count(s));
  }
  QStringList logCopy() const {
    QMutexLocker lock(&mutex);
    // An array of the caller's own: the session thread's next callback
    // would otherwise move, in place, the entries the caller still reads.
    return QStringList(logLines.cbegin(), logLines.cend());
  }
  bool logContains(const QString &text) const {
    QMutexLocker lock(&mutex);
    for (const QString &l : logLines)
      if (l.contains(text, Qt::CaseInsensitive)) return true;
    return false;
  }
  QList<LegSnapshot> legsCopy() const {
    QMutexLocker lock(&mutex);
    // An array of the caller's own: the session thread's next callback
    // would otherwise move, in place, the entries the caller still reads.
    return QList<LegSnapshot>(legs.cbegin(), legs.cend());
  }
  // The last reported snapshot of the leg with this unique id.
  LegSnapshot lastOf(const QString &uniqueId) const {
    QMutexLocker lock(&mutex);
    for (qsizetype i = legs.size() - 1; i >= 0; --i)
      if (legs[i].uniqueId == uniqueId) return legs[i];
    return {};
  }
  // Whether some report of a leg had this state.
  bool sawLegState(const QString &uniqueId, int state) const {
    QMutexLocker lock(&mutex);
    for (const LegSnapshot &s : legs)
      if (s.uniqueId == uniqueId && s.state == state) return true;
    return false;
  }
  int deviceState(const QString &shortName) const {
    QMutexLocker lock(&mutex);
    return deviceStates.value(shortName, -1);
  }
  bool anyOnGuiThread() const {
    QMutexLocker lock(&mutex);
    return onGuiThread;
  }
  int localChangeCount() const {
    QMutexLocker lock(&mutex);
    return localChanges;
  }
  int callbacks() const {
    QMutexLocker lock(&mutex);
    return callbackCount;
  }
  void clear() {
    QMutexLocker lock(&mutex);
    states.clear();
    devices.clear();
    users.clear();
    legs.clear();
    logLines.clear();
    deviceStates.clear();
    localChanges = 0;
    cleared = 0;
  }

  mutable QMutex mutex;
  QStringList states, devices, users, logLines;
  QHash<QString, int> deviceStates;
  QList<LegSnapshot> legs;
  QHash<QString, ConnectionPtr> lastLeg;
  int localChanges = 0;
  int cleared = 0;
  int callbackCount = 0;
  bool onGuiThread = false;
  std::function<void(const QString &)> onState;  // runs outside the lock

private:
  void noteThread() {
    ++callbackCount;
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
      onGuiThread = true;
  }
};
