/*
 * Holds one entry per key on its way and frees it from three sides: the request's final outcome,
 * the end of its call, or the loss of the login. The hash has no lock; CallWatch and the outcome
 * handler of sendUnder() move their work to the GUI thread before touching it. After a change to
 * the hash, changed() tells the windows to look again.
 */
#include "telephony/PendingRequests.h"

#include <QCoreApplication>
#include <QPointer>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Delegates.h"
#include "platform/MainQueue.h"
#include "telephony/SessionStatus.h"
#include "platform/MainQueue.h"

// Hears the session's call reports on its thread and brings the ends of
// calls to the registry's.
class PendingRequests::CallWatch : public ConnectionsMonitorDelegate {
public:
  explicit CallWatch(PendingRequests *owner) : owner_(owner) {}
  void ConnectionChanged(const ConnectionPtr &connection) override {
    if (!connection) return;
    // The key is built on the reporting thread, so only a string crosses over and the connection
    // is not read later.
    const QString key = callKey(connection);
    const bool ended = connection->Event() == ConnectionEventEnded;
    if (!ended || key.isEmpty()) return;
    QPointer<PendingRequests> owner = owner_;
    MainQueue::postTo(owner_, [owner, key] {
      if (owner) owner->endCall(key);
    });
  }

private:
  PendingRequests *owner_;
};

size_t qHash(const PendingRequests::Key &key, size_t seed) noexcept {
  return qHashMulti(seed, int(key.target), key.id, key.action);
}

PendingRequests::Key PendingRequests::Key::dial(const QString &place, const QString &number) {
  QString digits;
  // "+49 (30) 12-34" becomes "+49301234". The place stays in front, so the same number dialled
  // from two places makes two keys.
  for (QChar c : number)
    if (c.isLetterOrNumber() || c == u'+' || c == u'*' || c == u'#') digits += c;
  return {Target::Dial, place + QLatin1Char('\n') + digits, QStringLiteral("Make Call")};
}

QString PendingRequests::callKey(const ConnectionPtr &c) {
  if (!c) return {};
  return c->UniqueID().isEmpty() ? c->ID() : c->UniqueID();
}

PendingRequests *PendingRequests::shared() {
  static PendingRequests *registry = new PendingRequests();
  return registry;
}

PendingRequests::PendingRequests() : callWatch_(new CallWatch(this)) {
  // The first use may come from another thread; the move makes queued calls and slots run on the
  // application's thread.
  if (QCoreApplication *app = QCoreApplication::instance()) moveToThread(app->thread());
  BackgroundHandler::SharedHandler()->AddConnectionsMonitorDelegate(callWatch_);
  connect(SessionStatus::shared(), &SessionStatus::changed, this, &PendingRequests::sessionChanged);
}

PendingRequests::~PendingRequests() {
  BackgroundHandler::SharedHandler()->RemoveConnectionsMonitorDelegate(callWatch_);
  delete callWatch_;
}

bool PendingRequests::begin(const Key &key, quint64 *ticket) {
  if (!key.isValid() || entries_.contains(key)) return false;
  // Counting starts at 1, because ticket 0 means "whichever take holds the key" in end() and
  // markOverdue().
  const quint64 taken = ++nextTicket_;
  entries_.insert(key, {taken, false});
  if (ticket) *ticket = taken;
  emit changed(key);
  return true;
}

void PendingRequests::end(const Key &key, quint64 ticket) {
  const auto it = entries_.constFind(key);
  // If take 5 ended with its call and the key was taken again as 6, a late end with ticket 5
  // changes nothing.
  if (it == entries_.cend() || (ticket && it->ticket != ticket)) return;
  entries_.erase(it);
  emit changed(key);
}

void PendingRequests::markOverdue(const Key &key, quint64 ticket) {
  const auto it = entries_.find(key);
  if (it == entries_.end() || (ticket && it->ticket != ticket) || it->overdue) return;
  it->overdue = true;
  emit changed(key);
}

bool PendingRequests::sendUnder(const Key &key, const std::function<void(OutcomeHandler)> &send, OutcomeHandler tell) {
  quint64 ticket = 0;
  if (!begin(key, &ticket)) return false;
  send([key, ticket, tell = std::move(tell)](const RequestOutcome &outcome) {
    MainQueue::run([key, ticket, settled = outcome.settled()] {
      if (settled)
        PendingRequests::shared()->end(key, ticket);
      else
        PendingRequests::shared()->markOverdue(key, ticket);
    });
    // tell hears the outcome even if the key was freed earlier by its call or the session.
    if (tell) tell(outcome);
  });
  return true;
}

bool PendingRequests::isOverdue(const Key &key) const {
  const auto it = entries_.constFind(key);
  return it != entries_.cend() && it->overdue;
}

void PendingRequests::endCall(const QString &callKey) {
  if (callKey.isEmpty()) return;
  // The keys are collected first: removing entries, or a slot of changed() calling begin(), would
  // upset the running iteration.
  QList<Key> ended;
  for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
    if (it.key().target == Key::Target::Call && it.key().id == callKey) ended.append(it.key());
  for (const Key &key : ended) {
    entries_.remove(key);
    emit changed(key);
  }
  emit callEnded(callKey);
}

void PendingRequests::endAll() {
  const QList<Key> ended = entries_.keys();
  // Cleared before the signals, so a slot that asks isPending() finds none of the old keys.
  entries_.clear();
  for (const Key &key : ended) emit changed(key);
}

void PendingRequests::sessionChanged() {
  // A session that went took its requests with it: none of them can be
  // answered any more, so nothing is held off for them.
  if (!SessionStatus::shared()->loggedIn()) endAll();
}
