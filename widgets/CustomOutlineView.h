#pragma once
// The base of the presence, address-book and call-history lists: a tree view
// that draws its own selection (a light blue band) and the highlight of the
// row its context menu was opened for.
//
// A row whose item is a group title ("a string") is never drawn selected,
// and while the last selected row is one, no row is.
#include <QColor>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeView>

class QMenu;

class CustomOutlineView : public QTreeView {
  Q_OBJECT
public:
  // Models mark rows whose item is a title with true under this role.
  static constexpr int ItemIsStringRole = Qt::UserRole + 0x4f00;
  static QColor SelectionColour() { return QColor(170, 210, 244); }

  explicit CustomOutlineView(QWidget *parent = nullptr);

  // The context menu the subclass keeps.
  QPointer<QMenu> menu;

  // Whether the item of index is a title (ItemIsStringRole by default).
  virtual bool isStringItem(const QModelIndex &index) const;
  // The last selected row, as the view reports it (invalid when none).
  QModelIndex lastSelectedIndex() const;

  // The row to draw with the context-menu highlight (invalid: none).
  void setContextMenuIndex(const QModelIndex &index);

  // The highlight drawing, on the given row rectangle.
  static void highlightSelection(QPainter *painter, const QRect &rowRect);
  static void drawContextMenuHighlightForRow(QPainter *painter, const QRect &rowRect);

protected:
  void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
  QPersistentModelIndex contextIndex_;
};
