#pragma once
// The chat thread list (servers of base version 3.0 and later): the latest
// threads by day, fifty to a page; a double click or a row's reply button
// opens the thread's window. A switch of language retitles the window and
// its rows.
#include "ZEZeda/Delegates.h"
#include "messaging/ChatListCells.h"
#include "widgets/WindowController.h"
#include "widgets/core/LocalDateWatch.h"

class ChatRowHover;

namespace Ui {
class ChatThreads;
}

class ChatThreads : public WindowController, public ChatDelegate, public LanguageDelegate {
  Q_OBJECT
public:
  explicit ChatThreads(QWidget *parent = nullptr);
  ~ChatThreads() override;
  void awakeFromNib() override;
  void LanguageUpdate() override;

  // Chat callbacks (any thread).
  void AlertReceived(const QString &threadId) override;
  void ChatReceived(const QString &threadId) override;

  void listChatThreads();
  void PageNext();
  void PagePrev();
  void controlTextDidChange();
  void openRow(int row);
  void disclose(int row);

  ChatListModel *model() { return &model_; }
  // The local date the day headers are titled against.
  LocalDateWatch *dateWatch() { return &dates_; }
  Ui::ChatThreads *form() const { return ui_; }
  const ChatRowHover *hover() const { return hover_; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void buildRows(const QList<ChatPtr> &sorted);
  // The page arrows point the way the pages turn: mirrored right to left.
  void setPageArrows();
  Ui::ChatThreads *ui_;
  ChatListModel model_;
  LocalDateWatch dates_;
  ChatRowHover *hover_ = nullptr;
  // The threads the rows were last built from, newest first.
  QList<ChatPtr> shown_;
  bool loggedIn_ = false;
};
