#include "messaging/ChatWindowHandler.h"

#include <QTextDocument>
#include <mutex>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "messaging/ChatFileServer.h"
#include "messaging/ChatMessage.h"
#include "messaging/InitialAvatar.h"
#include "messaging/MessageMarkup.h"
#include "messaging/MessageWindow.h"
#include "messaging/MessagingHandler.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "widgets/core/ImageGenerator.h"
#include "widgets/core/QVAppServices.h"

ChatWindowHandler *ChatWindowHandler::sharedHandler() {
  static std::once_flag once;
  static ChatWindowHandler *handler = nullptr;
  std::call_once(once, [] { handler = new ChatWindowHandler(); });
  return handler;
}

ChatWindowHandler::ChatWindowHandler() {
  BackgroundHandler::SharedHandler()->AddMessageDelegate(this);
  BackgroundHandler::SharedHandler()->AddChatDelegate(this);
}

void ChatWindowHandler::ChatPop(const QString &threadId) {
  MainQueue::post([threadId] { sharedHandler()->NewChatWithThreadId(threadId); });
}

WindowController *ChatWindowHandler::windowFor(const QString &threadId) const {
  QMutexLocker lock(&mutex_);
  return windows_.value(threadId);
}

int ChatWindowHandler::windowCount() const {
  QMutexLocker lock(&mutex_);
  int n = 0;
  for (const auto &w : windows_)
    if (w) ++n;
  return n;
}

namespace {
void front(WindowController *w) {
  if (w->isMinimized()) w->showNormal();
  w->show();
  w->raise();
  w->activateWindow();
}
}  // namespace

void ChatWindowHandler::openOrFront(const QString &threadId, const std::function<WindowController *()> &make) {
  WindowController *w = nullptr;
  bool made = false;
  {
    QMutexLocker lock(&mutex_);
    w = windows_.value(threadId);
    if (!w) {
      w = make();
      windows_.insert(threadId, w);
      made = true;
    }
  }
  if (made) {
    w->awakeFromNib();
    w->showWindow();
  }
  front(w);
}

void ChatWindowHandler::NewChatWithThreadId(const QString &threadId) {
  if (threadId.isEmpty()) return;
  if (!MessagingServices::IsChatServer()) {
    NewMessageWithThreadId(threadId);
    return;
  }
  openOrFront(threadId, [&] { return new ChatMessage(threadId); });
}

void ChatWindowHandler::ReplyFromNotification(const QString &text, const QString &threadId) {
  if (threadId.isEmpty()) return;
  // The server's markup carries text escaped as the window's editor writes
  // it: typed "<" or "&" must not reach it as markup.
  QTextDocument typed;
  typed.setPlainText(text);
  const QString markup = MessageMarkup::MarkupFromAttributedString(typed);
  if (markup.isEmpty()) return;
  if (!ChatMessage::CanSend()) {
    // Nothing typed is lost: it waits in the thread's entry, which says why.
    NewChatWithThreadId(threadId);
    if (auto *chat = qobject_cast<ChatMessage *>(windowFor(threadId))) {
      chat->AppendToEntry(text);
      chat->OutsideLineNotSent();
    }
    return;
  }
  {
    // The user answered in place to stay out of the thread's window: its
    // copy coming back from the server must not open it.
    QMutexLocker lock(&mutex_);
    inlineReplies_.append({threadId, markup});
    constexpr qsizetype kKept = 32;  // replies whose copy never came are let go
    if (inlineReplies_.size() > kKept) inlineReplies_.removeFirst();
  }
  const QString key = QStringLiteral("reply-") + QVAppServices::GetUUID();
  ChatMessage::SendToThread(markup, threadId, [markup, threadId, key](const RequestOutcome &outcome) {
    MainQueue::post([markup, threadId, key, outcome] { sharedHandler()->replyAnswered(threadId, key, markup, outcome); });
  });
}

void ChatWindowHandler::replyAnswered(const QString &threadId, const QString &key, const QString &markup,
                                      const RequestOutcome &outcome) {
  // Late or not done, the thread's window says so (a late reply is not put
  // back, so it cannot go twice); done, only a window that said it was late
  // has something to take back, and none opens.
  if (!outcome.ok()) NewChatWithThreadId(threadId);
  if (outcome.settled() && !outcome.ok() && outcome.status != RequestOutcome::Status::NoAnswer) {
    // Refused or never sent: no copy of it will come.
    QMutexLocker lock(&mutex_);
    inlineReplies_.removeOne(qMakePair(threadId, markup));
  }
  if (auto *chat = qobject_cast<ChatMessage *>(windowFor(threadId))) chat->OutsideLineAnswered(key, markup, outcome);
}

