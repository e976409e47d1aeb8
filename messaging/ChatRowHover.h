#pragma once
// The slide of a chat row's hover box: its controls slide in from the
// row's right edge when the mouse enters the row (0.9 s for each control)
// and out when it leaves (0.15 s for each control), easing in and out. A
// row that the mouse no longer covers (it left, the list scrolled or was
// rebuilt) slides its box out at once.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QPersistentModelIndex>
#include <QPoint>
#include <functional>
#include <optional>

class QAbstractItemView;
class QVariantAnimation;

class ChatRowHover : public QObject {
  Q_OBJECT
public:
  // controlsOf: the number of controls in a row's box (0: the row has none).
  ChatRowHover(QAbstractItemView *view, std::function<int(const QModelIndex &)> controlsOf);
  // 0 when the row's box is out of view, 1 when it is all in.
  qreal progress(const QModelIndex &row) const;
  // The row's running or last slide, or none.
  const QVariantAnimation *slideOf(const QModelIndex &row) const;
  static int showMs(int controls) { return controls * 900; }
  static int hideMs(int controls) { return controls * 150; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void track();
  void trackAt(const QPoint &at);
  void setHovered(const QModelIndex &row);
  void slide(const QPersistentModelIndex &row, bool show);

  QAbstractItemView *view_;
  QPointer<QWidget> viewport_;  // compared only: it may be on its way out
  std::function<int(const QModelIndex &)> controlsOf_;
  QPersistentModelIndex hovered_;
  std::optional<QPoint> mouseAt_;  // in the viewport; none once the mouse left
  QHash<QPersistentModelIndex, QVariantAnimation *> slides_;
  QHash<QPersistentModelIndex, qreal> progress_;
};
