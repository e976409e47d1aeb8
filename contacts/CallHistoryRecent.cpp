#include "contacts/CallHistoryRecent.h"

CallHistoryRecent *CallHistoryRecent::SharedHandler() {
  static CallHistoryRecent *list = new CallHistoryRecent();
  return list;
}
