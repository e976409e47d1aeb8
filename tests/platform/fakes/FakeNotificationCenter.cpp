#include "tests/platform/fakes/FakeNotificationCenter.h"

void FakeNotificationCenter::deliverNotification(const UserNotification &notification) {
  if (!shouldPresent(notification)) return;
  QMutexLocker lock(&listMutex_);
  delivered_ << notification;
}

QList<UserNotification> FakeNotificationCenter::delivered() const {
  QMutexLocker lock(&listMutex_);
  return delivered_;
}

void FakeNotificationCenter::click(int index, const QString &reply) {
  UserNotification n;
  {
    QMutexLocker lock(&listMutex_);
    if (index < 0 || index >= delivered_.size()) return;
    n = delivered_.at(index);
  }
  activate(n, reply);
}
