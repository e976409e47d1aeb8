/*
 * Shows notifications through the desktop's notification server over D-Bus and reports the user's
 * response to a delegate. A delivered notification is queued to the center's own thread, checked
 * with the delegate, and sent without waiting for the answer. The id in the server's answer
 * becomes its key in shown_, and later signals from the server are matched by that id. An entry
 * leaves shown_ when it is activated, closed, replaced or pushed out by the size limit, or when
 * the server changes owner.
 */
#include "platform/NotificationCenter.h"

#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QThread>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
const QString kReplyAction = QStringLiteral("reply");
const QString kInlineReply = QStringLiteral("inline-reply");
constexpr int kMaxShown = 256;
// Servers show a notification's image at a few dozen pixels; a large one
// only makes the message large (libdbus aborts past 64 MiB).
constexpr int kMaxImageSide = 256;

QMutex sharedMutex;
QPointer<NotificationCenter> installed;
QPointer<NotificationCenter> standard;

// The "image-data" hint: (width, height, rowstride, has alpha, bits per
// sample, channels, bytes), RGBA.
QVariant imageDataHint(const QImage &image) {
  // A 600x300 image becomes 256x128: its rows then take 1024 bytes and the whole of it 131072.
  // Smaller images are not enlarged.
  QImage scaled = image;
  if (image.width() > kMaxImageSide || image.height() > kMaxImageSide)
    scaled = image.scaled(kMaxImageSide, kMaxImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // The fixed values sent below (alpha, 8 bits, 4 channels) hold for this format alone, so the
  // conversion must come before them.
  QImage rgba = scaled.convertToFormat(QImage::Format_RGBA8888);
  QDBusArgument arg;
  arg.beginStructure();
  arg << rgba.width() << rgba.height() << int(rgba.bytesPerLine()) << true << 8 << 4
      << QByteArray(reinterpret_cast<const char *>(rgba.constBits()), int(rgba.sizeInBytes()));
  arg.endStructure();
  return QVariant::fromValue(arg);
}
}  // namespace

void NotificationCenter::setDelegate(NotificationCenterDelegate *delegate) {
  QMutexLocker lock(&mutex_);
  delegate_ = delegate;
}

NotificationCenterDelegate *NotificationCenter::delegate() const {
  QMutexLocker lock(&mutex_);
  return delegate_;
}

bool NotificationCenter::shouldPresent(const UserNotification &notification) const {
  NotificationCenterDelegate *d = delegate();
  // Without a delegate, notifications are shown.
  return !d || d->shouldPresentNotification(notification);
}

void NotificationCenter::activate(const UserNotification &notification, const QString &reply) {
  if (NotificationCenterDelegate *d = delegate()) d->didActivateNotification(notification, reply);
}

// An installed center comes first; otherwise the standard one is made on first use, which needs an
// application object. Both are guarded pointers, so a destroyed center reads as null here instead
// of dangling.
NotificationCenter *NotificationCenter::shared() {
  QMutexLocker lock(&sharedMutex);
  if (installed) return installed;
  if (!standard && qApp) {
    standard = new FreedesktopNotificationCenter();
    // A QObject and its parent must live in the same thread, so a center made on another thread is
    // moved before it gets its parent.
    if (standard->thread() != qApp->thread()) standard->moveToThread(qApp->thread());
    standard->setParent(qApp);
  }
  return standard;
}

