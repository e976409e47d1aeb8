#pragma once
// The message side (servers older than base version 3.0): keeps the message
// windows it opened, routes a received message to its thread's window or
// announces it, marks every received message as received, and hands thread
// contents and destination confirmations to its windows. Made at start-up
// beside the chat handler, so no early message goes unannounced.
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <mutex>

#include "ZEZeda/Delegates.h"

class MessageWindow;

class MessagingHandler : public MessagesDelegate {
public:
  static MessagingHandler *sharedHandler();

  // GUI thread. Always a new window.
  void NewMessageWithStartDestination(const QString &destination);
  // Fronts the open window of the thread, else opens one; either way the
  // window is in the list, so it gets its thread's messages and confirmations.
  MessageWindow *NewMessageWithThreadId(const QString &threadId, const QString &shortName);
  // True when the window was in the list (the list owned it).
  bool RemoveWindow(MessageWindow *window);
  QList<MessageWindow *> windows() const;

  // Callbacks (any thread).
  void MessageReceived(const MessagePtr &message) override;
  void MessagesReturned(const QList<MessagePtr> &messages, const QString &identifier) override;
  void DestinationConfirmed(bool ok, const QString &identifier) override;
  void MessagesCleared() override;

  // GUI thread. A reply typed into the notification of a message of the
  // thread goes to its writer (`sender`) and is shown in the thread as the
  // user's own; the server's copy of it is not announced. With no one to
  // send to, or while logged out, the thread opens with the text in its entry.
  void ReplyFromNotification(const QString &text, const QString &threadId, const QString &sender);
  // The notification's value naming the writer of the announced message.
  static inline const QString SenderKey = QStringLiteral("Sender");

  // The routing on the GUI thread (public for tests).
  void routeMessage(const MessagePtr &message);
  // Where "received" goes (the chat collection unless a test set it).
  static void SetMarkReceivedHook(std::function<void(const MessagePtr &)> hook);
  void resetForTesting();

private:
  MessagingHandler();
  MessageWindow *windowOf(const QString &threadId) const;
  // Takes the entry for the server's copy of a reply sent from a
  // notification; true when it was one.
  bool takeSentReply(const MessagePtr &message);
  mutable std::recursive_mutex mutex_;
  QList<QPointer<MessageWindow>> windows_;
  // Replies sent from notifications: lower-case thread id and markup.
  QList<std::pair<QString, QString>> sentReplies_;
};
