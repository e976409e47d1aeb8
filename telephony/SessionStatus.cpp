#include "telephony/SessionStatus.h"

#include <QCoreApplication>
#include <utility>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"

namespace {
QString notConnected() { return Translations::TranslatePhrase(QStringLiteral("Not connected to the telephony server")); }
QString connecting() { return Translations::TranslatePhrase(QStringLiteral("Connecting to the telephony server")); }
// A refused login is not tried again by itself (a server may lock an
// account that keeps failing): the user is told what does try it.
QString withRetryHint(const QString &reason) {
  return reason + u' ' +
         Translations::TranslatePhrase(QStringLiteral("The login is tried again after a Save in the preferences."));
}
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
    reason_ = session->LastFailure();
    if (reason_.isEmpty()) reason_ = notConnected();
  }
  BackgroundHandler::SharedHandler()->AddServerMonitorDelegate(this);
}

SessionStatus::~SessionStatus() { BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(this); }

void SessionStatus::ServerState(const QString &state) {
  // The failure is read now, on the session's thread, from the session that
  // reports it: it was noted before the state was told.
  const QString failure = Session::SharedSession()->LastFailure();
  const bool loggedIn = state == ServerStates::LoginSucceed;
  const bool refused = state == ServerStates::LoginFailed;
  // Waiting to try again is down still: no attempt is under way.
  const bool failed = state == ServerStates::ConnectFailed || state == ServerStates::Disconnected ||
                      state == ServerStates::Reconnecting;
  const bool attempt = state == ServerStates::Connecting;
  QMetaObject::invokeMethod(this, [this, loggedIn, refused, failed, attempt, failure] {
    // A state of a session ended before the keyring wait began.
    if (awaitingKeyring_) return;
    // The end of a session stopped before the settings were found
    // incomplete says nothing new; a session that runs again replaces what
    // the settings lacked.
    if (notStarted_ && !loggedIn && !attempt) return;
    const bool wasNotStarted = std::exchange(notStarted_, false);
    if (loggedIn) {
      attempt_ = 0;
      return apply(State::LoggedIn, {});
    }
    if (refused) return apply(State::Refused, withRetryHint(failure.isEmpty() ? notConnected() : failure));
    if (failed) return apply(State::Down, failure.isEmpty() ? notConnected() : failure);
    if (attempt) ++attempt_;
    // Connecting again: the last failure stays the reason until it succeeds.
    apply(State::Connecting,
          state_ == State::LoggedIn || reason_.isEmpty() || reason_ == notConnected() || wasNotStarted ? connecting()
                                                                                                       : reason_);
  }, Qt::QueuedConnection);
}

void SessionStatus::waitForKeyring() {
  awaitingKeyring_ = true;
  apply(State::WaitingForKeyring, Translations::TranslatePhrase(QStringLiteral("Waiting for the keyring to be unlocked")));
}

void SessionStatus::keyringRefused(const QString &why) {
  awaitingKeyring_ = true;
  apply(State::Refused,
        withRetryHint(Translations::TranslatePhrase(QStringLiteral("The keyring did not give the login password: %1."))
                          .arg(why)));
}

void SessionStatus::keyringAnswered() { awaitingKeyring_ = false; }

void SessionStatus::notStarted(const QString &reason) {
  notStarted_ = true;
  apply(State::Down, reason.isEmpty() ? notConnected() : reason);
}

void SessionStatus::apply(State state, const QString &reason) {
  if (state == state_ && reason == reason_) return;
  state_ = state;
  reason_ = reason;
  emit changed();
}
