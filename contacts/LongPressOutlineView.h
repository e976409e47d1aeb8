#pragma once
// The lists of the address book and the call history: a context menu on a
// right click or when the left button is held for more than 0.9 s. The
// press is held back until the button goes up and then handed to the tree
// view as a press and a release, so selection and the click actions happen
// on release and a long press does not also click.
#include <QMouseEvent>
#include <QTimer>
#include <memory>

#include "widgets/CustomOutlineView.h"

class LongPressOutlineView : public CustomOutlineView {
  Q_OBJECT
public:
  static constexpr int LongPressMs = 900;
  explicit LongPressOutlineView(QWidget *parent = nullptr);

  // The menu for the row at a point of the viewport, nullptr for none; the
  // row becomes the only selected one. The caller owns the menu.
  virtual QMenu *menuForIndex(const QModelIndex &index) = 0;
  QMenu *menuAt(const QPoint &viewportPos);
  // Every row this many pixels high.
  void setRowHeight(int pixels);
  int rowHeight() const { return rowHeight_; }

signals:
  // The menu is about to pop up (tests read it here).
  void menuAboutToShow(QMenu *menu);
  void rowClicked(const QModelIndex &index);
  void rowDoubleClicked(const QModelIndex &index);

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;

private:
  void longPress();
  void popMenu(const QPoint &viewportPos, const QPoint &globalPos);
  QTimer longPress_;
  std::unique_ptr<QMouseEvent> heldPress_;
  bool longPressed_ = false;
  int rowHeight_ = 0;
};
