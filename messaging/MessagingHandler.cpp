/*
 * Connects the message windows with the server's callbacks and with replies typed into
 * notifications. A received message is posted to the main queue, where it goes to its thread's
 * window or becomes a notification, and is then marked as received; returned thread contents and
 * confirmations go straight to the windows on the calling thread. The window list and the replies
 * awaiting their server copy share one recursive lock, so a window called under it may call back
 * in.
 */
#include "messaging/MessagingHandler.h"

#include <QMutex>
#include <QTextDocument>
#include <mutex>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "messaging/ChatWindowHandler.h"
#include "messaging/MessageMarkup.h"
#include "messaging/MessageWindow.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "telephony/BridgeNeighbours.h"
#include "widgets/core/QVAppServices.h"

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

MessagingHandler::MessagingHandler() {
  BackgroundHandler::SharedHandler()->AddMessageDelegate(this);
  // Reads the writer under the key that routeMessage stored it under. A missing value gives an
  // empty sender, which ReplyFromNotification handles by opening the thread.
  BridgeNeighbours::InstallMessageReply([](const QString &text, const QString &threadId, const QVariantMap &info) {
    const QString sender = info.value(SenderKey).toString();
    MainQueue::post([text, threadId, sender] { sharedHandler()->ReplyFromNotification(text, threadId, sender); });
  });
}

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
    // An empty id matches no open window on purpose: each such call opens a new one.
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

MessageWindow *MessagingHandler::windowOf(const QString &threadId) const {
  QMutexLocker lock(&mutex_);
  const QString thread = threadId.toLower();
  for (const auto &w : std::as_const(windows_))
    if (w && w->MessagingThreadId().toLower() == thread) return w;
  return nullptr;
}

void MessagingHandler::ReplyFromNotification(const QString &text, const QString &threadId, const QString &sender) {
  if (threadId.isEmpty()) return;
  QTextDocument typed;
  // Set as plain text, so that a typed "<" stays a character and is not read as markup.
  typed.setPlainText(text);
  const QString markup = MessageMarkup::MarkupFromAttributedString(typed);
  if (markup.isEmpty()) return;
  // No one to send to, or no server to send through: the text waits in the
  // thread's entry rather than being lost.
  if (sender.isEmpty() || !MessageWindow::CanSend()) {
    ChatWindowHandler::sharedHandler()->NewMessageWithThreadId(threadId, sender);
    if (MessageWindow *w = windowOf(threadId)) {
      w->AppendToEntry(text);
      // With a sender present, it was CanSend that failed; without one the session need not be the
      // cause, so the window is not told so.
      if (!sender.isEmpty()) w->OutsideLineNotSent();
    }
    return;
  }
  if (MessageWindow *w = windowOf(threadId)) {
    w->SendReply(sender, markup);
    return;
  }
  {
    // Recorded before Send, because the server's copy may arrive before the outcome does. At most
    // 50 are kept: the 51st pushes out the oldest, whose copy would then be announced like any
    // other message.
    QMutexLocker lock(&mutex_);
    if (sentReplies_.size() >= 50) sentReplies_.removeFirst();
    sentReplies_.append({threadId.toLower(), markup});
  }
  // Late or not done, the thread's window opens addressed to the writer and
  // says so (a late reply is not put back, so it cannot go twice); done,
  // only a window that said it was late has something to take back.
  const QString key = QStringLiteral("reply-") + QVAppServices::GetUUID();
  MessageWindow::Send(sender, markup, threadId, [markup, threadId, sender, key](const RequestOutcome &outcome) {
    MainQueue::post([markup, threadId, sender, key, outcome] {
      if (!outcome.ok()) ChatWindowHandler::sharedHandler()->NewMessageWithThreadId(threadId, sender);
      if (MessageWindow *w = sharedHandler()->windowOf(threadId)) w->OutsideLineAnswered(key, markup, outcome);
    });
  });
}

// Author, thread and exact markup must all match. One copy uses up one entry, so "ok" sent twice
// to a thread needs two copies before both entries are gone.
bool MessagingHandler::takeSentReply(const MessagePtr &message) {
  if (!MessageWindow::IsLocalAuthor(message, MessageWindow::LocalLoginName())) return false;
  QMutexLocker lock(&mutex_);
  const QString thread = message->ThreadMessageID().toLower();
  for (qsizetype i = 0; i < sentReplies_.size(); ++i) {
    if (sentReplies_.at(i).first != thread || sentReplies_.at(i).second != message->Body()) continue;
    sentReplies_.removeAt(i);
    return true;
  }
  return false;
}

// Takes the window out without deleting it. The second removeAll sweeps out entries whose window
// was destroyed elsewhere, and these do not count in the result.
bool MessagingHandler::RemoveWindow(MessageWindow *window) {
  if (!window) return false;
  QMutexLocker lock(&mutex_);
  const bool had = windows_.removeAll(QPointer<MessageWindow>(window)) > 0;
  windows_.removeAll(nullptr);
  return had;
}

void MessagingHandler::MessageReceived(const MessagePtr &message) {
  // Null is dropped here, since routeMessage dereferences the message unchecked.
  if (!message) return;
  MainQueue::post([message] { sharedHandler()->routeMessage(message); });
}

void MessagingHandler::routeMessage(const MessagePtr &message) {
  // Used after the lock is released, so this relies on windows being destroyed on the GUI thread
  // only.
  MessageWindow *target = nullptr;
  {
    QMutexLocker lock(&mutex_);
    const QString thread = message->ThreadMessageID().toLower();
    // Without the thread test, a message with no thread id would match a window that has none
    // either.
    if (!message->ID().isEmpty() && !thread.isEmpty()) {
      for (const auto &w : std::as_const(windows_)) {
        if (w && w->MessagingThreadId().toLower() == thread) {
          target = w;
          break;
        }
      }
    }
  }
  // What the user sent from a notification comes back as the server's copy:
  // the user knows it, so it is not announced; a window of the thread shows
  // it once, as it shows the thread's contents.
  const bool sentReply = takeSentReply(message);
  // The reply's entry was taken above even if a window is open; left behind, it could silence a
  // later message with the same text. Whichever branch runs, the message is still marked as
  // received below.
  if (target) {
    target->UpdateWithMessage(message->copy());
  } else if (!sentReply) {
    UserNotification n;
    n.title = message->UserCreatedShortname();
    n.informativeText = MessageMarkup::PlainFromMarkup(message->Body());
    n.identifier = message->ThreadMessageID();
    n.hasReplyButton = true;
    n.userInfo.insert(SenderKey, message->UserCreatedShortname());
    NotificationCenter::shared()->deliverNotification(n);
  }
  // Copied out and called without the lock: hookMutex is not recursive, so a hook that sets
  // another hook would otherwise block itself.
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
  // An empty identifier would match a window that has not asked for any contents.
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

// The list is emptied at once, so messages routed from here on find none of these windows, while
// hiding and deleting wait for the GUI thread. A window may be destroyed in between, hence the
// null test.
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
    // Swapped out first, so that a window calling RemoveWindow as it is destroyed does not change
    // the list being walked.
    taken.swap(windows_);
    sentReplies_.clear();
  }
  for (const auto &w : std::as_const(taken)) delete w.data();
}
