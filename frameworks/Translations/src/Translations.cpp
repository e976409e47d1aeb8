#include "Translations/Translations.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#ifdef ORVALLE_HAVE_ZEZEDA
#include "ZEZeda/BackgroundHandler.h"
#include "platform/UserDefaults.h"
#endif

namespace {

const QString kLanguageKey = QStringLiteral("QVLanguage");
const QString kEnglish = QStringLiteral("en");

struct Language {
  QString code, nativeName, englishName;
  bool rtl;
};

const QList<Language> &languages() {
  static const QList<Language> list = {
      {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("English"), false},
      {QStringLiteral("de"), QStringLiteral("Deutsch"), QStringLiteral("German"), false},
      {QStringLiteral("he"), QString::fromUtf8("עברית"), QStringLiteral("Hebrew"), true},
  };
  return list;
}

const Language *findLanguage(const QString &code) {
  for (const Language &l : languages())
    if (l.code == code) return &l;
  return nullptr;
}

struct State {
  QMutex mutex;
  QString code = kEnglish;
  QMap<QString, QMap<QString, QString>> tables;  // loaded on first use
};

State &state() {
  static State s;
  return s;
}

QMap<QString, QString> loadTable(const QString &code) {
  QMap<QString, QString> table;
  QFile file(QStringLiteral(":/translations/%1.json").arg(code));
  if (!file.open(QIODevice::ReadOnly)) return table;
  const QJsonObject obj = QJsonDocument::fromJson(file.readAll()).object();
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (it.value().isString()) table.insert(it.key(), it.value().toString());
  return table;
}

// Caller holds the mutex.
const QMap<QString, QString> *tableLocked(State &s, const QString &code) {
  if (code == kEnglish) return nullptr;
  auto it = s.tables.find(code);
  if (it == s.tables.end()) it = s.tables.insert(code, loadTable(code));
  return &it.value();
}

QString capitalizeWords(const QString &text) {
  QString out = text;
  bool start = true;
  for (QChar &c : out) {
    if (c.isSpace()) {
      start = true;
    } else {
      if (start) c = c.toUpper();
      start = false;
    }
  }
  return out;
}

}  // namespace

std::optional<QString> Translations::Lookup(const QString &english) {
  State &s = state();
  QMutexLocker lock(&s.mutex);
  const auto *table = tableLocked(s, s.code);
  if (!table) return english;  // English: the key is the text
  auto it = table->constFind(english);
  if (it == table->constEnd()) return std::nullopt;
  return *it;
}

QString Translations::TranslatePhrase(const QString &english) {
  return Lookup(english).value_or(english);
}

QString Translations::TranslatePhrase(const QString &english, bool camelCase) {
  const QString text = TranslatePhrase(english);
  return camelCase ? capitalizeWords(text) : text;
}

QString Translations::TranslatePhrasePreservedCase(const QString &english) {
  return TranslatePhrase(english);
}

QString Translations::LanguageCode() {
  State &s = state();
  QMutexLocker lock(&s.mutex);
  return s.code;
}

bool Translations::RTLState() {
  const Language *l = findLanguage(LanguageCode());
  return l && l->rtl;
}

QMap<QString, QVariantMap> Translations::GetSupportedLanguages() {
  QMap<QString, QVariantMap> out;
  for (const Language &l : languages())
    out.insert(l.code, {{QStringLiteral("NativeName"), l.nativeName},
                        {QStringLiteral("EnglishName"), l.englishName},
                        {QStringLiteral("RTL"), l.rtl}});
  return out;
}

QString Translations::GetCountryCodeFromNativeName(const QString &nativeName) {
  for (const Language &l : languages())
    if (l.nativeName == nativeName) return l.code;
  return {};
}

void Translations::SetLanguage(const QString &code) {
  const QString chosen = findLanguage(code) ? code : kEnglish;
  {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.code = chosen;
  }
#ifdef ORVALLE_HAVE_ZEZEDA
  BackgroundHandler *hub = BackgroundHandler::SharedHandler();
  if (UserDefaults *defaults = hub->GetUserDefaults()) defaults->setString(kLanguageKey, chosen);
  hub->LanguageUpdate();
#endif
}

void Translations::UpdateLanguage() {
#ifdef ORVALLE_HAVE_ZEZEDA
  UserDefaults *defaults = BackgroundHandler::SharedHandler()->GetUserDefaults();
  const QString code = defaults ? defaults->stringForKey(kLanguageKey) : QString();
  const QString chosen = findLanguage(code) ? code : kEnglish;
  State &s = state();
  QMutexLocker lock(&s.mutex);
  s.code = chosen;
#endif
}

QStringList Translations::HMS() {
  return {TranslatePhrase(QStringLiteral("hrs")), TranslatePhrase(QStringLiteral("mins")),
          TranslatePhrase(QStringLiteral("secs"))};
}

void Translations::SetTableForTesting(const QString &code, const QMap<QString, QString> &table) {
  State &s = state();
  QMutexLocker lock(&s.mutex);
  s.tables.insert(code, table);
}
