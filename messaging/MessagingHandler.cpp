#include "messaging/MessagingHandler.h"

#include <QMutex>
#include <mutex>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "messaging/MessageMarkup.h"
#include "messaging/MessageWindow.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

namespace {
QMutex hookMutex;
std::function<void(const MessagePtr &)> markHook;
}  // namespace

MessagingHandler *MessagingHandler::sharedHandler() {
  static std::once_flag once;
  static MessagingHandler *handler = nullptr;
  std::call_once(once, [] { handler = new MessagingHandler(); });
  return handler;
}

MessagingHandler::MessagingHandler() { BackgroundHandler::SharedHandler()->AddMessageDelegate(this); }

void MessagingHandler::SetMarkReceivedHook(std::function<void(const MessagePtr &)> hook) {
  QMutexLocker lock(&hookMutex);
  markHook = std::move(hook);
}

QList<MessageWindow *> MessagingHandler::windows() const {
  QMutexLocker lock(&mutex_);
  QList<MessageWindow *> out;
  for (const auto &w : windows_)
    if (w) out.append(w);
  return out;
}

void MessagingHandler::NewMessageWithStartDestination(const QString &destination) {
  auto *window = new MessageWindow(QString(), destination);
  window->awakeFromNib();
  window->showWindow();
  QMutexLocker lock(&mutex_);
  windows_.append(window);
}

MessageWindow *MessagingHandler::NewMessageWithThreadId(const QString &threadId, const QString &shortName) {
  {
    QMutexLocker lock(&mutex_);
    if (!threadId.isEmpty()) {
      for (const auto &w : std::as_const(windows_)) {
        if (w && w->MessagingThreadId() == threadId) {
          if (w->isMinimized()) w->showNormal();
          w->show();
          w->raise();
          w->activateWindow();
          return w;
        }
      }
    }
  }
  auto *window = new MessageWindow(threadId, shortName);
  {
    QMutexLocker lock(&mutex_);
    windows_.append(window);
  }
  // Asked only once the window is in the list: the answer may come at once.
  window->RequestThreadContents();
  window->awakeFromNib();
  window->showWindow();
  return window;
}

bool MessagingHandler::RemoveWindow(MessageWindow *window) {
  if (!window) return false;
  QMutexLocker lock(&mutex_);
  const bool had = windows_.removeAll(QPointer<MessageWindow>(window)) > 0;
  windows_.removeAll(nullptr);
  return had;
}

void MessagingHandler::MessageReceived(const MessagePtr &message) {
  if (!message) return;
  MainQueue::post([message] { sharedHandler()->routeMessage(message); });
}

void MessagingHandler::routeMessage(const MessagePtr &message) {
  MessageWindow *target = nullptr;
  {
    QMutexLocker lock(&mutex_);
    const QString thread = message->ThreadMessageID().toLower();
    if (!message->ID().isEmpty() && !thread.isEmpty()) {
      for (const auto &w : std::as_const(windows_)) {
        if (w && w->MessagingThreadId().toLower() == thread) {
          target = w;
          break;
        }
      }
    }
  }
  if (target) {
    target->UpdateWithMessage(message->copy());
  } else {
    UserNotification n;
    n.title = message->UserCreatedShortname();
    n.informativeText = MessageMarkup::PlainFromMarkup(message->Body());
    n.identifier = message->ThreadMessageID();
    n.hasReplyButton = true;
    NotificationCenter::shared()->deliverNotification(n);
  }
  std::function<void(const MessagePtr &)> hook;
  {
    QMutexLocker lock(&hookMutex);
    hook = markHook;
  }
  if (hook)
    hook(message);
  else
    Session::SharedSession()->Chats()->SetMessageReceived(message);
}

void MessagingHandler::MessagesReturned(const QList<MessagePtr> &messages, const QString &identifier) {
  if (identifier.isEmpty()) return;
  QMutexLocker lock(&mutex_);
  for (const auto &w : std::as_const(windows_)) {
    if (w && w->GetPreviousThreadIdentifier() == identifier) {
      w->ThreadMessagesReturned(messages);
      return;
    }
  }
}

void MessagingHandler::DestinationConfirmed(bool ok, const QString &identifier) {
  QMutexLocker lock(&mutex_);
  for (const auto &w : std::as_const(windows_))
    if (w) w->DestinationConfirmed(ok, identifier);
}

void MessagingHandler::MessagesCleared() {
  QList<QPointer<MessageWindow>> taken;
  {
    QMutexLocker lock(&mutex_);
    taken.swap(windows_);
  }
  MainQueue::post([taken] {
    for (const auto &w : taken) {
      if (!w) continue;
      w->hide();
      w->deleteLater();
    }
  });
}

void MessagingHandler::resetForTesting() {
  QList<QPointer<MessageWindow>> taken;
  {
    QMutexLocker lock(&mutex_);
    taken.swap(windows_);
  }
  for (const auto &w : std::as_const(taken)) delete w.data();
}
