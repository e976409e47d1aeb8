#pragma once
// Inside of the session: the state read from any thread, the link that
// model objects send their requests through, and the worker that owns the
// socket on the session's thread.
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "ZEZeda/Collections.h"
#include "ZEZeda/Packet.h"
#include "ZEZeda/RequestOutcome.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SessionLink.h"

class QThread;
class SessionCore;
class SessionWakeWatcher;

// What the session has learnt from the server. Guarded by mutex; read by
// the getters of Session on any thread, written on the session's thread.
struct SessionState {
  mutable QMutex mutex;
  QString extension;  // the logged-in one (the configured one until then)
  QString userId;
  QString serverVersion;
  QString serverBaseVersion = QStringLiteral("0.0");
  // Until the server has named its features, all count as available:
  // menus are first built before the login and would otherwise lose items.
  bool featuresKnown = false;
  QStringList features;
  QVariantMap services;
  QStringList capabilities;
  // Both legs of a pending consult, each pointing at the other.
  QVariantMap consultCache;
  bool connected = false;
  bool loggedIn = false;
  bool started = false;
  // Why the last attempt failed or the connection dropped; "" once logged in.
  QString failure;
  // The same as a kind; failureWhy.text == failure.
  SessionReason failureWhy;
  // Set once the session is closed: it reports nothing more.
  std::atomic<bool> closed{false};
};

// The outcome callback of one request; runs at most once with a settled
// outcome, and before it at most once with Overdue (never after it). A slot
// dropped without an outcome (the session went away first) tells "not
// sent", so a caller always hears a final outcome exactly once. A failure
// nobody waits for is logged with the request's type: no request fails
// unseen. Overdue comes only from the router, on the session's thread, as
// every final outcome of a written request does.
class AnswerSlot {
public:
  AnswerSlot(OutcomeHandler fn, QString type) : fn_(std::move(fn)), type_(std::move(type)) {}
  ~AnswerSlot() { fire(RequestOutcome::notSent(SessionReason::Kind::SessionEnded), false); }
  AnswerSlot(const AnswerSlot &) = delete;
  AnswerSlot &operator=(const AnswerSlot &) = delete;
  void fire(const RequestOutcome &outcome, bool logUnheard = true);
  bool wantsAnswer() const { return bool(fn_); }
  const QString &type() const { return type_; }

private:
  OutcomeHandler fn_;
  const QString type_;
  std::atomic<bool> done_{false};
  std::atomic<bool> overdueHeard_{false};
};
using AnswerSlotPtr = std::shared_ptr<AnswerSlot>;

class SessionLinkImpl : public SessionLink {
public:
  explicit SessionLinkImpl(std::shared_ptr<SessionState> state);
  QString sendRequest(Packet request, std::function<void(const PacketPtr &)> onAnswer = {}) override;
  QString submitRequest(Packet request, OutcomeHandler onOutcome) override;
  QString localShortName() const override;

  void attach(SessionCore *core);
  // Why a request made now would not be sent; "" while logged in.
  QString whyNotLoggedIn() const;
  // The same as a kind: the last failure's kind, its text prefixed as
  // whyNotLoggedIn() gives it.
  SessionReason whyNotLoggedInReason() const;
  void detach();
  QString newRequestId();
  // Queues fn to the session's thread unless the session has ended.
  void post(std::function<void(SessionCore *)> fn);

private:
  mutable QMutex mutex_;
  SessionCore *core_ = nullptr;  // guarded by mutex_
  QString queue(Packet request, OutcomeHandler onOutcome);

  std::shared_ptr<SessionState> state_;
  std::atomic<quint64> nextId_{1};
  // Fixed at construction: requests are numbered from several threads.
  const quint32 prefix_;
};

struct Session::Private {
  std::shared_ptr<SessionState> state = std::make_shared<SessionState>();
  std::shared_ptr<SessionLinkImpl> link;
  std::unique_ptr<DeviceCollection> devices;
  std::unique_ptr<UserCollection> users;
  std::unique_ptr<ConnectionCollection> connections;
  std::unique_ptr<ContactCollection> contacts;
  std::unique_ptr<CallHistoryCollection> callHistory;
  std::unique_ptr<ChatCollection> chats;
  QThread *thread = nullptr;
  SessionCore *core = nullptr;  // lives on thread; deleted there when it finishes
  std::unique_ptr<SessionWakeWatcher> wakeWatcher;
  // Closes asked of the session thread and answered by it.
  std::mutex closeMutex;
  std::condition_variable closeAnswered;
  quint64 closesAsked = 0;
  quint64 closesDone = 0;

  Private();
  ~Private();  // stops the thread (must not run on it)
  // Closes the connection for good; returns once the session's thread has
  // done so (or after a bounded wait).
  void close();
  bool onOwnThread() const;
};
