#pragma once
// Keeps the application's layout direction that of the language: right to
// left for Hebrew, so that every window, its layouts, item views and the
// text of its labels mirror as the platform does it, and left to right for
// the others. Follows a language switch in every open window at once.
// GUI thread.
#include "ZEZeda/Delegates.h"

class LanguageDirection : public LanguageDelegate {
public:
  // Sets the direction now and on every switch; once per process (the
  // application at start-up, tests that show windows in another language).
  static void install();
  // The direction of the current language.
  static Qt::LayoutDirection current();

  void LanguageUpdate() override;

private:
  LanguageDirection() = default;
};
