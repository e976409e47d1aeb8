/*
 * Reads the desktop's autostart entry and writes it only when the wanted state differs, counting
 * no change as success.
 */
#include "preferences/LaunchAtLoginController.h"

#include "platform/AutostartEntry.h"

bool LaunchAtLoginController::launchAtLogin() { return AutostartEntry::shared().isEnabled(); }

bool LaunchAtLoginController::setLaunchAtLogin(bool enabled) {
  if (AutostartEntry::shared().isEnabled() == enabled) return true;
  return AutostartEntry::shared().setEnabled(enabled);
}
