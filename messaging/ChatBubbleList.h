#pragma once
// The message list of a chat thread window: one bubble per item of the
// thread, sorted by time, a day header before each day's first bubble. It
// grows by addition; only a local echo that the server's copy replaced
// leaves it. No widget: the window shows its model.
#include <QDate>
#include <QHash>
#include <QSet>

#include "ZEZeda/Delegates.h"
#include "ZEZeda/Model.h"
#include "messaging/ChatListCells.h"
#include "widgets/core/LocalDateWatch.h"

class ChatBubbleList : public QObject, public LanguageDelegate {
  Q_OBJECT
public:
  explicit ChatBubbleList(QObject *parent = nullptr);
  ~ChatBubbleList() override;
  // A switch of language titles the day headers again.
  void LanguageUpdate() override;
  ChatListModel *model() { return &model_; }
  // The local date the day headers are titled against; when it moves, the
  // headers are titled again.
  LocalDateWatch *dateWatch() { return &dates_; }

  // Brings the rows up to the thread's items (oldest first, as the chat
  // collection holds them). Returns the number of bubbles added.
  int sync(const QList<ChatPtr> &items, const QString &localUserId);
  int bubbleCount() const { return int(known_.size()); }
  // Older items of a long thread still to be shown (added in steps).
  bool backfilling() const { return !older_.isEmpty(); }
  static constexpr int kFirstPage = 300;
  static constexpr int kBackfillStep = 2000;

  // The bubble of one item, styled by its kind.
  ChatRow bubbleFor(const ChatPtr &item, const QString &localUserId);
  static QString DayTitle(const QDate &day, const QDate &today);
  static bool IsLocalEcho(const QString &id) { return id.startsWith(QLatin1String("local-")); }

  // The window's width, which the bubble rows' heights follow.
  void setWindowWidth(double width) { width_ = width; }
  double windowWidth() const { return width_; }

  // Local date and time of a moment; the offset from UTC is asked once per
  // hour of time, as asking the time zone for each of thousands of items
  // is what would cost most.
  QDateTime localTime(const QDateTime &t);

signals:
  // Around the insertion of older rows at the top, so a view keeps its place.
  void olderRowsAboutToBeAdded();
  void olderRowsAdded();

private:
  void backfill();
  QList<ChatRow> rowsFor(const QList<ChatPtr> &sorted, const QString &localUserId);
  void insertBubble(const ChatRow &bubble);
  void removeBubbleAt(int row);
  ChatRow headerFor(const ChatRow &bubble) const;
  QImage avatarFor(const QString &name);

  ChatListModel model_;
  LocalDateWatch dates_;
  QSet<QString> known_;  // upper-cased item ids that have a bubble
  QHash<QString, QImage> avatars_;  // by name: one drawing per writer
  double width_ = 0;
  QHash<qint64, int> offsets_;
  QList<ChatPtr> older_;  // oldest first
  QString localUserId_;  // hour since the epoch -> seconds east of UTC
};
