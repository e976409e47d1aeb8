#pragma once
// The rows of the chat lists (thread list, bubble list, participants): one
// row type with the five kinds of cell, their heights, a list model that
// changes only the rows that differ, and the delegate that draws them.
#include <QAbstractListModel>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QStyledItemDelegate>
#include <functional>

struct ChatRow {
  enum Kind { HeaderCell, ChatHeader, ThreadCell, ChatBubbleCell, UserCell };
  Kind kind = ChatHeader;
  QString title;     // titleLabel
  QString subtitle;  // subTitleLabel (thread), subLabel (user)
  QString bodyHtml;  // a bubble's body as rich text, else made from markup when drawn
  QString markup;    // a bubble's body as the server wrote it
  QString time;      // timeLabel; a bubble's is made from localTime when drawn
  QDateTime localTime;
  QImage photo;
  QString photoKey;  // the photo's file name, for a photo that arrives later
  QColor fill;       // a bubble's box; invalid: the layout's grey
  bool titled = true;
  bool textBoxAtOrigin = false;  // "MN": the box sits at (20, 20)
  bool showPhoto = true;
  bool disclosed = false;        // a day header's disclosure button
  bool dragable = false;         // pressing the selected row may start a drag
  // Day headers are always draggable; other rows when their flag is set.
  bool isDragable() const { return dragable || kind == HeaderCell || kind == ChatHeader; }
  QString threadId, chatId;
  QDateTime syncTime;
  QDate localDate;  // the day syncTime falls on here
  // A bubble's body, trimmed, as its height needs it.
  int bodyLength = 0;
  int bodyLines = 1;

  void setBodyText(const QString &plain);
  QString html() const;
  QString timeText() const;
  bool sameAs(const ChatRow &o) const;
};

namespace ChatCells {
// The cell's own height: 28 header, 22 chat header, 38 thread, 42 user,
// lines x 17 + 50 for a bubble.
int rowheight(const ChatRow &row);
// Pieces of the trimmed text between line-break characters (at least one).
int LineCount(const QString &text);
int BubbleHeight(const QString &body);
// A bubble's row in a window `windowWidth` wide: one character per 8
// points of width, never less than its own height.
int BubbleListHeight(int length, int lines, double windowWidth);
}  // namespace ChatCells

class ChatListModel : public QAbstractListModel {
  Q_OBJECT
public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  // Rows dragged out declare plain text and carry nothing; a list that
  // refuses drags hands out no data, so no drag starts.
  QStringList mimeTypes() const override;
  QMimeData *mimeData(const QModelIndexList &indexes) const override;
  Qt::DropActions supportedDragActions() const override;
  void setDragsAllowed(bool allowed) { dragsAllowed_ = allowed; }

  const ChatRow &rowAt(int i) const { return rows_.at(i); }
  ChatRow &mutableRow(int i) { return rows_[i]; }
  const QList<ChatRow> &rows() const { return rows_; }
  // Replaces the rows, telling the view only about the rows that differ.
  void setRows(const QList<ChatRow> &rows);
  void insertRowsAt(int at, const QList<ChatRow> &rows);
  void removeRowsAt(int at, int count);
  void rowChanged(int i);
  // Day headers (header rows with a day) take the title `title` gives their
  // day; only the rows whose title changes are reported changed.
  void retitleDays(const std::function<QString(const QDate &)> &title);
  // Rows whose photo came from `key` take the image.
  void setPhoto(const QString &key, const QImage &image);

  // Height of a row (the cell's own unless set).
  std::function<int(const ChatRow &)> heightFor;

private:
  QList<ChatRow> rows_;
  bool dragsAllowed_ = false;
};

class ChatListDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
  // Where a bubble's pieces stand in its row, mirrored right to left: the
  // writer's photo on the leading side, the name after it and the time at
  // the trailing edge, the name cut short before it would reach the time.
  struct BubbleGeometry {
    QRect photo;  // empty when no photo is shown
    QRect box;
    QRect name;  // empty when the bubble has no title
    QRect time;
    QRect body;
    QString nameText;  // the name as drawn (elided to its rectangle)
  };
  static BubbleGeometry bubbleGeometry(const ChatRow &row, const QRect &rowRect, Qt::LayoutDirection direction,
                                       const QFont &font);
  static QRect replyButtonRect(const QRect &rowRect, Qt::LayoutDirection direction = Qt::LeftToRight);
  // How far a row's hover box has slid in (0 to 1); unset: in while the
  // mouse is over the row.
  std::function<qreal(const QModelIndex &)> slide;
  static QRect discloseButtonRect(const QRect &rowRect, Qt::LayoutDirection direction = Qt::LeftToRight);

signals:
  void replyClicked(const QString &threadId);
  void discloseClicked(int row);
};
