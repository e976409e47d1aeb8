#pragma once
// Clicks on the dock icon (a second launch, or a middle click on the tray
// icon): a second click soon after a single one is a double click. Keeps
// the time of the last single click.
#include <QtGlobal>
#include <optional>

class DockIconClicks {
public:
  // A second click within this time is a double click.
  static constexpr qint64 DoubleClickMs = 800;

  // Tells of a click at the monotonic time nowMs: true for the second of a
  // double click (not recorded, so a third click soon after is one too);
  // otherwise records a single click and answers false.
  bool clickIsDouble(qint64 nowMs);

private:
  std::optional<qint64> LastClick;  // monotonic ms of the last single click
};