void NotificationCenter::setShared(NotificationCenter *center) {
  QMutexLocker lock(&sharedMutex);
  installed = center;
}

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection bus, QObject *parent)
    : NotificationCenter(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(onActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationReplied"), this,
               SLOT(onNotificationReplied(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(onNotificationClosed(uint, uint)));
  // Ids and capabilities belong to one running server, so a change of owner has to be noticed.
  auto *watcher = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          &FreedesktopNotificationCenter::onServiceOwnerChanged);
}

void FreedesktopNotificationCenter::deliverNotification(const UserNotification &notification) {
  // Queued even when the caller is already on this thread, so this returns before anything is
  // shown. The lambda holds its own copy of the notification.
  MainQueue::postTo(this, [this, notification] { show(notification); });
}

QStringList FreedesktopNotificationCenter::capabilities() {
  // The answer is kept until the server changes owner. A failed call gives an empty list but is
  // not remembered, so the next use asks again; each try can block for up to two seconds.
  if (capabilitiesKnown_) return capabilities_;
  if (!bus_.isConnected()) return {};
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
  QDBusReply<QStringList> reply = bus_.call(call, QDBus::Block, 2000);
  capabilitiesKnown_ = reply.isValid();
  capabilities_ = reply.isValid() ? reply.value() : QStringList();
  return capabilities_;
}

int FreedesktopNotificationCenter::pendingCount() const { return shown_.size(); }

void FreedesktopNotificationCenter::show(const UserNotification &notification) {
  if (!bus_.isConnected() || !shouldPresent(notification)) return;
  // Without a server there is nothing to show: no call, no activation.
  QDBusConnectionInterface *iface = bus_.interface();
  // A server that is not running but can be started by the bus is good enough: the Notify call
  // starts it.
  if (iface && !iface->isServiceRegistered(kService).value()) {
    QStringList activatable = iface->activatableServiceNames().value();
    if (!activatable.contains(kService)) return;
  }
  const bool inlineReply = notification.hasReplyButton && capabilities().contains(kInlineReply);
  // The list holds pairs of key and label; the default action, a click on the notification itself,
  // has an empty label.
  QStringList actions{kDefaultAction, QString()};
  QVariantMap hints;
  if (notification.hasReplyButton) {
    if (inlineReply) {
      actions << kInlineReply << notification.replyButtonTitle;
      if (!notification.responsePlaceholder.isEmpty())
        hints.insert(QStringLiteral("x-kde-reply-placeholder-text"), notification.responsePlaceholder);
    } else {
      // Without inline replies the button is an ordinary action: the delegate then gets an empty
      // reply text.
      actions << kReplyAction << notification.replyButtonTitle;
    }
  }
  if (!notification.contentImage.isNull()) hints.insert(QStringLiteral("image-data"), imageDataHint(notification.contentImage));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("orvalle"));

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QString appName = QCoreApplication::applicationName();
  if (appName.isEmpty()) appName = QStringLiteral("Orvalle");
  // A notification with the identifier of one still shown takes its place.
  uint replaces = 0;
  // An id of 0 asks for a new notification. Notifications without an identifier replace nothing.
  // The old entry is taken out here, and the new one goes in under the id that the server returns.
  if (!notification.identifier.isEmpty()) {
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
      if (it->identifier != notification.identifier) continue;
      replaces = it.key();
      shown_.erase(it);
      break;
    }
  }
  // Texts are plain; a server that reads markup in the body gets them escaped.
  const QString body = capabilities().contains(QStringLiteral("body-markup"))
                           ? notification.informativeText.toHtmlEscaped()
                           : notification.informativeText;
  // The order is fixed by the Notify method: name, replaced id, icon, title, body, actions, hints,
  // timeout. A timeout of -1 leaves the duration to the server.
  call << appName << replaces << QStringLiteral("orvalle") << notification.title << body << actions << hints << int(-1);
  auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher *w) {
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) return;  // no server, or it refused: nothing shown
    uint id = reply.value();
    // Makes room before the insert, so that the map does not grow past kMaxShown if closing
    // signals fail to arrive.
    if (shown_.size() >= kMaxShown) shown_.erase(shown_.begin());
    // Stored before the signal, so that a listener already finds it counted in pendingCount().
    shown_.insert(id, notification);
    emit notificationShown(id);
  });
}

void FreedesktopNotificationCenter::onActionInvoked(uint id, const QString &actionKey) {
  auto it = shown_.find(id);
  // The server's signals also reach this object for other programs' notifications; their ids are
  // not in the map.
  if (it == shown_.end()) return;
  // An inline-reply key is left alone and the entry stays, because the text comes with
  // NotificationReplied.
  if (actionKey != kDefaultAction && actionKey != kReplyAction) return;
  // Copied first, since erasing ends the iterator. Erasing before the delegate is called means
  // that a repeated signal for this id finds nothing and activates nothing.
  UserNotification n = *it;
  shown_.erase(it);
  activate(n, QString());
}

void FreedesktopNotificationCenter::onNotificationReplied(uint id, const QString &text) {
  auto it = shown_.find(id);
  if (it == shown_.end()) return;
  UserNotification n = *it;
  shown_.erase(it);
  activate(n, text);
}

void FreedesktopNotificationCenter::onNotificationClosed(uint id, uint reason) { shown_.remove(id); }

void FreedesktopNotificationCenter::onServiceOwnerChanged(const QString &, const QString &, const QString &) {
  // Another server: its capabilities and ids are its own.
  capabilitiesKnown_ = false;
  capabilities_.clear();
  shown_.clear();
}
