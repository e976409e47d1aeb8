#pragma once
// Keeps one window per chat thread for the life of the process: a chat
// thread window on servers of base version 3.0 and later, else a message
// window. Opens or fronts a thread's window, and turns a colleague's new
// chat message into a notification while the thread's window is not in
// view. Windows are made on the GUI thread only.
#include <functional>

#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>

#include "ZEZeda/Delegates.h"
#include "ZEZeda/RequestOutcome.h"

class WindowController;
class MessageWindow;

class ChatWindowHandler : public ChatDelegate, public MessagesDelegate {
public:
  static ChatWindowHandler *sharedHandler();

  // Queues the opening of the thread's window on the GUI thread; returns at once.
  void ChatPop(const QString &threadId);
  // GUI thread.
  void NewChatWithThreadId(const QString &threadId);
  // shortName: whom a new window addresses until the thread's contents say.
  void NewMessageWithThreadId(const QString &threadId, const QString &shortName = {});
  // A reply typed into a chat notification (plain text): sent to its thread
  // as the chat window sends, and what became of it is said in the
  // thread's window (which opens for it unless it was done); while nothing
  // can be sent it waits in the thread's entry, so nothing typed is lost.
  void ReplyFromNotification(const QString &text, const QString &threadId);
  WindowController *windowFor(const QString &threadId) const;
  int windowCount() const;

  // Chat and message callbacks (any thread).
  void AlertReceived(const QString &threadId) override;
  // A thread the user asked for (Send Message in presence) opens.
  void ChatReceived(const QString &threadId) override;
  void MessagesReturned(const QList<MessagePtr> &messages, const QString &identifier) override;

  // The alert's handling on the GUI thread (public for tests).
  void handleAlert(const QString &threadId);
  // Closes and forgets every window (tests).
  void resetForTesting();

private:
  ChatWindowHandler();
  // The thread's window, made by `make` when there is none yet, in front.
  void openOrFront(const QString &threadId, const std::function<WindowController *()> &make);
  // Whether the alert is the server's copy of a reply typed here into a
  // notification (then forgotten).
  bool takeInlineReply(const QString &threadId, const ChatPtr &alert);
  void replyAnswered(const QString &threadId, const QString &key, const QString &markup, const RequestOutcome &outcome);
  mutable QMutex mutex_;
  QMap<QString, QPointer<WindowController>> windows_;
  // Replies sent from notifications, thread id and markup, until their copy is back.
  QList<QPair<QString, QString>> inlineReplies_;
};
