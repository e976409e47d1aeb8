#pragma once
// The presence list's column header: a right click, or holding the left
// button for 0.9 s, opens a menu of the columns with a check mark on each
// visible one; choosing an item hides or shows that column. The presence
// model's options remember the hidden ones.
#include <QHeaderView>
#include <QPointer>
#include <functional>

class QMenu;
class QTimer;
class QTreeView;

class PresenceCustomTableHeader : public QHeaderView {
  Q_OBJECT
public:
  static constexpr int LongPressMilliseconds = 900;

  explicit PresenceCustomTableHeader(QTreeView *outlineView);

  // The column menu (owned by the header until the next one). Each item's
  // data is the column's section number.
  QMenu *menuForEvent();
  // Hides or shows the item's column; the model stores the choice.
  void ColumnMenuItemClicked(QAction *item);
  // The first column whose header title equals title; -1 for none.
  int TableColumnForTitle(const QString &title) const;

  // The identifiers the user hid, as the model's options hold them. The
  // model applies them, with the layout's, at start-up and at every view
  // change.
  QStringList hiddenColumnIdentifiers() const;

  using MenuPresenter = std::function<void(QMenu *menu, const QPoint &globalPos)>;
  void setMenuPresenter(MenuPresenter presenter) { presenter_ = std::move(presenter); }
  bool longPressPending() const;

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;

private:
  void mouseLongPress();
  void popUp(const QPoint &globalPos);

  QTreeView *outlineView_;
  QPointer<QMenu> menu_;
  QTimer *pressTimer_ = nullptr;
  QPoint pressPos_;
  MenuPresenter presenter_;
};
