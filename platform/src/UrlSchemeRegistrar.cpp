/*
 * Makes this program the user's default handler for URL schemes on an XDG desktop.
 * registerDefaultHandler first makes sure that a desktop entry starting this program exists, then
 * names that entry for the scheme in the user's mimeapps.list. Both files are composed as text in
 * memory and go through writeIfDifferent, which leaves a file with the right content untouched.
 * shared() returns an installed replacement, which it does not own, or else the XDG
 * implementation.
 */
#include "platform/UrlSchemeRegistrar.h"

#include "platform/InstalledEntries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <atomic>

namespace {

std::atomic<UrlSchemeRegistrar *> g_registrar{nullptr};

bool writeIfDifferent(const QString &path, const QByteArray &content) {
  QFile existing(path);
  // Equal content counts as success without a write, so repeated registration works even where the
  // file cannot be written.
  if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content) return true;
  existing.close();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // The result needs no check here: QSaveFile remembers a write error and commit() then fails,
  // leaving the old file in place.
  file.write(content);
  return file.commit();
}

// One line of a desktop entry value must not break the line structure.
QString singleLine(QString s) {
  s.replace(QLatin1Char('\n'), QLatin1Char(' '));
  s.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return s;
}

}  // namespace

UrlSchemeRegistrar &UrlSchemeRegistrar::shared() {
  if (UrlSchemeRegistrar *r = g_registrar.load()) return *r;
  // Built on the first call that finds no replacement, so the application object must exist by
  // then for the path to be known.
  static XdgUrlSchemeRegistrar desktop(
      QStringLiteral("orvalle.desktop"), QCoreApplication::applicationFilePath(),
      {QStringLiteral("qvdial"), QStringLiteral("dial"), QStringLiteral("callto"), QStringLiteral("tel")},
      QStringLiteral("Orvalle"), QStringLiteral("orvalle"));
  return desktop;
}

void UrlSchemeRegistrar::setShared(UrlSchemeRegistrar *registrar) { g_registrar.store(registrar); }

XdgUrlSchemeRegistrar::XdgUrlSchemeRegistrar(QString desktopFileName, QString executable, QStringList schemes,
                                             QString applicationName, QString icon)
    : desktopFileName_(std::move(desktopFileName)),
      executable_(std::move(executable)),
      schemes_(std::move(schemes)),
      applicationName_(std::move(applicationName)),
      icon_(std::move(icon)) {}

QString XdgUrlSchemeRegistrar::desktopEntryPath() const {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications/") +
         desktopFileName_;
}

QString XdgUrlSchemeRegistrar::mimeAppsPath() const {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/mimeapps.list");
}

// For /opt/a$b the dollar sign forces quotes and gets a backslash, giving "/opt/a\$b", and the
// second pass makes that "/opt/a\\$b". A backslash in the path ends up as four. The order matters:
// doubling first would leave the backslashes added for quoting single.
QString XdgUrlSchemeRegistrar::quoteExec(const QString &program) {
  // Reserved characters force quoting; inside quotes ", `, $ and \ are
  // escaped with a backslash. The entry's own escaping then doubles every
  // backslash once more.
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool needsQuotes = false;
  for (QChar c : program)
    if (reserved.contains(c)) needsQuotes = true;
  QString out;
  if (!needsQuotes) {
    out = program;
  } else {
    out = QStringLiteral("\"");
    for (QChar c : program) {
      if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
        out += QLatin1Char('\\');
      out += c;
    }
    out += QLatin1Char('"');
  }
  out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  // A literal percent sign is written twice so it is no field code.
  out.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return singleLine(out);
}

