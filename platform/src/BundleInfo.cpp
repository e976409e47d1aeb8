/*
 * Gives the program its bundle values, resource paths and translated texts. Values come from the
 * Bundle group of an INI file built into the program, read once and then kept; resources come from
 * the root of the Qt resources unless another directory was set. Both settings share one mutex,
 * while string tables are read and parsed anew at each lookup.
 */
#include "platform/BundleInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <optional>

namespace {

QMutex g_mutex;
std::optional<QVariantMap> g_values;       // guarded by g_mutex
std::optional<QString> g_resourceDir;      // guarded by g_mutex

QVariantMap loadValues() {
  QVariantMap out;
  if (!QFile::exists(QStringLiteral(":/Info.ini"))) return out;
  QSettings ini(QStringLiteral(":/Info.ini"), QSettings::IniFormat);
  ini.beginGroup(QStringLiteral("Bundle"));
  for (const QString &key : ini.childKeys()) out.insert(key, ini.value(key));
  return out;
}

// Returns a copy, so callers look up keys without holding the mutex. An empty map is kept too: a
// missing file is not looked for again until a reset.
QVariantMap values() {
  QMutexLocker lock(&g_mutex);
  if (!g_values) g_values = loadValues();
  return *g_values;
}

}  // namespace

namespace BundleInfo {

QString value(const QString &key) { return values().value(key).toString(); }

bool has(const QString &key) { return values().contains(key); }

// Takes the mutex, which is not recursive, so it must not be called with the mutex held.
QString resourceDirectory() {
  QMutexLocker lock(&g_mutex);
  return g_resourceDir.value_or(QStringLiteral(":"));
}

// Joins name and type, so "logo" and "png" give ":/logo.png" by default. The result is empty when
// the name is empty or no such file exists.
QString pathForResource(const QString &name, const QString &type) {
  if (name.isEmpty()) return {};
  const QString file = type.isEmpty() ? name : name + QLatin1Char('.') + type;
  // A name must stay inside the resource folder.
  if (file.contains(QLatin1Char('/')) || file == QLatin1String("..")) return {};
  const QString path = resourceDirectory() + QLatin1Char('/') + file;
  const QFileInfo info(path);
  return info.exists() && info.isFile() ? path : QString();
}

// Reads entries of the form "key" = "value"; with comments and spaces allowed between the parts.
// Parsing stops at the first thing that does not fit and returns the entries before it. For "a" =
// "1"; "b" "2"; the missing equals sign ends it with only a. The semicolon may be left out, and a
// repeated key keeps its last value.
QVariantMap parseStringsTable(const QString &text) {
  QVariantMap out;
  const int n = text.size();
  int i = 0;
  auto skipSpaceAndComments = [&] {
    while (i < n) {
      if (text[i].isSpace()) {
        ++i;
      } else if (text.mid(i, 2) == QLatin1String("/*")) {
        const int end = text.indexOf(QLatin1String("*/"), i + 2);
        i = end < 0 ? n : end + 2;
      } else if (text.mid(i, 2) == QLatin1String("//")) {
        const int end = text.indexOf(QLatin1Char('\n'), i);
        i = end < 0 ? n : end + 1;
      } else {
        break;
      }
    }
  };
  // Moves past a quoted string and fills result only when the closing quote is found. An escape
  // other than n, t or r stands for the character itself, which is how a quote or a backslash gets
  // into a string.
  auto readQuoted = [&](QString *result) {
    if (i >= n || text[i] != QLatin1Char('"')) return false;
    ++i;
    QString s;
    while (i < n && text[i] != QLatin1Char('"')) {
      QChar c = text[i++];
      if (c == QLatin1Char('\\') && i < n) {
        const QChar e = text[i++];
        if (e == QLatin1Char('n'))
          c = QLatin1Char('\n');
        else if (e == QLatin1Char('t'))
          c = QLatin1Char('\t');
        else if (e == QLatin1Char('r'))
          c = QLatin1Char('\r');
        else
          c = e;
      }
      s.append(c);
    }
    if (i >= n) return false;
    ++i;
    *result = s;
    return true;
  };
  while (true) {
    skipSpaceAndComments();
    QString key, val;
    if (!readQuoted(&key)) break;
    skipSpaceAndComments();
    if (i >= n || text[i] != QLatin1Char('=')) break;
    ++i;
    skipSpaceAndComments();
    if (!readQuoted(&val)) break;
    skipSpaceAndComments();
    if (i < n && text[i] == QLatin1Char(';')) ++i;
    out.insert(key, val);
  }
  return out;
}

// Looks in the language's table first, then in the one without a language: for "de" and "Main",
// de.lproj/Main.strings and then Main.strings. A file that cannot be opened or lacks the key
// passes the search on, and in the end the key itself is returned.
QString localizedString(const QString &key, const QString &table, const QString &languageCode) {
  QStringList candidates;
  if (!languageCode.isEmpty())
    candidates << resourceDirectory() + QLatin1Char('/') + languageCode + QStringLiteral(".lproj/") + table +
                      QStringLiteral(".strings");
  candidates << resourceDirectory() + QLatin1Char('/') + table + QStringLiteral(".strings");
  for (const QString &path : candidates) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QVariantMap strings = parseStringsTable(QString::fromUtf8(file.readAll()));
    if (strings.contains(key)) return strings.value(key).toString();
  }
  return key;
}

void setValuesForTesting(const QVariantMap &v) {
  QMutexLocker lock(&g_mutex);
  g_values = v;
}

void setResourceDirectoryForTesting(const QString &directory) {
  QMutexLocker lock(&g_mutex);
  g_resourceDir = directory;
}

void resetForTesting() {
  QMutexLocker lock(&g_mutex);
  g_values.reset();
  g_resourceDir.reset();
}

}  // namespace BundleInfo
