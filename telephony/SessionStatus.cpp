#include "telephony/SessionStatus.h"

#include <QCoreApplication>
#include <utility>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/RequestOutcome.h"
#include "ZEZeda/Session.h"
#include "telephony/OutcomeText.h"
#include "platform/MainQueue.h"

namespace {
const QString kConnecting = QStringLiteral("Connecting to the telephony server");
SessionReason notConnected() { return SessionReason::ofKind(SessionReason::Kind::NotLoggedIn); }
SessionReason connecting() { return SessionReason::of(SessionReason::Kind::Other, kConnecting); }
// A refused login is not tried again by itself (a server may lock an
// account that keeps failing): the user is told what does try it.
QString withRetryHint(QString reason) {
  if (!reason.endsWith(u'.')) reason += u'.';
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
    why_ = session->LastFailureReason();
    if (why_.isEmpty()) why_ = notConnected();
  }
  BackgroundHandler::SharedHandler()->AddServerMonitorDelegate(this);
}

SessionStatus::~SessionStatus() { BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(this); }

QString SessionStatus::reason() const {
  QString text;
  if (!note_.isEmpty())
    text = noteArg_.isNull() ? Translations::TranslatePhrase(note_)
                             : Translations::TranslatePhrase(note_).arg(noteArg_);
  else if (!why_.isEmpty())
    text = OutcomeText::sentence(why_);
  if (text.isEmpty()) return {};
  return state_ == State::Refused ? withRetryHint(text) : text;
}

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
  MainQueue::postTo(this, [this, loggedIn, refused, failed, attempt, failure] {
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
    if (refused) return apply(State::Refused, failure.isEmpty() ? notConnected() : failure);
    if (failed) return apply(State::Down, failure.isEmpty() ? notConnected() : failure);
    if (attempt) ++attempt_;
    // Connecting again: the last failure stays the reason until it succeeds.
    apply(State::Connecting, state_ == State::LoggedIn || why_.isEmpty() || why_ == notConnected() ||
                                     !note_.isEmpty() || wasNotStarted
                                 ? connecting()
                                 : why_);
  });
}

void SessionStatus::waitForKeyring() {
  awaitingKeyring_ = true;
  apply(State::WaitingForKeyring, {}, QStringLiteral("Waiting for the keyring to be unlocked"));
}

void SessionStatus::keyringRefused(const QString &why) {
  awaitingKeyring_ = true;
  apply(State::Refused, {}, QStringLiteral("The keyring did not give the login password: %1."), why);
}

void SessionStatus::keyringAnswered() { awaitingKeyring_ = false; }

void SessionStatus::notStarted(const QString &reason) {
  notStarted_ = true;
  if (reason.isEmpty()) return apply(State::Down, notConnected());
  apply(State::Down, {}, reason);
}

void SessionStatus::apply(State state, const SessionReason &why, const QString &note, const QString &noteArg) {
  if (state == state_ && why == why_ && note == note_ && noteArg == noteArg_) return;
  state_ = state;
  why_ = why;
  note_ = note;
  noteArg_ = noteArg;
  emit changed();
}
