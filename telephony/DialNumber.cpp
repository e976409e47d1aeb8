/*
 * Strips invisible characters or written punctuation from a number's text, and hands the stripped
 * text to a test the caller supplies.
 */
#include "telephony/DialNumber.h"

namespace DialNumber {
QString Cleaned(const QString &text) {
  QString out = text;
  out.removeIf([](QChar c) {
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format;
  });
  return out;
}

QString WithoutSeparators(const QString &text) {
  QString out = text;
  for (QChar c : {u'(', u')', u'-', u'/', u'\\', u'.', u' '}) out.remove(c);
  return out;
}

bool IsPhoneNumber(const QString &text, bool (*verify)(const QString &)) {
  // The limit counts the separators too, since they are still in the text here.
  if (text.size() > MaxTextChars) return false;
  return verify(WithoutSeparators(text));
}
}  // namespace DialNumber
