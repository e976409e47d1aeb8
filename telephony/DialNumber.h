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
// The text without the separators a written number carries: "(", ")", "-",
// "/", "\", "." and blanks (a "+", letters and other characters stay).
// Why its two users judge the rest apart: the make-call window puts the copied text in its field as it is, so it takes
// only text that begins with a number; the tray's clipboard offer counts the digits alone ("Tel: 01632 960123" passes).
QString WithoutSeparators(const QString &text);
// StringIsPhoneNumber of both: the text, no longer than MaxTextChars, passes
// its user's test once the separators are gone.
bool IsPhoneNumber(const QString &text, bool (*verify)(const QString &));
}  // namespace DialNumber
