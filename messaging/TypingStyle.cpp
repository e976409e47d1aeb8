#include "messaging/TypingStyle.h"

#include <QTextCursor>
#include <QTextEdit>

namespace TypingStyle {

QTextCharFormat Format(bool bold, bool italic, bool underline) {
  QTextCharFormat f;
  f.setFontFamilies({QStringLiteral("Arial")});
  f.setFontPointSize(13);
  f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
  f.setFontItalic(italic);
  f.setFontUnderline(underline);
  return f;
}

void Apply(QTextEdit *entry, bool bold, bool italic, bool underline) {
  const QTextCharFormat f = Format(bold, italic, underline);
  QTextCursor c = entry->textCursor();
  if (c.hasSelection()) c.mergeCharFormat(f);
  entry->mergeCurrentCharFormat(f);
}

}  // namespace TypingStyle
