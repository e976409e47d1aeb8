/*
 * With a single click at 0 ms, 799 is double, 800 single.
 */
#include "app/DockIconClicks.h"

bool DockIconClicks::clickIsDouble(qint64 nowMs) {
  if (LastClick && nowMs - *LastClick < DoubleClickMs) return true;
  LastClick = nowMs;
  return false;
}
