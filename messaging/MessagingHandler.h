#pragma once
// Keeps the open message windows. For now a new message opens a plain
// message window addressed to its destination; its subsystem fills it.
#include <QList>
#include <QPointer>
#include <QString>

#include "ZEZeda/Delegates.h"

class MessageWindow;

class MessagingHandler : public MessagesDelegate {
public:
  static MessagingHandler *sharedHandler();
  // Opens a new message window addressed to destination (on the GUI thread).
  void NewMessageWithStartDestination(const QString &destination);

private:
  MessagingHandler();
  QList<QPointer<MessageWindow>> windows_;
};
