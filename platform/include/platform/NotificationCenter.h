#pragma once
// Desktop notifications. The Linux centre is the session bus's
// org.freedesktop.Notifications server: a click on a notification (its
// default action) and a typed reply (servers with "inline-reply") reach the
// delegate on the GUI thread. Without a server nothing is shown and nothing
// fails.
#include <QDBusConnection>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

struct UserNotification {
  QString identifier;
  QString title;
  QString informativeText;  // plain text
  QImage contentImage;
  bool hasReplyButton = false;
  QString replyButtonTitle = QStringLiteral("Reply");
  QString responsePlaceholder;
  QVariantMap userInfo;     // the sender's own values, handed back on activation
};

class NotificationCenterDelegate {
public:
  virtual ~NotificationCenterDelegate() = default;
  virtual bool shouldPresentNotification(const UserNotification &notification) { return true; }
  // A click (reply empty) or a typed reply on a delivered notification.
  virtual void didActivateNotification(const UserNotification &notification, const QString &reply) = 0;
};

class NotificationCenter : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~NotificationCenter() override = default;
  // Safe from any thread; the notification is shown from the GUI thread.
  virtual void deliverNotification(const UserNotification &notification) = 0;
  // Not owned; called on the GUI thread.
  void setDelegate(NotificationCenterDelegate *delegate);
  NotificationCenterDelegate *delegate() const;

  // The centre in use; the freedesktop one unless a test installed another.
  static NotificationCenter *shared();
  static void setShared(NotificationCenter *center);  // nullptr restores the default

protected:
  // Asks the delegate whether to show it (no delegate: yes).
  bool shouldPresent(const UserNotification &notification) const;
  void activate(const UserNotification &notification, const QString &reply);

private:
  mutable QMutex mutex_;
  NotificationCenterDelegate *delegate_ = nullptr;
};

class FreedesktopNotificationCenter : public NotificationCenter {
  Q_OBJECT
public:
  explicit FreedesktopNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                         QObject *parent = nullptr);
  void deliverNotification(const UserNotification &notification) override;
  // The server's capabilities, asked once per server ("" list when none).
  QStringList capabilities();
  int pendingCount() const;  // delivered, not yet closed

signals:
  // The server took the notification (id is the server's).
  void notificationShown(uint id);

private slots:
  void onActionInvoked(uint id, const QString &actionKey);
  void onNotificationReplied(uint id, const QString &text);
  void onNotificationClosed(uint id, uint reason);
  void onServiceOwnerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);

private:
  void show(const UserNotification &notification);
  QDBusConnection bus_;
  bool capabilitiesKnown_ = false;
  QStringList capabilities_;
  QHash<uint, UserNotification> shown_;
};