QString XdgUrlSchemeRegistrar::desktopEntryText() const {
  QStringList mime;
  for (const QString &s : schemes_) mime << QStringLiteral("x-scheme-handler/") + s;
  QString text;
  text += QStringLiteral("[Desktop Entry]\n");
  text += QStringLiteral("Type=Application\n");
  text += QStringLiteral("Name=") + singleLine(applicationName_) + QLatin1Char('\n');
  text += QStringLiteral("Comment=Telephony client\n");
  // The field code is added after quoting, which would otherwise double its percent sign.
  text += QStringLiteral("Exec=") + quoteExec(executable_) + QStringLiteral(" %u\n");
  if (!icon_.isEmpty()) text += QStringLiteral("Icon=") + singleLine(icon_) + QLatin1Char('\n');
  text += QStringLiteral("Terminal=false\n");
  text += QStringLiteral("Categories=Network;Telephony;\n");
  text += QStringLiteral("MimeType=") + mime.join(QLatin1Char(';')) + QStringLiteral(";\n");
  text += QStringLiteral("StartupNotify=false\n");
  return text;
}

bool XdgUrlSchemeRegistrar::installDesktopEntry() {
  // An installed entry that starts this program serves as it is; a copy of
  // ours in the user's folder would shadow it (and outlive an uninstall).
  const QString system = InstalledEntries::systemDesktopEntry(desktopFileName_);
  if (!system.isEmpty() && InstalledEntries::startsProgram(system, executable_)) {
    const QString user = desktopEntryPath();
    // Only a user entry that starts this same program is removed; one that starts something else
    // is left alone.
    if (QFileInfo::exists(user) && InstalledEntries::startsProgram(user, executable_)) QFile::remove(user);
    return true;
  }
  return writeIfDifferent(desktopEntryPath(), desktopEntryText().toUtf8());
}

// Works on text alone and returns the whole new file. Only the first group with the given header
// is considered, and other lines keep their order and content.
QString XdgUrlSchemeRegistrar::setMimeAppsEntry(const QString &text, const QString &group, const QString &key,
                                               const QString &value) {
  QStringList lines = text.split(QLatin1Char('\n'));
  // Text ending in a newline splits into a last empty piece; dropping it keeps the final join from
  // adding a blank line at each call. Empty text becomes an empty list.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  const QString header = QLatin1Char('[') + group + QLatin1Char(']');
  int groupStart = -1;
  for (int i = 0; i < lines.size(); ++i)
    if (lines[i].trimmed() == header) {
      groupStart = i;
      break;
    }
  const QString entry = key + QLatin1Char('=') + value;
  if (groupStart < 0) {
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
    lines << header << entry;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
  }
  // From here end is the index of the next group's header, or the line count for the last group.
  int end = groupStart + 1;
  while (end < lines.size() && !lines[end].trimmed().startsWith(QLatin1Char('['))) ++end;
  for (int i = groupStart + 1; i < end; ++i) {
    const QString line = lines[i].trimmed();
    const int eq = line.indexOf(QLatin1Char('='));
    // The first line with this key is replaced in place. A commented line does not match, as its #
    // is part of the text before the equals sign.
    if (eq > 0 && line.left(eq).trimmed() == key) {
      lines[i] = entry;
      return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
  }
  // After the group's last non-empty line.
  int insertAt = end;
  while (insertAt > groupStart + 1 && lines[insertAt - 1].trimmed().isEmpty()) --insertAt;
  // With the header at 0, one entry at 1, a blank line at 2 and the next header at 3, end is 3 and
  // insertAt steps back to 2, so the blank line still separates the groups.
  lines.insert(insertAt, entry);
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool XdgUrlSchemeRegistrar::registerDefaultHandler(const QString &scheme) {
  // The scheme becomes part of a key on a single line, so a newline in it would break the file's
  // structure.
  if (scheme.isEmpty() || scheme.contains(QLatin1Char('/')) || scheme.contains(QLatin1Char('\n'))) return false;
  // The entry comes first, so that mimeapps.list is not changed to name a desktop file that could
  // not be installed.
  if (!installDesktopEntry()) return false;
  QFile file(mimeAppsPath());
  QString text;
  // With no file yet, text stays empty and the result is just the group header and the entry.
  if (file.open(QIODevice::ReadOnly)) text = QString::fromUtf8(file.readAll());
  file.close();
  const QString key = QStringLiteral("x-scheme-handler/") + scheme;
  text = setMimeAppsEntry(text, QStringLiteral("Default Applications"), key, desktopFileName_);
  return writeIfDifferent(mimeAppsPath(), text.toUtf8());
}
