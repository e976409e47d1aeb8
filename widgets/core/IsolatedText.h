#pragma once
// Texts set apart in a right-to-left window, so that what stands around them
// does not reorder them. Digits have no direction of their own: in a
// right-to-left paragraph the groups of "01632 960100" are laid out from the
// right ("960100 01632"), and a user who reads the number off the screen
// dials another; a label lays out a line that starts with a Latin name left
// to right, and a bracketed Hebrew word after it gets its brackets the wrong
// way round. Right to left, a number is a left-to-right isolate (U+2066 ...
// U+2069), a name or word of either script a first-strong isolate (U+2068),
// a whole line a right-to-left isolate (U+2067); left to right a text stays
// as it is. Any thread.
#include <QString>
#include <qnamespace.h>

namespace IsolatedText {

// A telephone number (or a text of numbers) as a window of the current
// language draws it: left to right whatever stands around it.
QString Number(const QString &number);
QString Number(const QString &number, Qt::LayoutDirection direction);
// A name or word that keeps its own direction and leaves the brackets and
// separators around it to the window's.
QString Part(const QString &text);
QString Part(const QString &text, Qt::LayoutDirection direction);
// A whole line that takes the window's direction whatever its first letter
// (a label aligns and orders plain text by its content): right to left, a
// Latin name and a bracketed Hebrew word read from the right, their
// brackets the right way round.
QString Line(const QString &text);
QString Line(const QString &text, Qt::LayoutDirection direction);
// The text without the marks added: what is dialled, copied or compared.
QString Plain(const QString &shown);

}  // namespace IsolatedText
