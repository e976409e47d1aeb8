/*
 * Turns English phrases into the current language and decides which language that is. One State,
 * shared by the whole process and guarded by its mutex, holds the current code and the tables; the
 * public methods that touch it take the lock first, and the Locked helpers expect it to be held. A
 * table is read when its language is first looked up. SetLanguage stores a choice and announces
 * it, while UpdateLanguage only takes over what the settings say.
 */
#include "Translations/Translations.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"

// English is the key and needs no table; every other language is a table
// compiled in from tables/<code>.json. A phrase missing from a table falls
// back to the English key.

namespace {

const QString kEnglish = QStringLiteral("en");

struct Language {
  QString code, nativeName, englishName;
  bool rtl = false;
};

// The mutex is not recursive: code that holds it must not call a public method that locks again.
// The current code is at all times one of the listed languages, because resolveLocked() finds no
// others and the list never shrinks.
struct State {
  QMutex mutex;
  QString code = kEnglish;
  QList<Language> languages = {
      {QStringLiteral("de"), QStringLiteral("Deutsch"), QStringLiteral("German"), false},
      {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("English"), false},
      {QStringLiteral("he"), QString::fromUtf8("עברית"), QStringLiteral("Hebrew"), true},
  };
  QMap<QString, QMap<QString, QString>> tables;        // loaded on first use
  QMap<QString, QMap<QString, QString>> foldedTables;  // lower-cased keys
};

State &state() {
  static State s;
  return s;
}

// Caller holds the mutex.
const Language *findLanguageLocked(const State &s, const QString &code) {
  for (const Language &l : s.languages)
    if (l.code == code) return &l;
  return nullptr;
}

// "de_DE", "de-AT" and "DE" all choose "de"; unknown gives "".
QString resolveLocked(const State &s, const QString &requested) {
  QString code = requested.trimmed();
  code.replace(QLatin1Char('-'), QLatin1Char('_'));
  if (findLanguageLocked(s, code)) return code;
  // Case is folded only after the spelling as given has failed. "de-AT" is "de_AT" by now, becomes
  // "de_at", and matches at last by the part before the underscore, "de".
  code = code.toLower();
  if (findLanguageLocked(s, code)) return code;
  const QString base = code.section(QLatin1Char('_'), 0, 0);
  if (findLanguageLocked(s, base)) return base;
  return {};
}

QMap<QString, QString> loadTable(const QString &code) {
  QMap<QString, QString> table;
  QFile file(QStringLiteral(":/translations/%1.json").arg(code));
  // A file that cannot be opened or parsed gives an empty table, which is kept like a full one, so
  // the file is not tried again and phrases fall back to English.
  if (!file.open(QIODevice::ReadOnly)) return table;
  const QJsonObject obj = QJsonDocument::fromJson(file.readAll()).object();
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (it.value().isString()) table.insert(it.key(), it.value().toString());
  return table;
}

void setTableLocked(State &s, const QString &code, const QMap<QString, QString> &table) {
  s.tables.insert(code, table);
  QMap<QString, QString> folded;
  // Keys that differ only in case share one folded entry, and the last in key order wins: "Set
  // Forward All" sorts before "Set forward all", so the latter's text stays.
  for (auto it = table.begin(); it != table.end(); ++it) folded.insert(it.key().toLower(), it.value());
  s.foldedTables.insert(code, folded);
}

// The table's text for the phrase: an exact key first, else the same words
// in another letter case ("Set forward all" / "Set Forward All").
std::optional<QString> lookupLocked(State &s, const QString &english, bool *exact) {
  *exact = true;
  if (s.code == kEnglish) return english;
  if (!s.tables.contains(s.code)) setTableLocked(s, s.code, loadTable(s.code));
  const QMap<QString, QString> &table = s.tables[s.code];
  auto it = table.constFind(english);
  if (it != table.constEnd()) return *it;
  const QMap<QString, QString> &folded = s.foldedTables[s.code];
  auto f = folded.constFind(english.toLower());
  if (f == folded.constEnd()) return std::nullopt;
  *exact = false;
  return *f;
}

QString capitalizeWords(const QString &text) {
  QString out = text;
  bool start = true;
  for (QChar &c : out) {
    if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('(')) {
      start = true;
    } else {
      // Only first letters change, and a hyphen starts no word: "e-mail (privat/extern)" becomes
      // "E-mail (Privat/Extern)".
      if (start) c = c.toUpper();
      start = false;
    }
  }
  return out;
}

UserDefaults *hubDefaults() { return BackgroundHandler::SharedHandler()->GetUserDefaults(); }

}  // namespace

std::optional<QString> Translations::Lookup(const QString &english) {
  State &s = state();
  QMutexLocker lock(&s.mutex);
  bool exact = true;
  return lookupLocked(s, english, &exact);
}

