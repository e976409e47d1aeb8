#pragma once
// The presence list: a tree view with the column header that hides and
// shows columns, and a context menu of call actions for the device or user
// row under the pointer, opened by a right click or by holding the left
// button for 0.9 s.
#include <QMenu>
#include <QPointer>
#include <QTreeView>

#include "presence/PresenceCallActions.h"

#include "widgets/CustomOutlineView.h"
using PresenceOutlineViewBase = CustomOutlineView;

class QMenu;
class QTimer;
class PresenceCustomTableHeader;

class PresenceOutlineView : public PresenceOutlineViewBase {
  Q_OBJECT
public:
  // How long the left button is held before the context menu opens.
  static constexpr int LongPressMilliseconds = 900;

  explicit PresenceOutlineView(QWidget *parent = nullptr);
  ~PresenceOutlineView() override;

  PresenceCustomTableHeader *HeaderView() const { return header_; }

  // The context menu for the row at pos (viewport coordinates); selects
  // that row. nullptr for a group row, the local device, or no row.
  QMenu *menuForPosition(const QPoint &pos);
  // The row object of the last context menu.
  DevicePtr MenuItemDevice() const { return menuDevice_; }
  UserPtr MenuItemUser() const { return menuUser_; }

  // The items a menu offers; what the menus are made of.
  QList<PresenceCallItem> itemsForDevice(const DevicePtr &device) const;
  QList<PresenceCallItem> itemsForUser(const UserPtr &user) const;
  // A menu of the given items (owned by the view until the next menu).
  QMenu *buildMenu(const QList<PresenceCallItem> &items);

  // Where menus pop up; tests replace it to inspect the menu instead.
  using MenuPresenter = std::function<void(QMenu *menu, const QPoint &globalPos)>;
  void setMenuPresenter(MenuPresenter presenter) { presenter_ = std::move(presenter); }
  // The context the call actions are judged in; the session's by default.
  using ContextProvider = std::function<PresenceCallContext()>;
  void setContextProvider(ContextProvider provider) { contextProvider_ = std::move(provider); }

  bool longPressPending() const;

signals:
  // Return or Enter on the list.
  void returnPressed();
  // A chosen call action was not done; text says which and why (translated).
  // The view shows it in a message of its own too.
  void callActionFailed(const PresenceCallItem &item, const QString &text);

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void mouseLongPress(const QPoint &viewportPos);
  void popUp(QMenu *menu, const QPoint &globalPos);
  PresenceCallContext context() const;
  void showFailure(const PresenceCallItem &item, const RequestOutcome &outcome);

  PresenceCustomTableHeader *header_ = nullptr;
  QPointer<QMenu> menu_;
  DevicePtr menuDevice_;
  UserPtr menuUser_;
  // The press being held: replayed to the tree view on release, so that
  // selection and clicks happen then.
  QTimer *pressTimer_ = nullptr;
  std::unique_ptr<QMouseEvent> heldPress_;
  QPoint pointer_;  // where the held button is now
  MenuPresenter presenter_;
  ContextProvider contextProvider_;
};
