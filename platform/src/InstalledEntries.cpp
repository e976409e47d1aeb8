/*
 * Looks up desktop entries and icons in the system data folders, and tells whether a desktop entry
 * starts a given program. The lookups go through the folders in order and stop at the first hit.
 * For the comparison, the entry is read line by line, its Exec value is unescaped, then cut to its
 * first argument, and the resulting path is compared with the executable by canonical path.
 * Nothing is cached, so a later call sees changes on disk.
 */
#include "platform/InstalledEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The data folders of $XDG_DATA_DIRS, without the user's own.
QStringList systemDataFolders() {
  QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
  folders.removeAll(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  return folders;
}

// A desktop entry's string escapes (\s \n \t \r \\).
QString unescapeValue(const QString &value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    // A backslash that ends the value has nothing to escape and is kept.
    if (c != QLatin1Char('\\') || i + 1 == value.size()) {
      out += c;
      continue;
    }
    // Both characters are consumed here, so an escaped backslash followed by s gives a backslash
    // and an s, not a space.
    const QChar n = value.at(++i);
    if (n == QLatin1Char('s')) out += QLatin1Char(' ');
    else if (n == QLatin1Char('n')) out += QLatin1Char('\n');
    else if (n == QLatin1Char('t')) out += QLatin1Char('\t');
    else if (n == QLatin1Char('r')) out += QLatin1Char('\r');
    else out += n;
  }
  return out;
}

// The first argument of an Exec value: up to a space, or a double-quoted
// string in which \", \`, \$ and \\ stand for the character.
QString firstArgument(const QString &exec) {
  const QString s = exec.trimmed();
  // Unquoted, /usr/bin/app %U gives /usr/bin/app.
  if (!s.startsWith(QLatin1Char('"'))) return s.section(QLatin1Char(' '), 0, 0);
  QString out;
  for (qsizetype i = 1; i < s.size(); ++i) {
    const QChar c = s.at(i);
    if (c == QLatin1Char('\\') && i + 1 < s.size()) {
      out += s.at(++i);
      continue;
    }
    if (c == QLatin1Char('"')) return out;
    out += c;
  }
  return {};  // no closing quote
}

}  // namespace

namespace InstalledEntries {

QString systemDesktopEntry(const QString &fileName) {
  // A slash would let the name reach outside the applications folder.
  if (fileName.isEmpty() || fileName.contains(QLatin1Char('/'))) return {};
  for (const QString &folder : systemDataFolders()) {
    const QString path = folder + QStringLiteral("/applications/") + fileName;
    if (QFileInfo(path).isFile()) return path;
  }
  return {};
}

QString execProgram(const QString &entryPath) {
  QFile file(entryPath);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  bool inEntry = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      // Another group, such as [Desktop Action new], switches this off again, so its own Exec line
      // is not taken for the entry's.
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (inEntry && line.startsWith(QLatin1String("Exec=")))
      return firstArgument(unescapeValue(line.mid(5)));
  }
  return {};
}

bool startsProgram(const QString &entryPath, const QString &executable) {
  QString program = execProgram(entryPath);
  if (program.isEmpty() || executable.isEmpty()) return false;
  // A bare program name is searched for in PATH; not found, it becomes empty.
  if (!program.contains(QLatin1Char('/'))) program = QStandardPaths::findExecutable(program);
  // The canonical path resolves symbolic links and is empty for a missing file, so two missing
  // files never count as equal.
  const QString a = QFileInfo(program).canonicalFilePath();
  return !a.isEmpty() && a == QFileInfo(executable).canonicalFilePath();
}

bool systemIconExists(const QString &name) {
  if (name.isEmpty() || name.contains(QLatin1Char('/'))) return false;
  for (const QString &folder : systemDataFolders()) {
    const QDir theme(folder + QStringLiteral("/icons/hicolor"));
    if (!theme.exists()) continue;
    for (const QString &size : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      for (const char *ext : {".png", ".svg"})
        if (QFileInfo(theme.filePath(size + QStringLiteral("/apps/") + name + QLatin1String(ext))).isFile())
          return true;
    }
  }
  return false;
}

}  // namespace InstalledEntries
