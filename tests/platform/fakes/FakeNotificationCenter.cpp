#include "tests/platform/fakes/FakeNotificationCenter.h"

void FakeNotificationCenter::deliverNotification(const UserNotification &notification) {
  if (!shouldPresent(notification)) return;
  QMutexLocker lock(&listMutex_);
  delivered_ << notification;
}

QList<UserNotification> FakeNotificationCenter::delivered() const {
  QMutexLocker lock(&listMutex_);
  // An array of the caller's own: one shared with the list would let the
  // next delivery, on the session's thread, move the entries the caller
  // still reads (the list reads its share count without ordering).
  return QList<UserNotification>(delivered_.cbegin(), delivered_.cend());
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
