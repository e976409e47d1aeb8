#include "presence/PresenceFeed.h"

#include <QPointer>
#include <QTimer>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Collections.h"
#include "ZEZeda/Session.h"
#include "platform/MainQueue.h"

PresenceFeed::PresenceFeed(QObject *parent) : QObject(parent) {
  // The timers first: a callback may come as soon as the feed is registered.
  frameTimer_ = new QTimer(this);
  frameTimer_->setSingleShot(true);
  connect(frameTimer_, &QTimer::timeout, this, &PresenceFeed::passDue);
  dueTimer_ = new QTimer(this);
  dueTimer_->setSingleShot(true);
  connect(dueTimer_, &QTimer::timeout, this, &PresenceFeed::paceOrRun);
  BackgroundHandler *hub = BackgroundHandler::SharedHandler();
  hub->AddLanguageDelegate(this);
  hub->AddDevicesMonitorDelegate(this);
  hub->AddUsersMonitorDelegate(this);
  hub->AddPolicyDelegate(this);
  hub->AddCustomContactsDelegate(this);
  hub->AddSleepDelegate(this);
  hub->AddNetworkDelegate(this);
  hub->AddServerMonitorDelegate(this);
}

PresenceFeed::~PresenceFeed() {
  BackgroundHandler *hub = BackgroundHandler::SharedHandler();
  hub->RemoveLanguageDelegate(this);
  hub->RemoveDevicesMonitorDelegate(this);
  hub->RemoveUsersMonitorDelegate(this);
  hub->RemovePolicyDelegate(this);
  hub->RemoveCustomContactsDelegate(this);
  hub->RemoveSleepDelegate(this);
  hub->RemoveNetworkDelegate(this);
  hub->RemoveServerMonitorDelegate(this);
  unregisterFromCollections();
}

// ---------------------------------------------------------------------------
// The session followed

void PresenceFeed::registerWithCollections() {
  if (!session_) return;
  if (DeviceCollection *devices = session_->Devices()) devices->AddDelegate(this);
  if (UserCollection *users = session_->Users()) users->AddDelegate(this);
}

void PresenceFeed::unregisterFromCollections() {
  if (!session_) return;
  if (DeviceCollection *devices = session_->Devices()) devices->RemoveDelegate(this);
  if (UserCollection *users = session_->Users()) users->RemoveDelegate(this);
}

bool PresenceFeed::followSession(const std::shared_ptr<Session> &current) {
  if (current == session_) return false;
  unregisterFromCollections();
  session_ = current;
  registerWithCollections();
  return true;
}

// ---------------------------------------------------------------------------
// Queueing the pass

void PresenceFeed::queuePass(bool request) {
  // A request (rebuild, reset, re-initialisation) is never held for a
  // frame: it gets a post of its own even when changes are waiting.
  if (passQueued_.exchange(true) && !request) return;
  if (MainQueue::isMainThread()) {
    // From the GUI thread itself a timer due at once does the same without
    // waking the event loop (a post writes to it every time).
    if (!dueTimer_->isActive()) dueTimer_->start(0);
    return;
  }
  QPointer<PresenceFeed> self(this);
  MainQueue::post([self] {
    if (self) self->paceOrRun();
  });
}

void PresenceFeed::paceOrRun() {
  // While the list is shown, passes come at most once a frame: the changes
  // of a frame are applied (and painted) together.
  bool requested;
  {
    QMutexLocker lock(&mutex_);
    requested = pending_.rebuild || pending_.reset || pending_.reInit;
  }
  if (!requested && frameLength_ && sinceLastPass_.isValid()) {
    const qint64 frame = frameLength_();
    const qint64 since = sinceLastPass_.elapsed();
    if (frame > 0 && since < frame) {
      if (!frameTimer_->isActive()) frameTimer_->start(int(frame - since));
      return;
    }
  }
  frameTimer_->stop();
  emit passDue();
}

PresenceFeed::Changes PresenceFeed::take() {
  passQueued_.store(false);
  Changes taken;
  QMutexLocker lock(&mutex_);
  std::swap(taken, pending_);
  return taken;
}

void PresenceFeed::dropReset() {
  QMutexLocker lock(&mutex_);
  pending_.reset = false;
  passQueued_.store(false);
}

void PresenceFeed::passApplied() { sinceLastPass_.start(); }

void PresenceFeed::requestRebuild() {
  {
    QMutexLocker lock(&mutex_);
    pending_.rebuild = true;
  }
  queuePass(true);
}

void PresenceFeed::requestReset() {
  {
    QMutexLocker lock(&mutex_);
    pending_.reset = true;
  }
  queuePass(true);
}

void PresenceFeed::requestReInit() {
  {
    QMutexLocker lock(&mutex_);
    pending_.reInit = true;
  }
  queuePass(true);
}

void PresenceFeed::requestPass() { queuePass(true); }

// ---------------------------------------------------------------------------
// The session's callbacks (any thread)

namespace {

// Each entity once, the latest report of it kept.
template <class Ptr>
bool record(QMutex &mutex, QHash<const void *, Ptr> &pending, const QList<Ptr> &entities) {
  bool any = false;
  QMutexLocker lock(&mutex);
  for (const Ptr &entity : entities)
    if (entity) {
      pending.insert(entity.get(), entity);
      any = true;
    }
  return any;
}

template <class Ptr>
void record(QMutex &mutex, QHash<const void *, Ptr> &pending, const Ptr &entity) {
  QMutexLocker lock(&mutex);
  pending.insert(entity.get(), entity);
}

}  // namespace

void PresenceFeed::DevicesChanged(const QList<DevicePtr> &devices) {
  if (record(mutex_, pending_.devices, devices)) queuePass(false);
}

void PresenceFeed::UsersChanged(const QList<UserPtr> &users) {
  if (record(mutex_, pending_.users, users)) queuePass(false);
}

// No entity: the whole list may have changed.
void PresenceFeed::DeviceChanged(const DevicePtr &device) {
  if (!device) return requestRebuild();
  record(mutex_, pending_.devices, device);
  queuePass(false);
}

void PresenceFeed::UserChanged(const UserPtr &user) {
  if (!user) return requestRebuild();
  record(mutex_, pending_.users, user);
  queuePass(false);
}

void PresenceFeed::PolicyUpdated() {
  QPointer<PresenceFeed> self(this);
  MainQueue::post([self] {
    if (self) emit self->policyChanged();
  });
}

void PresenceFeed::CustomContactsRequest(const QStringList &shortNames) {
  QPointer<PresenceFeed> self(this);
  MainQueue::run([self, shortNames] {
    if (self) emit self->customContactsRequested(shortNames);
  });
}

void PresenceFeed::LanguageUpdate() {
  QPointer<PresenceFeed> self(this);
  MainQueue::run([self] {
    if (self) emit self->languageChanged();
  });
}

void PresenceFeed::SleepEntering() { requestRebuild(); }

void PresenceFeed::SleepExiting() { requestReInit(); }

void PresenceFeed::NetworkAvailable() { requestReInit(); }

void PresenceFeed::NetworkUnAvailable() { requestRebuild(); }

void PresenceFeed::ServerState(const QString &state) {
  // A new login brings a new snapshot of devices and users.
  if (state == ServerStates::LoginSucceed) requestReInit();
}
