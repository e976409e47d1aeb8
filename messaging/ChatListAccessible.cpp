/*
 * Presents a chat list to accessibility clients as a list of row buttons. Factory makes a
 * ListInterface for a QListView showing a ChatListModel; child makes a RowInterface when a row is
 * first asked for and keeps its id in rows_. A row holds its number and reads the model live, so a
 * changed title needs no new interface, while resets, insertions and removals discard the cached
 * rows.
 */
#include "messaging/ChatListAccessible.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <mutex>

#include "messaging/ChatListCells.h"

namespace {

class RowInterface;

class ListInterface : public QAccessibleWidget {
public:
  explicit ListInterface(QListView *view) : QAccessibleWidget(view, QAccessible::List) {
    // Rows are numbered: when rows come or go, their interfaces are made anew.
    QAbstractItemModel *m = view->model();
    watches_ << QObject::connect(m, &QAbstractItemModel::modelReset, view, [this] { forgetRows(); })
             << QObject::connect(m, &QAbstractItemModel::rowsInserted, view, [this] { forgetRows(); })
             << QObject::connect(m, &QAbstractItemModel::rowsRemoved, view, [this] { forgetRows(); });
  }
  // The connections belong to the view, which can outlive this object, and their lambdas capture
  // it, so they are cut first. The rows hold a plain pointer to this list and must not remain
  // after it.
  ~ListInterface() override {
    for (const QMetaObject::Connection &c : std::as_const(watches_)) QObject::disconnect(c);
    forgetRows();
  }

  QListView *view() const { return static_cast<QListView *>(object()); }
  const ChatListModel *model() const { return qobject_cast<const ChatListModel *>(view()->model()); }

  int childCount() const override { return model() ? model()->rowCount() : 0; }
  QAccessibleInterface *child(int index) const override;
  int indexOfChild(const QAccessibleInterface *child) const override;
  QAccessibleInterface *childAt(int x, int y) const override {
    // Clients give screen coordinates, while indexAt expects the viewport's.
    const QModelIndex at = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return at.isValid() ? child(at.row()) : nullptr;
  }

private:
  void forgetRows() {
    // Deletes the interface and frees its id, so a row pointer must not be kept across a change in
    // the number of rows.
    for (QAccessible::Id id : std::as_const(rows_)) QAccessible::deleteAccessibleInterface(id);
    rows_.clear();
  }
  // Row number to registered id; mutable because the const child fills it on demand.
  mutable QHash<int, QAccessible::Id> rows_;
  QList<QMetaObject::Connection> watches_;
};

class RowInterface : public QAccessibleInterface {
public:
  RowInterface(const ListInterface *list, int row) : list_(list), view_(list->view()), row_(row) {}
  // view_ is tested first, since list_->model() goes through the view.
  bool isValid() const override { return view_ && list_->model() && row_ < list_->model()->rowCount(); }
  QObject *object() const override { return nullptr; }
  QWindow *window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface *parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr; }
  QAccessibleInterface *child(int) const override { return nullptr; }
  QAccessibleInterface *childAt(int, int) const override { return nullptr; }
  QAccessibleInterface *focusChild() const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface *) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    if (!isValid() || (t != QAccessible::Name && t != QAccessible::Description)) return {};
    return list_->model()->rowAt(row_).title;
  }
  void setText(QAccessible::Text, const QString &) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    // visualRect answers in viewport coordinates, which are then moved to the screen's.
    const QRect r = view_->visualRect(list_->model()->index(row_));
    return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override { return {}; }  // enabled, not settable
  int row() const { return row_; }

private:
  const ListInterface *list_;
  QPointer<QListView> view_;
  int row_;
};

QAccessibleInterface *ListInterface::child(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  if (const auto it = rows_.constFind(index); it != rows_.constEnd()) return QAccessible::accessibleInterface(*it);
  auto *row = new RowInterface(this, index);
  // Registering hands the row to Qt's accessibility cache, which owns it until forgetRows deletes
  // it by id.
  rows_.insert(index, QAccessible::registerAccessibleInterface(row));
  return row;
}

int ListInterface::indexOfChild(const QAccessibleInterface *child) const {
  const auto *row = dynamic_cast<const RowInterface *>(child);
  return row ? row->row() : -1;
}

}  // namespace

namespace ChatListAccessible {

QAccessibleInterface *Factory(const QString &, QObject *object) {
  auto *view = qobject_cast<QListView *>(object);
  // The model must be set before the list is first asked for its interface; null lets Qt try its
  // other factories.
  if (!view || !qobject_cast<ChatListModel *>(view->model())) return nullptr;
  return new ListInterface(view);
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(&Factory); });
}

}  // namespace ChatListAccessible
