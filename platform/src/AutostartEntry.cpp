/*
 * Starts the program at login by keeping a desktop entry in the autostart folder of the user's
 * configuration. The file itself is the only state: setEnabled writes or removes it, and isEnabled
 * reads it back each time, so a change made by another program is seen. The Exec line is quoted on
 * writing and unquoted on reading to find the program again.
 */
#include "platform/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <atomic>

namespace {
std::atomic<AutostartEntry *> g_entry{nullptr};

QString quoted(const QString &program) {
  // Desktop entry quoting: the Exec program in double quotes, with ", `, $
  // and \ escaped.
  QString out;
  for (QChar c : program) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      out += QLatin1Char('\\');
    out += c;
  }
  return QLatin1Char('"') + out + QLatin1Char('"');
}

// Takes the program out of an Exec value and drops its arguments. A quoted one ends at the first
// unescaped quote, so "/opt/a\$b/run" --quiet gives /opt/a$b/run; an unquoted one ends at the
// first space.
QString unquotedProgram(QString exec) {
  exec = exec.trimmed();
  if (!exec.startsWith(QLatin1Char('"'))) return exec.section(QLatin1Char(' '), 0, 0);
  QString out;
  for (qsizetype i = 1; i < exec.size(); ++i) {
    const QChar c = exec.at(i);
    if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
      out += exec.at(++i);
      continue;
    }
    if (c == QLatin1Char('"')) break;
    out += c;
  }
  return out;
}
}  // namespace

AutostartEntry &AutostartEntry::shared() {
  if (AutostartEntry *e = g_entry.load()) return *e;
  // Built on the first call that finds no override, and the path is kept from then on, so the
  // application object must exist by then.
  static XdgAutostartEntry desktop(QStringLiteral("orvalle.desktop"), QCoreApplication::applicationFilePath());
  return desktop;
}

void AutostartEntry::setShared(AutostartEntry *entry) { g_entry.store(entry); }

XdgAutostartEntry::XdgAutostartEntry(QString fileName, QString executable, QString applicationName)
    : fileName_(std::move(fileName)), executable_(std::move(executable)), applicationName_(std::move(applicationName)) {}

QString XdgAutostartEntry::entryPath() const {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
         fileName_;
}

QString XdgAutostartEntry::entryText() const {
  QString name = applicationName_;
  // A line break in the name would end the Name line and let the rest be read as another key of
  // the entry.
  name.replace(QLatin1Char('\n'), QLatin1Char(' '));
  // Both values go into one arg call, so a "%2" within the name stays as text and is not replaced
  // by the program.
  return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nIcon=orvalle\nX-GNOME-Autostart-enabled=true\n")
      .arg(name, quoted(executable_));
}

bool XdgAutostartEntry::isEnabled() {
  QFile file(entryPath());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  bool inEntry = false;
  QString exec;
  bool hidden = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      // Keys count only within this group; an Exec line in a desktop action's group, for instance,
      // is passed over.
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inEntry) continue;
    if (line.startsWith(QLatin1String("Exec="))) exec = line.mid(5);
    if (line.startsWith(QLatin1String("Hidden=")))
      hidden = line.mid(7).trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
  }
  if (hidden || exec.isEmpty()) return false;
  const QFileInfo program(unquotedProgram(exec));
  // An entry whose program was moved or removed counts as disabled, though its file is still
  // there.
  return program.isFile() && program.isExecutable();
}

bool XdgAutostartEntry::setEnabled(bool enabled) {
  const QString path = entryPath();
  // Disabling an entry that does not exist succeeds.
  if (!enabled) return !QFileInfo::exists(path) || QFile::remove(path);
  const QByteArray text = entryText().toUtf8();
  QFile existing(path);
  // A file that already holds exactly this text is left untouched.
  if (existing.open(QIODevice::ReadOnly) && existing.readAll() == text) return true;
  existing.close();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(text);
  // The text goes to a temporary file that replaces the entry only here, so a failed write returns
  // false and leaves the old entry whole.
  return file.commit();
}
