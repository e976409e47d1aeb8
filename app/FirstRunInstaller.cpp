/*
 * Gives a new user the starting settings and plug-ins once, and separately keeps the application's
 * image in the user's icon theme. CheckInit looks for the mark in the settings store, and QVInit
 * writes it last, after the defaults and both plug-in copies. The icon step pays no heed to that
 * mark and compares file contents instead.
 */
#include "app/FirstRunInstaller.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "platform/BundleInfo.h"
#include "platform/InstalledEntries.h"
#include "platform/UserDefaults.h"
#include "preferences/PluginInstaller.h"
#include "widgets/core/QVAppServices.h"
#include "ZEZeda/SettingsKeys.h"

void FirstRunInstaller::CheckInit() {
  // The key's presence is what counts, not its value.
  if (!QVAppServices::GetUserDefaults()->hasKey(SettingsKey::Initialised)) QVInit();
}

void FirstRunInstaller::QVInit() {
  UserDefaults *defaults = QVAppServices::GetUserDefaults();
  defaults->setBool(SettingsKey::ShowPreview, true);
  defaults->setInteger(SettingsKey::LogIn, 2);
  CopyAcrossAddressBookBundle();
  CopyAcrossSafariExtension();
  defaults->setBool(SettingsKey::Initialised, true);
  defaults->synchronize();
}

bool FirstRunInstaller::CopyAcrossAddressBookBundle() { return PluginInstaller::CopyAcrossAddressBookBundle(); }

bool FirstRunInstaller::CopyAcrossSafariExtension() { return PluginInstaller::CopyAcrossSafariExtension(); }

void FirstRunInstaller::installDesktopIcon() {
  if (InstalledEntries::systemIconExists(QStringLiteral("orvalle"))) return;
  const QString icon = BundleInfo::pathForResource(BundleInfo::value(QStringLiteral("CFBundleIconFile")), QStringLiteral("png"));
  if (icon.isEmpty()) return;
  const QString target = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/icons/hicolor/256x256/apps/orvalle.png");
  QFile source(icon);
  QFile existing(target);
  if (!source.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = source.readAll();
  // An identical copy is left alone, so an unchanged icon is not rewritten.
  if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes) return;
  existing.close();
  QDir().mkpath(QFileInfo(target).absolutePath());
  // QSaveFile replaces the target at commit, so a failed write leaves the old icon whole.
  QSaveFile out(target);
  if (out.open(QIODevice::WriteOnly)) {
    out.write(bytes);
    out.commit();
  }
}
