#pragma once
// Receives the chats the server reports. Made once at start-up; making it
// also makes the chat window handler.
#include "ZEZeda/Delegates.h"

class ChatHandler : public ChatDelegate {
public:
  static ChatHandler *sharedHandler();

private:
  ChatHandler();
};
