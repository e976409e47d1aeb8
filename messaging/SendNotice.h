#pragma once
// The line under a chat or message window's transcript that says why what
// the user wrote was not sent: nothing could go while the session is down,
// or the server did not take it. It follows the session's state: while
// nothing can be sent it says so, and what it said for the session's sake
// goes once the session is back. A server's refusal stays until the next send.
#include <QObject>
#include <QStringList>
#include <functional>

#include "ZEZeda/RequestOutcome.h"

class QLabel;
class QTextEdit;

class SendNotice : public QObject {
  Q_OBJECT
public:
  // canSend: whether a send would reach a server now.
  SendNotice(QLabel *label, std::function<bool()> canSend, QObject *parent);

  QString text() const;
  void clear();
  // Nothing could be sent: the session's reason.
  void notSentNow();
  // The server did not take it (to names: only those, the others did).
  void failed(const RequestOutcome &outcome, const QStringList &names = {});
  // Its answer is late: it may have been sent, and is not offered again.
  void overdue();
  // What it said of a line that was not confirmed goes: the server took
  // it after all (its late answer, or its copy came).
  void confirmed();

  // What was not sent back at the start of the entry, before whatever was
  // typed since.
  static void PutBack(QTextEdit *entry, const QString &markup);

signals:
  // The session is logged in again.
  void sessionBack();

private:
  enum class Kind { None, SessionDown, NotSent, Refused, Overdue, Unconfirmed };
  void show(const QString &text, Kind kind);
  void sessionStatusChanged();

  QLabel *label_;
  std::function<bool()> canSend_;
  Kind kind_ = Kind::None;
};
