#pragma once
// The Window menu. Items that come with an action of their own are refused,
// so that nothing but the menu layout's own items appears in it.
#include <QMenu>

class WindowMenuController : public QMenu {
  Q_OBJECT
public:
  using QMenu::QMenu;
  // Refuses (nullptr) an item with an action; inserts one without at index,
  // its title translated.
  QAction *insertItemWithTitle(const QString &title, bool hasAction, const QString &keyEquivalent, int index);
};
