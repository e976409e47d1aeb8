/*
 * Puts a pair of invisible direction marks around a text when the layout is right to left. Number,
 * Part and Line differ only in the opening mark they hand to isolated(); their one-argument forms
 * take the direction from Translations at each call. Plain undoes the wrapping.
 */
#include "widgets/core/IsolatedText.h"

#include "Translations/Translations.h"

namespace IsolatedText {

namespace {
constexpr char16_t kLeftToRightIsolate = u'\u2066';
constexpr char16_t kRightToLeftIsolate = u'\u2067';
constexpr char16_t kFirstStrongIsolate = u'\u2068';
constexpr char16_t kPopDirectionalIsolate = u'\u2069';

Qt::LayoutDirection language() { return Translations::RTLState() ? Qt::RightToLeft : Qt::LeftToRight; }

QString isolated(const QString &text, Qt::LayoutDirection direction, char16_t opening) {
  // An empty text stays empty, so callers can still test the result with isEmpty().
  if (text.isEmpty() || direction != Qt::RightToLeft) return text;
  // Already set apart (a text built from one): once is enough.
  if (text.front() == QChar(opening) && text.back() == QChar(kPopDirectionalIsolate)) return text;
  return QChar(opening) + text + QChar(kPopDirectionalIsolate);
}
}  // namespace

QString Number(const QString &number) { return Number(number, language()); }
QString Number(const QString &number, Qt::LayoutDirection direction) {
  return isolated(number, direction, kLeftToRightIsolate);
}

QString Part(const QString &text) { return Part(text, language()); }
QString Part(const QString &text, Qt::LayoutDirection direction) {
  return isolated(text, direction, kFirstStrongIsolate);
}

QString Line(const QString &text) { return Line(text, language()); }
QString Line(const QString &text, Qt::LayoutDirection direction) {
  return isolated(text, direction, kRightToLeftIsolate);
}

QString Plain(const QString &shown) {
  QString out = shown;
  // Removes the four marks wherever they stand, so marks that came with the original text go too.
  for (const char16_t mark : {kLeftToRightIsolate, kRightToLeftIsolate, kFirstStrongIsolate, kPopDirectionalIsolate})
    out.remove(QChar(mark));
  return out;
}

}  // namespace IsolatedText
