#pragma once
// The list of the most recent calls behind the recent-calls menus. For now
// it keeps no calls; its subsystem fills it.
class CallHistoryRecent {
public:
  // The one list, made on first use.
  static CallHistoryRecent *SharedHandler();

private:
  CallHistoryRecent() = default;
};
