// The session's callbacks (any thread): each records what changed and queues a pass
#include "presence/PresenceOutlineViewModel.h"

#include <QScreen>
#include <QTimer>
#include <QTreeView>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "platform/MainQueue.h"

using namespace PresenceTree;

void PresenceOutlineViewModel::queuePass(bool request) {
  // A request (rebuild, reset, re-initialisation) is never held for a
  // frame: it gets a post of its own even when changes are waiting.
  if (passQueued_.exchange(true) && !request) return;
  if (MainQueue::isMainThread()) {
    // From the GUI thread itself a timer due at once does the same without
    // waking the event loop (a post writes to it every time).
    if (!dueTimer_->isActive()) dueTimer_->start(0);
    return;
  }
  QPointer<PresenceOutlineViewModel> self(this);
  MainQueue::post([self] {
    if (self) self->passDue();
  });
}

void PresenceOutlineViewModel::passDue() {
  // While a view shows the list, passes come at most once a frame: the
  // changes of a frame are applied (and painted) together.
  bool requested;
  {
    QMutexLocker lock(&pendingMutex_);
    requested = pendingRebuild_ || pendingReset_ || pendingReInit_;
  }
  if (!requested && view_ && view_->isVisible() && sinceLastPass_.isValid()) {
    const QScreen *screen = view_->screen();
    const qreal rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    const qint64 frame = qint64(1000.0 / rate);
    const qint64 since = sinceLastPass_.elapsed();
    if (since < frame) {
      if (!passTimer_->isActive()) passTimer_->start(int(frame - since));
      return;
    }
  }
  passTimer_->stop();
  runPass();
}

void PresenceOutlineViewModel::DevicesChanged(const QList<DevicePtr> &devices) {
  bool any = false;
  {
    QMutexLocker lock(&pendingMutex_);
    for (const DevicePtr &device : devices)
      if (device) {
        pendingDevices_.insert(device.get(), device);
        any = true;
      }
  }
  if (any) queuePass();
}

void PresenceOutlineViewModel::UsersChanged(const QList<UserPtr> &users) {
  bool any = false;
  {
    QMutexLocker lock(&pendingMutex_);
    for (const UserPtr &user : users)
      if (user) {
        pendingUsers_.insert(user.get(), user);
        any = true;
      }
  }
  if (any) queuePass();
}

void PresenceOutlineViewModel::DeviceChanged(const DevicePtr &device) {
  if (!device) {
    reloadData();
    return;
  }
  {
    QMutexLocker lock(&pendingMutex_);
    pendingDevices_.insert(device.get(), device);
  }
  queuePass();
}

void PresenceOutlineViewModel::UserChanged(const UserPtr &user) {
  if (!user) {
    reloadData();
    return;
  }
  {
    QMutexLocker lock(&pendingMutex_);
    pendingUsers_.insert(user.get(), user);
  }
  queuePass();
}

void PresenceOutlineViewModel::PolicyUpdated() {
  QPointer<PresenceOutlineViewModel> self(this);
  MainQueue::post([self] {
    if (!self) return;
    self->userPolicy_ = BackgroundHandler::SharedHandler()->UserPolicy();
    const bool availability = self->userPolicy_ && self->userPolicy_->Availability();
    if (availability != self->policyAvailability_) {
      self->policyAvailability_ = availability;
      self->forgetCells();
      const int rows = self->rowCount();
      if (rows > 0) emit self->dataChanged(self->index(0, 0), self->index(rows - 1, self->columnCount() - 1));
    }
    self->reloadData();
  });
}

void PresenceOutlineViewModel::CustomContactsRequest(const QStringList &shortNames) {
  QPointer<PresenceOutlineViewModel> self(this);
  MainQueue::run([self, shortNames] {
    if (!self) return;
    for (const QString &name : shortNames)
      if (!name.isEmpty() && !self->customUsers_.contains(name)) self->customUsers_ << name;
    self->storeCustomList();
    self->reloadData();
  });
}

void PresenceOutlineViewModel::SleepEntering() { reloadData(); }

void PresenceOutlineViewModel::SleepExiting() {
  QMutexLocker lock(&pendingMutex_);
  pendingReInit_ = true;
  lock.unlock();
  queuePass(true);
}

void PresenceOutlineViewModel::NetworkAvailable() { SleepExiting(); }

void PresenceOutlineViewModel::NetworkUnAvailable() { reloadData(); }

void PresenceOutlineViewModel::ServerState(const QString &state) {
  // A new login brings a new snapshot of devices and users.
  if (state == ServerStates::LoginSucceed) SleepExiting();
}

void PresenceOutlineViewModel::LanguageUpdate() {
  QPointer<PresenceOutlineViewModel> self(this);
  MainQueue::run([self] {
    if (!self) return;
    self->words_ = PresenceCellValues::Words::Translated();
    const QString none = PresenceTree::NoDepartmentKey();
    const QString unknown = PresenceTree::UnknownStateKey();
    const bool keysChanged = none != self->noDepartmentKey_ || unknown != self->unknownKey_;
    self->noDepartmentKey_ = none;
    self->unknownKey_ = unknown;
    self->forgetCells();
    const int rows = self->rowCount();
    if (rows > 0) emit self->dataChanged(self->index(0, 0), self->index(rows - 1, self->columnCount() - 1));
    if (keysChanged) self->reloadData();
  });
}
