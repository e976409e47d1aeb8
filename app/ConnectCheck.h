#pragma once
// The connect check: reads the connection settings and (re)starts the
// telephony session with them, showing the splash once; with settings
// incomplete it opens the preferences instead. Its state is process-wide
// (whether the splash was shown, the splash, a check waiting for the one
// that runs), so that the preferences may run it with no delegate at all.
//
// Safe from any thread: the check itself runs on the GUI thread.
#include <functional>

class SplashScreenWindow;

class ConnectCheck {
public:
  // Runs the check on the GUI thread; one asked for while one waits for
  // the user (the extension prompt) runs after it.
  static void DoConnectCheck();
  // The check itself (GUI thread).
  static void CheckSettings();
  static void ShowSplashScreen();
  static SplashScreenWindow *SplashScreen();
  // Told on the GUI thread once the splash is shown.
  static void setSplashObserver(std::function<void()> observer);
  // Forgets that the splash was shown, and closes it (tests).
  static void resetForTesting();
};
