#pragma once
// A timing in milliseconds read from the environment, for the knobs that
// tests shorten (named in the README's Tests section).
#include <QtGlobal>

// The variable's value when it is a number of at least minimum; the
// fallback otherwise.
inline int envMs(const char *name, int fallback, int minimum) {
  bool ok = false;
  const int v = qEnvironmentVariableIntValue(name, &ok);
  return ok && v >= minimum ? v : fallback;
}
