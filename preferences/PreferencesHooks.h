#pragma once
// What the preferences ask of the application shell above them: the connect
// check that picks up saved settings, and quitting after the settings were
// cleared. The shell installs both at start-up; until then (and in tests
// that install nothing) the connect check does nothing and quitting asks the
// application to quit.
#include <functional>

namespace PreferencesHooks {
void SetConnectCheck(std::function<void()> check);
// Asks for one connect check. Asks made while one is pending (a page's save
// and the window's save sequence) run it once, on the GUI thread.
void RunConnectCheck();
void SetTerminate(std::function<void()> terminate);
void Terminate();
}  // namespace PreferencesHooks
