#pragma once
// Which requests are on their way: sent, and no final answer yet. A request
// is known by its target and its action, not by the window that sent it, so
// that every window offering that action for that target turns it off, and
// a second try from any of them sends nothing while the first may still be
// carried out.
//
// GUI thread. begin() takes the key, the request's final outcome ends it
// (end()); an Overdue outcome only marks it late (markOverdue()). A call
// that ends ends its keys; a session that is no longer logged in ends every
// key (the requests of that session are answered as lost by the session).
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

#include "ZEZeda/Model.h"
#include "ZEZeda/RequestOutcome.h"

class PendingRequests : public QObject {
  Q_OBJECT
public:
  struct Key {
    enum class Target {
      Call,         // id: the call's key (callKey())
      LocalDevice,  // forward all, do not disturb, availability, absence text; id ""
      Thread,       // id: the chat thread's id
      Dial,         // id: the place dialled from, "\n", the number as dialled (digits and +)
    };
    Target target = Target::Call;
    QString id;
    QString action;  // the action's phrase key ("Hold", "Transfer", "Make Call")

    static Key call(const QString &callKey, const QString &action) { return {Target::Call, callKey, action}; }
    static Key call(const ConnectionPtr &connection, const QString &action) { return call(callKey(connection), action); }
    static Key localDevice(const QString &action) { return {Target::LocalDevice, {}, action}; }
    static Key thread(const QString &threadId, const QString &action) { return {Target::Thread, threadId, action}; }
    // The same number written with spaces, brackets or dashes is the same dial.
    static Key dial(const QString &place, const QString &number);

    bool isValid() const { return !action.isEmpty() && (target == Target::LocalDevice || !id.isEmpty()); }
    bool operator==(const Key &) const = default;
  };

  // A call as windows hold it: its UniqueID, its ID when the server gives
  // none (the ID of a leg may repeat after the server restarts).
  static QString callKey(const ConnectionPtr &connection);

  // Made on first use on the GUI thread; lives until the process ends.
  static PendingRequests *shared();

  // Takes key for a request about to be sent: false, and nothing marked,
  // when that target and action is on its way already. *ticket (when
  // given) names this take for end(), so that a late end of an earlier
  // take cannot end a later one.
  bool begin(const Key &key, quint64 *ticket = nullptr);
  // The final answer came: the key is free again. With a ticket, only the
  // take it names is ended.
  void end(const Key &key, quint64 ticket = 0);
  // The answer is late: the request may have been carried out.
  void markOverdue(const Key &key, quint64 ticket = 0);
  // A place without a window of its own sends under key: false, and nothing
  // sent, while key is on its way. tell hears each outcome, on the thread
  // it comes on; the key is marked overdue or ended on the GUI thread first.
  bool sendUnder(const Key &key, const std::function<void(OutcomeHandler)> &send, OutcomeHandler tell);

  bool isPending(const Key &key) const { return entries_.contains(key); }
  bool isOverdue(const Key &key) const;
  // Keys of one call, or every key, end (the call ended, the session went).
  void endCall(const QString &callKey);  // and tells callEnded
  // Tells finished: the sender's final answer came.
  void tellFinished(const Key &key, bool done) { emit finished(key, done); }
  void endAll();

signals:
  // key began, became overdue or ended: windows offering its action for
  // its target look again.
  void changed(const PendingRequests::Key &key);
  // The session reported the call ended (its keys have ended before).
  void callEnded(const QString &callKey);
  // A request of key had its final answer, done or not (also when its key
  // had ended before, with its call): another window that offered the same
  // action for the same target knows whether it was done.
  void finished(const PendingRequests::Key &key, bool done);

private:
  PendingRequests();
  ~PendingRequests() override;
  struct Entry {
    quint64 ticket = 0;
    bool overdue = false;
  };
  class CallWatch;
  void sessionChanged();

  QHash<Key, Entry> entries_;
  quint64 nextTicket_ = 0;
  CallWatch *callWatch_ = nullptr;
};

size_t qHash(const PendingRequests::Key &key, size_t seed = 0) noexcept;
