#pragma once
// What a system-wide installation put on the desktop: its launcher entry
// and its icon, under the data folders of $XDG_DATA_DIRS (not the user's
// own $XDG_DATA_HOME). The user's copies are written only where these are
// missing, so that an installed program is not shadowed by a second entry.
#include <QString>

namespace InstalledEntries {

// The path of applications/<fileName> in a system data folder, or empty.
QString systemDesktopEntry(const QString &fileName);

// The program an entry's Exec line starts (unescaped and unquoted), or empty.
QString execProgram(const QString &entryPath);

// True when the entry's Exec starts the given executable (a bare program
// name is looked up on PATH).
bool startsProgram(const QString &entryPath, const QString &executable);

// True when a system icon theme folder holds icons/hicolor/*/apps/<name>.
bool systemIconExists(const QString &name);

}  // namespace InstalledEntries
