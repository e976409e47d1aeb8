#include "telephony/SessionStatus.h"

#include <QCoreApplication>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/RequestOutcome.h"
#include "ZEZeda/Session.h"
#include "telephony/OutcomeText.h"

namespace {
const QString kConnecting = QStringLiteral("Connecting to the telephony server");
SessionReason notConnected() { return SessionReason::fromText(RequestReasons::NotLoggedIn); }
SessionReason connecting() { return SessionReason::of(SessionReason::Kind::Other, kConnecting); }
}  // namespace

SessionStatus *SessionStatus::shared() {
  static SessionStatus *status = new SessionStatus();
  return status;
}

SessionStatus::SessionStatus() {
  if (QCoreApplication *app = QCoreApplication::instance()) moveToThread(app->thread());
  const std::shared_ptr<Session> session = Session::SharedSession();
  if (session->isLoggedIn()) {
    state_ = State::LoggedIn;
  } else {
    state_ = State::Down;
    why_ = session->LastFailureReason();
    if (why_.isEmpty()) why_ = notConnected();
  }
  BackgroundHandler::SharedHandler()->AddServerMonitorDelegate(this);
}

SessionStatus::~SessionStatus() { BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(this); }

QString SessionStatus::reason() const { return why_.isEmpty() ? QString() : OutcomeText::sentence(why_); }

void SessionStatus::ServerState(const QString &state) {
  // The failure is read now, on the session's thread, from the session that
  // reports it: it was noted before the state was told.
  const SessionReason failure = Session::SharedSession()->LastFailureReason();
  const bool loggedIn = state == ServerStates::LoginSucceed;
  const bool refused = state == ServerStates::LoginFailed;
  // Waiting to try again is down still: no attempt is under way.
  const bool failed = state == ServerStates::ConnectFailed || state == ServerStates::Disconnected ||
                      state == ServerStates::Reconnecting;
  const bool attempt = state == ServerStates::Connecting;
  QMetaObject::invokeMethod(this, [this, loggedIn, refused, failed, attempt, failure] {
    if (loggedIn) {
      attempt_ = 0;
      return apply(State::LoggedIn, {});
    }
    if (refused) return apply(State::Refused, failure.isEmpty() ? notConnected() : failure);
    if (failed) return apply(State::Down, failure.isEmpty() ? notConnected() : failure);
    if (attempt) ++attempt_;
    // Connecting again: the last failure stays the reason until it succeeds.
    apply(State::Connecting,
          state_ == State::LoggedIn || why_.isEmpty() || why_ == notConnected() ? connecting() : why_);
  }, Qt::QueuedConnection);
}

void SessionStatus::apply(State state, const SessionReason &why) {
  if (state == state_ && why == why_) return;
  state_ = state;
  why_ = why;
  emit changed();
}
