#pragma once
// Test double of NotificationCenter: keeps the delivered notifications; a test clicks or replies to them.
#include <QList>
#include <QMutex>

#include "platform/NotificationCenter.h"

class FakeNotificationCenter : public NotificationCenter {
  Q_OBJECT
public:
  using NotificationCenter::NotificationCenter;
  void deliverNotification(const UserNotification &notification) override;
  QList<UserNotification> delivered() const;
  // The user clicks (reply empty) or replies to the delivered notification i.
  void click(int index, const QString &reply = {});

private:
  mutable QMutex listMutex_;
  QList<UserNotification> delivered_;
};
