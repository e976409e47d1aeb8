#pragma once
// The message history's model (servers older than base version 3.0): one
// page of message threads (one message each) from the server, filtered by
// a name and grouped by the day the message was sent, newest day first.
// Only the answer to the latest page request is taken.
#include <QAbstractItemModel>
#include <QMutex>

#include "ZEZeda/Delegates.h"

class MessageHistoryOutlineDataModel : public QAbstractItemModel, public MessagesDelegate {
  Q_OBJECT
public:
  enum Column { ImageColumn, FromColumn, MessageColumn, TimeColumn, ColumnCount };
  explicit MessageHistoryOutlineDataModel(QObject *parent = nullptr);
  ~MessageHistoryOutlineDataModel() override;

  void initialiseData() { GetData(); }
  void GetData();
  void SetPageChanged(int page);
  void SetSearchString(const QString &text);
  int PageNumber() const;
  QString Identifier() const;

  // The name a thread is listed under: its Destination when the local
  // login wrote it, else its author's short name.
  static QString GetMessageName(const MessagePtr &message);
  // The day key of a message (its SentDate in the short date format).
  static QString DayKey(const QDateTime &sent);
  // What the page shows for a search: by destination or author, any part,
  // any letter case.
  static QList<MessagePtr> Filter(const QList<MessagePtr> &messages, const QString &search);
  struct Day {
    QString key;
    QDate date;
    QList<MessagePtr> messages;
  };
  // Days of the messages that have a SentDate, newest day first.
  static QList<Day> Group(const QList<MessagePtr> &messages);
  QString DayLabel(const Day &day) const;
  // The day rows' titles changed (another language): the view reads them again.
  void retitleDays();

  // Callbacks (any thread).
  void MessageReceived(const MessagePtr &message) override;
  void MessagesReturned(const QList<MessagePtr> &messages, const QString &identifier) override;
  void MessagesCleared() override;
  void RefreshAllMessages() override;

  // The item model (GUI thread).
  QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  MessagePtr messageAt(const QModelIndex &index) const;  // nullptr for a day row
  bool isDay(const QModelIndex &index) const;

  // Where page requests go (the chat collection unless a test set it).
  static void SetPageRequestHook(std::function<void(const QString &identifier, const QString &page)> hook);

signals:
  void pageNumberChanged(int page);
  void reloaded();

private:
  void ReloadData();
  void ClearOutlineView();
  void show(const QList<Day> &days);

  mutable QMutex returnedMutex_, searchMutex_, idMutex_, pageMutex_;
  QList<MessagePtr> returned_;
  QString search_;
  QString identifier_;
  int page_ = 1;
  QList<Day> days_;  // GUI thread
};
