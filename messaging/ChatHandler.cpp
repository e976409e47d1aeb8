#include "messaging/ChatHandler.h"

#include <mutex>

#include "ZEZeda/BackgroundHandler.h"
#include "messaging/ChatWindowHandler.h"
#include "platform/MainQueue.h"
#include "telephony/BridgeNeighbours.h"

ChatHandler *ChatHandler::sharedHandler() {
  static std::once_flag once;
  static ChatHandler *handler = nullptr;
  std::call_once(once, [] { handler = new ChatHandler(); });
  return handler;
}

ChatHandler::ChatHandler() {
  ChatWindowHandler *windows = ChatWindowHandler::sharedHandler();
  // A click on a chat or message notification opens the thread through the window handler.
  BridgeNeighbours::InstallChatPop([windows](const QString &threadId) { windows->ChatPop(threadId); });
  // A reply typed into a chat notification: sent (or kept) on the GUI thread.
  BridgeNeighbours::InstallChatReply([](const QString &text, const QString &threadId) {
    MainQueue::post([text, threadId] { ChatWindowHandler::sharedHandler()->ReplyFromNotification(text, threadId); });
  });
  BackgroundHandler::SharedHandler()->AddChatDelegate(this);
}
