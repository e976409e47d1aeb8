#pragma once
// Rows of the address book's list at the list's row height, except the row
// that says why an instance could not search (or not all): it wraps at the
// list's width and grows to show the whole reason, however long the
// language makes it.
#include <QStyledItemDelegate>

class QTreeView;

class AddressBookNoteDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  AddressBookNoteDelegate(QTreeView *view, int rowHeight);
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
  static bool isNote(const QModelIndex &index);
  QTreeView *view_;
  int rowHeight_;
};
