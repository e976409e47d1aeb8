#include "telephony/WindowRequest.h"

#include <QPointer>

#include "platform/MainQueue.h"
#include "telephony/DialOutcome.h"
#include "telephony/OutcomeText.h"
#include "telephony/SessionStatus.h"

WindowRequest::WindowRequest(QObject *parent) : QObject(parent) {
  PendingRequests *registry = PendingRequests::shared();
  connect(registry, &PendingRequests::changed, this, &WindowRequest::registryChanged);
  connect(registry, &PendingRequests::callEnded, this, &WindowRequest::callEnded);
  connect(registry, &PendingRequests::finished, this, &WindowRequest::finished);
  connect(SessionStatus::shared(), &SessionStatus::changed, this, &WindowRequest::sessionChanged);
  wasLoggedIn_ = SessionStatus::shared()->loggedIn();
}

WindowRequest::~WindowRequest() = default;

bool WindowRequest::send(const Key &key, const Send &send) {
  clearLine();
  PendingRequests *registry = PendingRequests::shared();
  quint64 ticket = 0;
  if (!registry->begin(key, &ticket)) {
    // The one on its way may still be done: not twice.
    setLine(key, RequestOutcome::overdue(RequestReasons::NotConfirmed), true);
    return false;
  }
  ++inFlight_;
  QPointer<WindowRequest> self(this);
  send([self, key, ticket](const RequestOutcome &outcome) {
    MainQueue::post([self, key, ticket, outcome] {
      PendingRequests *pending = PendingRequests::shared();
      if (outcome.settled()) {
        pending->end(key, ticket);
        pending->tellFinished(key, outcome.ok());
      } else {
        pending->markOverdue(key, ticket);
      }
      if (self) self->answered(key, outcome);
    });
  });
  return true;
}

void WindowRequest::answered(const Key &key, const RequestOutcome &outcome) {
  if (!outcome.settled()) {
    setLine(key, outcome);
    emit overdue(key);
    return;
  }
  --inFlight_;
  if (outcome.ok()) {
    // Done: a line about this request (it may have been done) goes.
    if (line_.has && line_.key == key) clearLine();
  } else {
    setLine(key, outcome);
  }
  emit settled(key, outcome);
}

void WindowRequest::notSent(const Key &key, const RequestOutcome &outcome) { setLine(key, outcome); }

void WindowRequest::showOutcome(const Key &key, const RequestOutcome &outcome) {
  if (outcome.ok()) {
    if (line_.has && line_.key == key) clearLine();
    return;
  }
  setLine(key, outcome);
}

void WindowRequest::setLine(const Key &key, const RequestOutcome &outcome, bool waitsOnKey) {
  line_ = {true, key, outcome, waitsOnKey, downs_};
  emit lineChanged();
}

void WindowRequest::clearLine() {
  if (!line_.has) return;
  line_ = {};
  emit lineChanged();
}

QString WindowRequest::line(const QString &action) const {
  if (!line_.has) return {};
  // A number still on its way is named, so the user knows which one.
  if (line_.key.target == Key::Target::Dial)
    return line_.waitsOnKey ? DialOutcome::notSentAgain(line_.key.id.section(QLatin1Char('\n'), 1))
                            : DialOutcome::line(line_.outcome);
  return OutcomeText::notDone(action.isEmpty() ? line_.key.action : action, line_.outcome);
}

bool WindowRequest::sayIfOnItsWay(const Key &key) {
  if (!busy(key)) return false;
  setLine(key, RequestOutcome::overdue(RequestReasons::NotConfirmed), true);
  return true;
}

QString WindowRequest::onItsWay(const QString &action) {
  return OutcomeText::notDone(action, RequestOutcome::overdue(RequestReasons::NotConfirmed));
}

void WindowRequest::watch(const Key &key) {
  if (!watched_.contains(key)) watched_.append(key);
}

void WindowRequest::unwatch() { watched_.clear(); }

bool WindowRequest::busy() const {
  for (const Key &key : watched_)
    if (busy(key)) return true;
  return false;
}

void WindowRequest::registryChanged(const Key &key) {
  if (line_.has && line_.waitsOnKey && line_.key == key && !busy(key)) clearLine();
  if (watched_.contains(key)) emit busyChanged();
}

void WindowRequest::finished(const Key &key, bool done) {
  if (!done) return;
  // Done from wherever it was sent: a try refused meanwhile, or "the call is
  // gone" said of an entry for it, is not what happened.
  if (line_.has && line_.key == key && (line_.waitsOnKey || line_.outcome.kind() == SessionReason::Kind::NoTarget))
    clearLine();
  emit doneAnywhere(key);
}

void WindowRequest::callEnded(const QString &callKey) {
  // The call a line is about has ended: what was said of it goes with it.
  if (line_.has && line_.key.target == Key::Target::Call && line_.key.id == callKey &&
      line_.outcome.kind() != SessionReason::Kind::NoTarget)
    clearLine();
}

void WindowRequest::sessionChanged() {
  const bool loggedIn = SessionStatus::shared()->loggedIn();
  const bool returned = loggedIn && !wasLoggedIn_;
  if (!loggedIn && wasLoggedIn_) ++downs_;
  wasLoggedIn_ = loggedIn;
  if (!returned || !lineIsFailure() || keepThroughLogin_) return;
  // A call found gone while the session came back is news of this login.
  if (line_.outcome.kind() == SessionReason::Kind::NoTarget && line_.downs == downs_) return;
  // What failed before the login returned is history: the user may try again.
  clearLine();
}
