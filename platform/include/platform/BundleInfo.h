#pragma once
// The application's own description and resources (what an application
// bundle's Info.plist and resource folder hold elsewhere).
//
// Keys: CFBundleName, CFBundleIdentifier, CFBundleShortVersionString,
// CFBundleVersion, CFBundleIconFile, CFBundleLogoFile, HelpURL (a template
// with three "%@" placeholders), UsageReportingSecret, DesktopFileName.
// Values come from the resource ":/Info.ini", which the build generates.
#include <QString>
#include <QVariantMap>

namespace BundleInfo {
// "" when the key is absent.
QString value(const QString &key);
bool has(const QString &key);

// The folder of the main resources (":" — the Qt resource root — unless a
// test set another).
QString resourceDirectory();
// The path of a resource of that name and type in the main resources, or ""
// when there is no such file.
QString pathForResource(const QString &name, const QString &type);
// The string for key in the strings table (file "<table>.strings" in the
// main resources, the current language's "<lang>.lproj/<table>.strings"
// first). The key itself when the table or the key is missing.
QString localizedString(const QString &key, const QString &table, const QString &languageCode = {});
// Parses the text of a strings table ("key" = "value"; with C escapes and
// comments).
QVariantMap parseStringsTable(const QString &text);

// For tests: process-wide and built in, so nothing else can change them.
void setValuesForTesting(const QVariantMap &values);
void setResourceDirectoryForTesting(const QString &directory);
void resetForTesting();
}  // namespace BundleInfo
