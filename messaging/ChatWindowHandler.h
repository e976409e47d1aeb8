#pragma once
// Opens chat threads' windows. For now a thread opens the messaging window
// of the window registry; its subsystem replaces that with the thread's
// own window.
#include <QString>

class ChatWindowHandler {
public:
  static ChatWindowHandler *sharedHandler();
  // Queues the opening of the thread's window on the GUI thread; returns at once.
  void ChatPop(const QString &threadId);
  void NewChatWithThreadId(const QString &threadId);

private:
  ChatWindowHandler() = default;
};
