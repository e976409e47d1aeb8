#pragma once
// One message thread of a server older than base version 3.0: the
// destinations at the top (confirmed one by one), the transcript, and the
// entry with bold, italic and underline. Return sends the entry's markup
// to every destination and adds an echo to the transcript.
#include <QMutex>
#include <QSet>
#include <QHash>
#include <QTextCursor>
#include <QTextEdit>

#include "ZEZeda/Delegates.h"
#include "ZEZeda/RequestOutcome.h"
#include "messaging/MessagingDestinations.h"
#include "messaging/SendNotice.h"
#include "widgets/WindowController.h"

namespace Ui {
class MessageWindow;
}

// The one-line destinations field; it shows styled text and reports Return
// and the end of editing.
class DestinationField : public QTextEdit {
  Q_OBJECT
public:
  explicit DestinationField(QWidget *parent = nullptr);
  QString text() const { return toPlainText(); }
  QSize sizeHint() const override;
signals:
  void editingFinished();

protected:
  void keyPressEvent(QKeyEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void insertFromMimeData(const QMimeData *source) override;

private:
  QString lastFinished_;
};

class MessageWindow : public WindowController, public LanguageDelegate {
  Q_OBJECT
public:
  // threadId empty: a new thread with a new lower-case id (nothing is
  // requested); else RequestThreadContents asks for the thread's contents.
  MessageWindow(const QString &threadId, const QString &shortName, QWidget *parent = nullptr);
  // Once, for a window made with a thread id; its owner calls it after
  // registering the window, so the answer, however fast, finds it.
  void RequestThreadContents();
  ~MessageWindow() override;
  void awakeFromNib() override;
  void LanguageUpdate() override;
  QString helpTopic() const override { return QStringLiteral("1087"); }

  QString MessagingThreadId() const { return threadId_; }
  QString GetPreviousThreadIdentifier() const;
  QString StartDestination() const { return startDestination_; }

  // Any thread.
  void ThreadMessagesReturned(const QList<MessagePtr> &messages);
  void DestinationConfirmed(bool ok, const QString &identifier);
  // GUI thread.
  void UpdateWithMessage(const MessagePtr &message);
  void TextEntered();
  // A reply typed elsewhere (a notification), sent to one name and shown
  // here as the user's own.
  void SendReply(const QString &to, const QString &markup);
  // Text typed elsewhere that could not be sent, left in the entry.
  void AppendToEntry(const QString &text);
  void DestinationTextChanged();
  void ReDrawDestinationsOnMainThread();
  bool GetDestinationConfirmedForName(const QString &name) const {
    return destinations_.GetDestinationConfirmedForName(name);
  }
  void setStyleToggles(bool bold, bool italic, bool underline);

  // The header line of a transcript entry: "<date> - <time> - <sender>  ".
  static QString HeaderText(const MessagePtr &message, const QString &me, const QString &localLogin);
  static QString LocalLoginName();
  // Written by the local user: as the session knows the user (short name,
  // or display name), by the login name, or the window's own "Me".
  static bool IsLocalAuthor(const MessagePtr &message, const QString &localLogin);
  // Whom a reply in the thread goes to: the latest colleague who wrote, or
  // whom the local user last wrote to.
  static QString ReplyDestination(const QList<MessagePtr> &messages, const QString &localLogin);

  Ui::MessageWindow *form() const { return ui_; }
  // Where sends go (the chat collection unless a test set it).
  static void SetSendHook(std::function<void(const QString &to, const QString &markup, const QString &thread)> hook);
  // One message to one name, through that hook; done hears whether the
  // server took it (a hook takes every message).
  static void Send(const QString &to, const QString &markup, const QString &thread, OutcomeHandler done = {});
  // Whether Send reaches a server now (a logged-in session, or the hook).
  static bool CanSend();
  static void SetConfirmHook(std::function<void(const QString &name, const QString &id)> hook);
  // What the window says about sending ("" when nothing): why a message was
  // not sent, or that nothing can be sent while the session is down.
  QString sendNotice() const;
  // A message sent to the thread from elsewhere (a reply typed into a
  // notification) is told as the window's own: not confirmed while its
  // answer is late, back in the entry with the reason once it failed,
  // nothing once done. key tells its outcomes from those of other messages.
  void OutsideLineAnswered(const QString &key, const QString &markup, const RequestOutcome &outcome);
  // Such a message could not be sent at all: the window says why.
  void OutsideLineNotSent();

protected:
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  bool checkAndRecord(const QString &id);
  // The messages' headers in the language and every line at the language's
  // leading edge (after a switch).
  void rewriteHeaders();
  void AddMessageToTextField(const MessagePtr &message, bool toBeginning);
  void styleSelected();
  // Adds the echo; returns where it stands in the transcript.
  std::pair<QTextCursor, QTextCursor> addEcho(const QString &markup, int copies, const QString &body);
  // Sends to each name and shows one echo; a message that no name took
  // leaves the transcript and comes back into the entry.
  void sendTo(const QStringList &names, const QString &markup, const QString &body);
  void sendAnswered(int echo, const QString &name, const RequestOutcome &outcome);

  Ui::MessageWindow *ui_;
  QString threadId_;
  QString startDestination_;
  QString To_, ChatStr_, Me_;
  QString lastMsgId_;
  mutable QMutex idsMutex_;
  QSet<QString> messageIds_;
  QString previousIdentifier_;  // guarded by idsMutex_
  DestinationSet destinations_;
  // Markup sent from here, with the number of server copies still to come.
  QList<std::pair<QString, int>> pendingEchoes_;
  // Echoes whose sends are still to be answered, by a number of their own.
  struct SentEcho {
    QTextCursor start, end;
    QString markup;
    int waiting = 0;
    int sent = 0;
    QStringList failed;
    RequestOutcome lastFailure;
    bool wasOverdue = false;  // an answer was late: the window said so
  };
  QHash<int, SentEcho> sentEchoes_;
  int nextEcho_ = 0;
  // Messages sent from elsewhere whose answer is late.
  QSet<QString> overdueOutsideLines_;
  SendNotice *notice_ = nullptr;
  bool boldSelected_ = false, italicSelected_ = false, underlineSelected_ = false;
  bool setUp_ = false;
  bool askForContents_ = false;
};
