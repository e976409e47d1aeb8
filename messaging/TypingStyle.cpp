/*
 * Keeps an entry's character style and its three toggle buttons in step, in both directions. Apply
 * carries a chosen style into the entry, and Follow carries the style at the cursor back to the
 * buttons with their signals blocked, so that the two do not set each other off.
 */
#include "messaging/TypingStyle.h"

#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>

#include "widgets/core/ImageGenerator.h"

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
  // Only the three styles: the entry's own font and size stay, so that text
  // typed after a toggle went on and off again looks as the text before it.
  QTextCharFormat f;
  // Normal is set explicitly because a merge changes only the properties present: left out, bold
  // text would stay bold when the toggle goes off.
  f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
  f.setFontItalic(italic);
  f.setFontUnderline(underline);
  QTextCursor c = entry->textCursor();
  if (c.hasSelection()) c.mergeCharFormat(f);
  entry->mergeCurrentCharFormat(f);
}

void Follow(QTextEdit *entry, QToolButton *bold, QToolButton *italic, QToolButton *underline,
            std::function<void(bool, bool, bool)> changed) {
  // The connection ends with the entry or the bold button, so the other two buttons must live as
  // long as it does.
  QObject::connect(entry, &QTextEdit::currentCharFormatChanged, bold,
                   [bold, italic, underline, changed](const QTextCharFormat &f) {
                     // Counts from DemiBold up, so a Medium weight leaves the bold toggle off.
                     const bool b = f.fontWeight() >= QFont::DemiBold, i = f.fontItalic(), u = f.fontUnderline();
                     {
                       const QSignalBlocker b1(bold), b2(italic), b3(underline);
                       bold->setChecked(b);
                       italic->setChecked(i);
                       underline->setChecked(u);
                     }
                     if (changed) changed(b, i, u);
                   });
}

namespace {
void setToggleImage(QToolButton *button, const QString &name) {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(ImageGenerator::ImageFromFileName(name)), QIcon::Normal, QIcon::Off);
  // The On image shows only while the button is checked, so the buttons have to be checkable.
  icon.addPixmap(QPixmap::fromImage(ImageGenerator::ImageFromFileName(name + QStringLiteral("_selected"))),
                 QIcon::Normal, QIcon::On);
  button->setIcon(icon);
}
}  // namespace

void SetToggleImages(QToolButton *bold, QToolButton *italic, QToolButton *underline) {
  setToggleImage(bold, QStringLiteral("FontBold16"));
  setToggleImage(italic, QStringLiteral("FontItalic16"));
  setToggleImage(underline, QStringLiteral("FontUnderline16"));
}

}  // namespace TypingStyle
