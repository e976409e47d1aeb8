#pragma once
// One window's requests and the line it shows about them, so that every
// window that sends keeps the same rule:
//  - send() takes the request's key in PendingRequests first; while that
//    target and action is on its way (from this window or another) nothing
//    is sent and the line says so;
//  - the line reads "<action> not confirmed: it may have been done" while
//    the answer is late, "<action> not done: <reason>" after a failure, and
//    nothing once done; it is said anew in the current language on each
//    line(), so a language switch never strands it;
//  - a line is bound to what it is about: it goes when that call ends,
//    when the login returns after it (unless keepThroughLogin; a call found
//    gone while the session came back is said until the next), when the
//    request it waits on ends, or when the user acts again (a line that
//    says the call is gone stays when it goes: the window clears it when
//    it shows another call);
//  - settled() is emitted exactly once per request sent, with its final
//    outcome; an Overdue outcome is never a settled one.
// A window's controls look at busy() (or PendingRequests::isPending) and
// redraw on busyChanged().
//
// GUI thread. The request's final answer ends its key even after the window
// has gone, so other windows are not kept off for ever.
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "ZEZeda/RequestOutcome.h"
#include "telephony/PendingRequests.h"

class WindowRequest : public QObject {
  Q_OBJECT
public:
  using Key = PendingRequests::Key;
  // send hands the session's request its handler.
  using Send = std::function<void(OutcomeHandler)>;

  explicit WindowRequest(QObject *parent = nullptr);
  ~WindowRequest() override;

  // Sends unless key is on its way already; false then (nothing sent, the
  // line says it may have been done). Acting again clears the line first.
  bool send(const Key &key, const Send &send);
  // A request that could not go (no session, no call): the line says
  // "<action> not done: <reason>", bound to key's target.
  void notSent(const Key &key, const RequestOutcome &outcome);
  // Shows the line for an outcome of key as send() would.
  void showOutcome(const Key &key, const RequestOutcome &outcome);
  // When key is on its way (from this window or another) the line says so,
  // and true: for a place that would open an entry rather than send.
  bool sayIfOnItsWay(const Key &key);
  void clearLine();

  // The line in the current language; "" for none. action (a phrase key)
  // names the action where the window words it otherwise than the key.
  QString line(const QString &action = {}) const;
  bool hasLine() const { return line_.has; }
  // What the line is about.
  const Key &lineKey() const { return line_.key; }
  bool lineIsFailure() const { return line_.has && line_.outcome.settled() && !line_.outcome.ok(); }

  // A line that stays when the login returns ("did not confirm the save":
  // the user decides what to do about it).
  void setKeepThroughLogin(bool keep) { keepThroughLogin_ = keep; }

  // The keys this window offers: busyChanged() when one of them begins or
  // ends anywhere.
  void watch(const Key &key);
  void unwatch();
  // One of the watched keys (or key) is on its way.
  bool busy() const;
  static bool busy(const Key &key) { return PendingRequests::shared()->isPending(key); }
  // What a control of key says on hover while its request is on its way.
  static QString onItsWay(const QString &action);
  // Requests of this window sent and not yet settled.
  int inFlight() const { return inFlight_; }

signals:
  // line() changed.
  void lineChanged();
  // A request of this window is late (it may have been done).
  void overdue(const PendingRequests::Key &key);
  // A request of this window has its final answer: once per send().
  void settled(const PendingRequests::Key &key, const RequestOutcome &outcome);
  // A watched key began or ended.
  void busyChanged();
  // A request of key was done, from this window or another: an entry
  // offering the same action for the same target has nothing left to do.
  void doneAnywhere(const PendingRequests::Key &key);

private:
  struct Line {
    bool has = false;
    Key key;
    RequestOutcome outcome;
    bool waitsOnKey = false;  // a second try refused: goes when the key ends
    int downs = 0;            // downs_ when it was set
  };
  void setLine(const Key &key, const RequestOutcome &outcome, bool waitsOnKey = false);
  void answered(const Key &key, const RequestOutcome &outcome);
  void registryChanged(const Key &key);
  void callEnded(const QString &callKey);
  void finished(const Key &key, bool done);
  void sessionChanged();

  Line line_;
  QList<Key> watched_;
  bool keepThroughLogin_ = false;
  bool wasLoggedIn_ = false;
  int downs_ = 0;  // times the session went down while this lived
  int inFlight_ = 0;
};
