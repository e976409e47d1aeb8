#pragma once
// Installs the two sibling plug-ins the application ships: the address-book
// plug-in (Fennick, a bundle folder copied into the user's plug-in folder)
// and the browser extension (Skerrow, a package handed to the browser that
// installs it). On Linux neither has a host that loads it, so both are
// copied only. Failures go to the in-memory log.
#include <QString>

class PluginInstaller {
public:
  // Copies a file or folder into destinationFolder (made when missing),
  // replacing an earlier copy: the new copy is written under a temporary
  // name and renamed over the old one, so a failed copy leaves the old one.
  static bool copyFile(const QString &sourcePath, const QString &destinationFolder);
  static bool CopyAcrossAddressBookBundle();
  static bool CopyAcrossSafariExtension();
  // Whether the application ships each of them.
  static bool AddressBookBundleShipped();
  static bool SafariExtensionShipped();

  // Where the address-book plug-in goes ($XDG_DATA_HOME/Orvalle/Address Book Plug-Ins).
  static QString AddressBookPlugInFolder();
  // The private folder the browser extension was last copied into ("" before).
  static QString LastExtensionFolder();
  static void setAddressBookPlugInFolderForTesting(const QString &folder);
};
