#pragma once
// The user's first-run set-up (the settings a new user starts with, the
// address-book and browser plug-ins), done once and marked done in the
// settings store; and the desktop icon, which each start keeps in place.
class FirstRunInstaller {
public:
  // Runs the first-run set-up unless the settings store says it ran.
  void CheckInit();
  // The first-run set-up itself.
  void QVInit();
  bool CopyAcrossAddressBookBundle();
  bool CopyAcrossSafariExtension();
  // The launcher entry names its icon "orvalle": the application's own
  // image, copied into the user's icon theme unless an installation
  // provides it.
  void installDesktopIcon();
};
