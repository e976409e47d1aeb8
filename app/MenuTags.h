#pragma once
// Menu items are found by tag, as the menu layout numbers them.
#include <QAction>
#include <QMenu>

namespace MenuTags {
inline constexpr const char *Property = "menuTag";

inline void setTag(QAction *item, int tag) { item->setProperty(Property, tag); }
inline int tag(const QAction *item) {
  const QVariant v = item ? item->property(Property) : QVariant();
  return v.isValid() ? v.toInt() : -1;
}
// The first item of menu with the tag, or nullptr.
inline QAction *itemWithTag(const QMenu *menu, int tag) {
  if (!menu) return nullptr;
  for (QAction *a : menu->actions())
    if (MenuTags::tag(a) == tag) return a;
  return nullptr;
}
// The submenu of the item with the tag, or nullptr.
inline QMenu *submenuWithTag(const QMenu *menu, int tag) {
  QAction *a = itemWithTag(menu, tag);
  return a ? a->menu() : nullptr;
}
}  // namespace MenuTags
