#pragma once
// Phrase translation with the English text as the key.
#include <QLocale>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class Translations {
public:
  // The phrase in the current language; the key itself when the table has
  // no entry (English is the identity).
  static QString TranslatePhrase(const QString &english);
  // With camelCase the first letter of every word is upper case.
  static QString TranslatePhrase(const QString &english, bool camelCase);
  // Keeps the case of the translation exactly as the table has it.
  static QString TranslatePhrasePreservedCase(const QString &english);
  // The translation, or nullopt when the current table lacks the phrase.
  static std::optional<QString> Lookup(const QString &english);

  static QString LanguageCode();         // "en", "de", ...
  static bool RTLState();                // current language is right to left
  // The locale of the current language, for numbers, durations and dates:
  // the default locale when it speaks the same language (the region's
  // formats), else the language's.
  static QLocale Locale();
  // Code → {"NativeName", "EnglishName", "RTL"}.
  static QMap<QString, QVariantMap> GetSupportedLanguages();
  static QString GetCountryCodeFromNativeName(const QString &nativeName);  // "" when unknown
  // Switches language (stored under QVLanguage) and tells the hub's
  // language delegates. Unknown codes fall back to "en".
  static void SetLanguage(const QString &code);
  // Re-reads the language from the settings store.
  static void UpdateLanguage();
  // Unit texts for hours, minutes, seconds.
  static QStringList HMS();

  // Tests: replace the tables.
  static void SetTableForTesting(const QString &code, const QMap<QString, QString> &table);
};
