#pragma once
// Made once at start-up; making it makes the chat window handler (which
// then receives chat alerts before any chat window exists) and hands the
// telephony bridge the window handler's ChatPop.
#include "ZEZeda/Delegates.h"

class ChatHandler : public ChatDelegate {
public:
  static ChatHandler *sharedHandler();

private:
  ChatHandler();
};
