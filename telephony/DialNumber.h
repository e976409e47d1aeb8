#pragma once
// The one rule for a number that arrives as text from outside (a telephone
// link, the clipboard): what is offered is what is dialled, and neither
// holds control characters (TAB, NUL, newlines) or invisible format
// characters (direction marks such as U+202E, U+200B).
#include <QString>

namespace DialNumber {
// Longer than a telephone number can be written, with its punctuation.
constexpr qsizetype MaxTextChars = 40;
QString Cleaned(const QString &text);
}  // namespace DialNumber