// If a table holds only "missed call" with "verpasster Anruf", asking for "Missed call" finds it
// through the folded keys and gives "Verpasster Anruf"; an initial is raised, never lowered.
QString Translations::TranslatePhrase(const QString &english) {
  State &s = state();
  QMutexLocker lock(&s.mutex);
  bool exact = true;
  std::optional<QString> text = lookupLocked(s, english, &exact);
  if (!text) return english;
  // Found under another letter case: start the way the caller's key does.
  if (!exact && !english.isEmpty() && english.at(0).isUpper() && !text->isEmpty())
    (*text)[0] = text->at(0).toUpper();
  return *text;
}

QString Translations::TranslatePhrase(const QString &english, bool camelCase) {
  const QString text = TranslatePhrase(english);
  return camelCase ? capitalizeWords(text) : text;
}

QString Translations::TranslatePhrasePreservedCase(const QString &english) {
  return Lookup(english).value_or(english);
}

QString Translations::LanguageCode() {
  State &s = state();
  QMutexLocker lock(&s.mutex);
  return s.code;
}

bool Translations::RTLState() {
  State &s = state();
  QMutexLocker lock(&s.mutex);
  const Language *l = findLanguageLocked(s, s.code);
  return l && l->rtl;
}

QLocale Translations::Locale() {
  const QString code = LanguageCode();
  // The default locale (the system's unless the application chose one)
  // where it speaks the language; "C" counts as English.
  const QLocale chosen;
  // With "de" current, a default locale of de_AT is returned with its Austrian formats; a default
  // of fr_FR gives way to plain German.
  if (chosen.name().section(QLatin1Char('_'), 0, 0) == code ||
      (code == kEnglish && chosen.language() == QLocale::C))
    return chosen;
  return QLocale(code);
}

QMap<QString, QVariantMap> Translations::GetSupportedLanguages() {
  State &s = state();
  QMutexLocker lock(&s.mutex);
  QMap<QString, QVariantMap> out;
  for (const Language &l : s.languages)
    out.insert(l.code, {{QStringLiteral("NativeName"), l.nativeName},
                        {QStringLiteral("EnglishName"), l.englishName},
                        {QStringLiteral("RTL"), l.rtl}});
  return out;
}

QString Translations::GetCountryCodeFromNativeName(const QString &nativeName) {
  State &s = state();
  QMutexLocker lock(&s.mutex);
  for (const Language &l : s.languages)
    if (l.nativeName == nativeName) return l.code;
  return {};
}

void Translations::SetLanguage(const QString &code) {
  QString chosen;
  {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    chosen = resolveLocked(s, code);
    if (chosen.isEmpty()) chosen = kEnglish;
    s.code = chosen;
  }
  // Done outside the lock, because store or hub code that came back for a phrase on this thread
  // would deadlock. The resolved code is stored: "de-AT" goes in as "de", an unknown one as "en".
  if (UserDefaults *defaults = hubDefaults()) defaults->setString(SettingsKey::Language, chosen);
  BackgroundHandler::SharedHandler()->LanguageUpdate();
}

void Translations::UpdateLanguage() {
  // The language page writes LanguageMode and LanguageCode; SetLanguage
  // writes QVLanguage. Automatic mode, or nothing stored, follows the
  // system's locale.
  QString requested;
  if (UserDefaults *defaults = hubDefaults()) {
    const QString mode = defaults->stringForKey(SettingsKey::LanguageMode).toUpper();
    // A mode other than manual or none leaves requested empty, so a stored QVLanguage value does
    // not override automatic mode.
    if (mode == u"MANUAL")
      requested = defaults->stringForKey(SettingsKey::LanguageCode);
    else if (mode.isEmpty())
      requested = defaults->stringForKey(SettingsKey::Language);
  }
  State &s = state();
  QMutexLocker lock(&s.mutex);
  QString chosen = resolveLocked(s, requested);
  // A stored code that is not known also ends here: "xx" on a he_IL system gives "he", where
  // SetLanguage() would choose "en".
  if (chosen.isEmpty()) chosen = resolveLocked(s, QLocale::system().name());
  if (chosen.isEmpty()) chosen = kEnglish;
  s.code = chosen;
}

QStringList Translations::HMS() {
  return {TranslatePhrasePreservedCase(QStringLiteral("h")), TranslatePhrasePreservedCase(QStringLiteral("m")),
          TranslatePhrasePreservedCase(QStringLiteral("s"))};
}

void Translations::SetTableForTesting(const QString &code, const QMap<QString, QString> &table) {
  State &s = state();
  QMutexLocker lock(&s.mutex);
  // A new code is listed as left to right under its own name, so that SetLanguage() accepts it.
  // The table put in counts as loaded, so the compiled-in one is not read.
  if (!findLanguageLocked(s, code)) s.languages.append({code, code, code, false});
  setTableLocked(s, code, table);
}
