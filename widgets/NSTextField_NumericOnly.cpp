/*
 * Strips everything but digits after each edit by the user; setText() does not emit textEdited, so
 * the correction does not start another round.
 */
#include "widgets/NSTextField_NumericOnly.h"

#include <QRegularExpression>

NSTextField_NumericOnly::NSTextField_NumericOnly(QWidget *parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textEdited, this, &NSTextField_NumericOnly::textDidChange);
}

QString NSTextField_NumericOnly::NumbersOnly(const QVariant &value) {
  static const QRegularExpression notDigit(QStringLiteral("[^0-9]"), QRegularExpression::CaseInsensitiveOption);
  QString text = value.toString();
  text.remove(notDigit);
  return text;
}

void NSTextField_NumericOnly::textDidChange(const QString &text) {
  const QString digits = NumbersOnly(text);
  if (digits == text) return;
  // The cursor keeps its place among the digits before it.
  const int digitsBeforeCursor = NumbersOnly(text.left(cursorPosition())).size();
  // Typing x into 1234 after the 2 gives 12x34 with the cursor at 3; two digits precede it, so it
  // returns to 2.
  setText(digits);
  setCursorPosition(digitsBeforeCursor);
}
