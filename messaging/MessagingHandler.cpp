#include "messaging/MessagingHandler.h"

#include <mutex>

#include "ZEZeda/BackgroundHandler.h"
#include "messaging/MessageWindow.h"

MessagingHandler *MessagingHandler::sharedHandler() {
  static std::once_flag once;
  static MessagingHandler *handler = nullptr;
  std::call_once(once, [] { handler = new MessagingHandler(); });
  return handler;
}

MessagingHandler::MessagingHandler() { BackgroundHandler::SharedHandler()->AddMessageDelegate(this); }

void MessagingHandler::NewMessageWithStartDestination(const QString &destination) {
  windows_.removeAll(nullptr);
  auto *window = new MessageWindow();
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setDestination(destination);
  window->awakeFromNib();
  window->showWindow();
  windows_.append(window);
}
