#pragma once
// What accessibility clients read of the chat lists: each row is a button
// named and described by its title, always enabled.
class QObject;
class QAccessibleInterface;
class QString;

namespace ChatListAccessible {
// Makes the interface of a list view showing a ChatListModel (an
// accessibility factory; the list's constructor installs it once).
QAccessibleInterface *Factory(const QString &className, QObject *object);
void Install();
}  // namespace ChatListAccessible
