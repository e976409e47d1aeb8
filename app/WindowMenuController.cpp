/*
 * Turns a title and key into a QAction owned by the menu, then places it by position.
 */
#include "app/WindowMenuController.h"

#include "Translations/Translations.h"

QAction *WindowMenuController::insertItemWithTitle(const QString &title, bool hasAction,
                                                   const QString &keyEquivalent, int index) {
  if (hasAction) return nullptr;
  auto *item = new QAction(Translations::TranslatePhrase(title), this);
  if (!keyEquivalent.isEmpty()) item->setShortcut(QKeySequence(keyEquivalent));
  const QList<QAction *> items = actions();
  // A negative or too large index appends: with 3 items, index 3 goes last.
  if (index < 0 || index >= items.size())
    addAction(item);
  else
    insertAction(items.at(index), item);
  return item;
}