void ChatWindowHandler::NewMessageWithThreadId(const QString &threadId, const QString &shortName) {
  if (threadId.isEmpty()) return;
  // The messaging handler keeps it with the windows it opened itself, so a
  // window opened from a notification also gets its thread's live messages
  // and destination confirmations, and one thread never gets two windows.
  MessageWindow *w = MessagingHandler::sharedHandler()->NewMessageWithThreadId(threadId, shortName);
  {
    QMutexLocker lock(&mutex_);
    windows_.insert(threadId, w);
  }
  front(w);
}

void ChatWindowHandler::AlertReceived(const QString &threadId) {
  if (threadId == QLatin1String("*") || threadId.isEmpty()) return;
  MainQueue::post([threadId] { sharedHandler()->handleAlert(threadId); });
}

void ChatWindowHandler::ChatReceived(const QString &threadId) {
  if (threadId == QLatin1String("*") || threadId.isEmpty()) return;
  if (!Session::SharedSession()->Chats()->TakeOpenRequest(threadId)) return;
  MainQueue::post([threadId] { sharedHandler()->NewChatWithThreadId(threadId); });
}

void ChatWindowHandler::MessagesReturned(const QList<MessagePtr> &messages, const QString &identifier) {
  if (MessagingServices::IsChatServer()) return;
  // Only a window that asked gets the answer; an answer no window asked
  // for makes no window.
  QMutexLocker lock(&mutex_);
  auto *w = qobject_cast<MessageWindow *>(windows_.value(identifier).data());
  if (w && w->GetPreviousThreadIdentifier() == identifier) w->ThreadMessagesReturned(messages);
}

void ChatWindowHandler::handleAlert(const QString &threadId) {
  if (WindowController *w = windowFor(threadId)) {
    // A window on screen comes to the front; hidden or minimised ones
    // leave it to the notification.
    if (w->isVisible() && !w->isMinimized()) {
      front(w);
      return;
    }
  }
  const ChatPtr a = ChatMessage::ThreadEntity(threadId).value(QStringLiteral("Alert")).value<ChatPtr>();
  if (a && a->ClassType() == QLatin1String("MM") && !MessagingServices::IsLocalUser(a->SourceUser()) &&
      !(a->UserID() == MessagingServices::LocalUserId() && !a->UserID().isEmpty())) {
    UserNotification n;
    n.title = Translations::TranslatePhrase(QStringLiteral("New message"));
    n.identifier = QStringLiteral("CHAT|") + threadId;
    const UserPtr writer = a->SourceUser();
    const QString name = writer ? writer->Name() : QString();
    const QString text = MessageMarkup::PlainFromMarkup(a->BodyRTF().isEmpty() ? a->Body() : a->BodyRTF());
    // The sender stands in for the subtitle, which freedesktop notifications lack.
    n.informativeText = name.isEmpty() ? text : name + QStringLiteral(": ") + text;
    n.hasReplyButton = true;
    n.contentImage = InitialAvatar::createImage(name);
    const QUrl photo = ChatFileServer::PhotoUrl(a->ThreadPhoto());
    if (!photo.isValid()) {
      NotificationCenter::shared()->deliverNotification(n);
      return;
    }
    // The photo may take a while: fetched off the GUI thread; the avatar
    // stays when it cannot be had. The notification itself is handed to
    // the center on the GUI thread, where the center lives and may be
    // replaced.
    GlobalQueue::post([n, photo]() mutable {
      const QImage image = ImageGenerator::ImageFromUrl(photo);
      if (!image.isNull()) n.contentImage = image;
      MainQueue::post([n] { NotificationCenter::shared()->deliverNotification(n); });
    });
    return;
  }
  // The local user's own message from another device opens its thread; one
  // typed here into a notification does not.
  if (takeInlineReply(threadId, a)) return;
  NewChatWithThreadId(threadId);
}

bool ChatWindowHandler::takeInlineReply(const QString &threadId, const ChatPtr &alert) {
  if (!alert || alert->ClassType() != QLatin1String("MM")) return false;
  const QString body = alert->BodyRTF().isEmpty() ? alert->Body() : alert->BodyRTF();
  QMutexLocker lock(&mutex_);
  for (qsizetype i = 0; i < inlineReplies_.size(); ++i) {
    if (inlineReplies_.at(i).first == threadId && inlineReplies_.at(i).second == body) {
      inlineReplies_.removeAt(i);
      return true;
    }
  }
  return false;
}

void ChatWindowHandler::resetForTesting() {
  QMap<QString, QPointer<WindowController>> old;
  {
    QMutexLocker lock(&mutex_);
    old.swap(windows_);
    inlineReplies_.clear();
  }
  for (const auto &w : std::as_const(old)) delete w.data();
}
