#include "telephony/SessionStatus.h"

#include <QCoreApplication>

#include "Translations/Translations.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"

namespace {
QString notConnected() { return Translations::TranslatePhrase(QStringLiteral("Not connected to the telephony server")); }
QString connecting() { return Translations::TranslatePhrase(QStringLiteral("Connecting to the telephony server")); }
}  // namespace

SessionStatus *SessionStatus::shared() {
  static SessionStatus *status = new SessionStatus();
  return status;
}

SessionStatus::SessionStatus() {
  if (QCoreApplication *app = QCoreApplication::instance()) moveToThread(app->thread());
  const std::shared_ptr<Session> session = Session::SharedSession();
  loggedIn_ = session->isLoggedIn();
  if (!loggedIn_) {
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
  const bool failed = state == ServerStates::LoginFailed || state == ServerStates::ConnectFailed ||
                      state == ServerStates::Disconnected;
  QMetaObject::invokeMethod(this, [this, loggedIn, failed, failure] {
    if (loggedIn) return apply(true, {});
    if (failed) return apply(false, failure.isEmpty() ? notConnected() : failure);
    // Connecting again: the last failure stays the reason until it succeeds.
    apply(false, loggedIn_ || reason_.isEmpty() || reason_ == notConnected() ? connecting() : reason_);
  }, Qt::QueuedConnection);
}

void SessionStatus::apply(bool loggedIn, const QString &reason) {
  if (loggedIn == loggedIn_ && reason == reason_) return;
  loggedIn_ = loggedIn;
  reason_ = reason;
  emit changed();
}
