#pragma once
// Texts set apart in a right-to-left window, so that what stands around them
// does not reorder them. Digits have no direction of their own: in a
// right-to-left paragraph the groups of "01632 960100" are laid out from the
// right ("960100 01632"), and a user who reads the number off the screen
// dials another; a Latin name beside a bracketed Hebrew word pulls the
// brackets its way. Right to left, a number put into a cell, a menu item's
// title or a label is a left-to-right isolate (U+2066 ... U+2069), a name or
// word of either script a first-strong isolate (U+2068 ... U+2069); left to
// right a text stays as it is. Any thread.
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
// The text without the marks added: what is dialled, copied or compared.
QString Plain(const QString &shown);

}  // namespace IsolatedText
