#pragma once
// Whether the application starts at login: the desktop's autostart entry of
// our own (platform/AutostartEntry). Other programs' entries are never
// touched.
class LaunchAtLoginController {
public:
  static bool launchAtLogin();
  static bool setLaunchAtLogin(bool enabled);
};
