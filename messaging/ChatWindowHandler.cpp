#include "messaging/ChatWindowHandler.h"

#include <mutex>

#include "widgets/WindowOpener.h"
#include "platform/MainQueue.h"

ChatWindowHandler *ChatWindowHandler::sharedHandler() {
  static std::once_flag once;
  static ChatWindowHandler *handler = nullptr;
  std::call_once(once, [] { handler = new ChatWindowHandler(); });
  return handler;
}

void ChatWindowHandler::ChatPop(const QString &threadId) {
  MainQueue::post([this, threadId] { NewChatWithThreadId(threadId); });
}

void ChatWindowHandler::NewChatWithThreadId(const QString &threadId) {
  if (threadId.isEmpty()) return;
  WindowOpener::Shared()->OpenMessageHistoryWindow();
}
