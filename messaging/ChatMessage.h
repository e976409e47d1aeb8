#pragma once
// The window of one chat thread (servers of base version 3.0 and later):
// title, creator, thread image, the messages as bubbles, the participants
// and the entry. The chat window handler makes one per thread and keeps it.
#include <QMutex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include "ZEZeda/Delegates.h"
#include "ZEZeda/RequestOutcome.h"
#include "messaging/ChatBubbleList.h"
#include "messaging/SendNotice.h"
#include "widgets/WindowController.h"

namespace Ui {
class ChatMessage;
}

class ChatMessage : public WindowController, public ChatDelegate {
  Q_OBJECT
public:
  explicit ChatMessage(const QString &threadId, QWidget *parent = nullptr);
  ~ChatMessage() override;
  void awakeFromNib() override;
  QString ThreadId() const { return threadId_; }

  // Chat callbacks (any thread).
  void ChatReceived(const QString &threadId) override;
  void AlertReceived(const QString &threadId) override;

  // Rebuilds the bubbles on the GUI thread; returns at once.
  void reloadChats();
  void reloadParticipants();
  int participantCount() const;
  bool isPrivateChat() const { return privateChat_; }
  QString lastTitle() const { return lastTitle_; }

  // Actions.
  void sendButton();
  void titleUpdated();
  void participantsButton();
  void messagesButton();

  // For tests and the benchmark.
  ChatBubbleList *bubbles() { return &bubbles_; }
  ChatListModel *participantsModel() { return &participantsModel_; }
  Ui::ChatMessage *form() const { return ui_; }
  // Where the thread's items come from (the chat collection unless set).
  static void SetThreadSource(std::function<QVariantMap(const QString &)> source);
  static QVariantMap ThreadEntity(const QString &threadId);
  // Where sends go (the chat collection unless a test set it).
  static void SetSendHook(std::function<void(const QString &markup, const QString &threadId)> hook);
  // Sends to a thread as this window's Send does, without a window; done
  // hears whether the server took it (a hook takes every line).
  static void SendToThread(const QString &markup, const QString &threadId, OutcomeHandler done = {});
  // Whether a send would reach a server (or the test's hook).
  static bool CanSend();
  // Adds text (plain) to the end of what is being typed.
  void AppendToEntry(const QString &text);
  // What the window says about sending ("" when nothing): why a line was
  // not sent, or that nothing can be sent while the session is down.
  QString sendNotice() const;
  // A line sent to the thread from elsewhere (a reply typed into a
  // notification) is told as the window's own: not confirmed while its
  // answer is late, back in the entry with the reason once it failed,
  // nothing once done. key tells its outcomes from those of other lines.
  void OutsideLineAnswered(const QString &key, const QString &markup, const RequestOutcome &outcome);
  // Such a line could not be sent at all: the window says why.
  void OutsideLineNotSent();

protected:
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void readThread();
  void applyChatKey();
  void rebuild();
  void updateParticipantsLabel(int users);
  // Takes the participants the thread lists; false when it lists none.
  bool readParticipants();
  void postParticipantsLabel();
  // A line the server did not take: its echo goes, its text comes back
  // into the entry, and the window says why.
  void sendAnswered(const QString &echoId, const QString &markup, const RequestOutcome &outcome);
  void sendFailed(const QString &echoId, const QString &markup, const RequestOutcome &outcome);
  // How many copies of the markup from the local user the server has sent.
  int ownCopies(const QString &markup) const;
  void checkUnconfirmedCopy();

  Ui::ChatMessage *ui_;
  const QString threadId_;
  ChatPtr chatKey_;
  ChatPtr lastAlert_;
  bool privateChat_ = true;
  QString lastTitle_;
  mutable QMutex mutex_;  // participants_
  UserPtr admin_;
  QList<UserPtr> users_;
  ChatBubbleList bubbles_;
  ChatListModel participantsModel_;
  bool setUp_ = false;
  // A new title sent and not answered yet.
  bool titleOnItsWay_ = false;
  bool rebuildQueued_ = false;
  QPersistentModelIndex anchor_;  // the row at the top while older rows go in
  bool atBottom_ = false;
  SendNotice *notice_ = nullptr;
  // Echoes whose answer is late.
  QSet<QString> overdueEchoes_;
  // The line put back after its connection went unanswered, and how many
  // copies of it the server had sent by then.
  struct Unconfirmed {
    QString markup;
    int copies = 0;
  } unconfirmed_;
};
