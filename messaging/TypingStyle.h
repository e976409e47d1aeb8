#pragma once
// The bold, italic and underline toggles of a message entry: text typed
// from then on carries the chosen style; text already there keeps its own.
#include <QIcon>
#include <QTextCharFormat>
#include <functional>

class QTextEdit;
class QToolButton;

namespace TypingStyle {
// "Arial" 13 pt, bold and italic as asked, single underline when asked.
QTextCharFormat Format(bool bold, bool italic, bool underline);
// Sets the styles of the selection and of what is typed next; the
// entry's font and size are left as they are.
void Apply(QTextEdit *entry, bool bold, bool italic, bool underline);
// The toggles' images: "FontBold16", "FontItalic16", "FontUnderline16",
// with their "_selected" forms while pressed.
// The toggles show the style of the text at the cursor, which is the style
// typed text takes: moving into styled text sets them, without restyling
// anything. `changed` hears the new state.
void Follow(QTextEdit *entry, QToolButton *bold, QToolButton *italic, QToolButton *underline,
            std::function<void(bool bold, bool italic, bool underline)> changed = {});
void SetToggleImages(QToolButton *bold, QToolButton *italic, QToolButton *underline);
}  // namespace TypingStyle
