/*
 * Forwards the shell's telephony requests to ZEZeda's Session through a replaceable object.
 * shared() returns the one installed in g_session, or else a default made at first use. The shared
 * Session is looked up anew at each call, because resetAndStart() replaces it and a kept pointer
 * would go on addressing the old one.
 */
#include "app/TelephonySession.h"

#include <atomic>

#include "ZEZeda/Session.h"
#include "telephony/RequestFailure.h"
#include "telephony/SessionStatus.h"

namespace {
std::atomic<TelephonySession *> g_session{nullptr};
}

TelephonySession &TelephonySession::shared() {
  if (TelephonySession *s = g_session.load()) return *s;
  static TelephonySession zezeda;
  return zezeda;
}

// The pointer is not owned: the caller keeps the object alive while it is installed, and passes
// nullptr before destroying it.
void TelephonySession::setShared(TelephonySession *session) { g_session.store(session); }

QString TelephonySession::requestExtension() { return Session::requestExtension(); }

void TelephonySession::resetAndStart(const SessionStartArguments &a) {
  // The local shared_ptr keeps the new session alive until the start call returns, even if another
  // reset replaces it meanwhile.
  const std::shared_ptr<Session> session = Session::ResetSharedSession();
  session->StartSessionWithServer(a.server, a.userName, a.password, a.extension, a.tls, a.loginMode, 0, {}, {});
}

DevicePtr TelephonySession::localDevice() { return Session::SharedSession()->localDevice(); }

void TelephonySession::dialFromLocalDevice(const QString &number, OutcomeHandler done) {
  // The device is held in a local for the length of the call. Without one, a caller that passed no
  // handler hears nothing.
  if (DevicePtr device = localDevice())
    device->MakeCall(number, std::move(done));
  else if (done)
    RequestOutcome::notSentLater(std::move(done), RequestFailure::WhyNoLocalDevice());
}

void TelephonySession::makeCall(const QString &number, OutcomeHandler done) {
  Session::SharedSession()->MakeCall(number, std::move(done));
}

bool TelephonySession::isMenuAvailable(const QString &feature) {
  return Session::SharedSession()->isMenuAvailable(feature);
}

QString TelephonySession::serverBaseVersion() { return Session::ServerBaseVersion(); }

QString TelephonySession::appBaseVersion() { return Session::AppBaseVersion(); }

void TelephonySession::closeSocket() { Session::SharedSession()->CloseSocket(); }

void TelephonySession::availabilityItemClick(const QString &availabilityName, OutcomeHandler done) {
  Session::SharedSession()->AvailabilityItemClick(availabilityName, std::move(done));
}

QString TelephonySession::notLoggedInReason() {
  const SessionStatus *status = SessionStatus::shared();
  return status->loggedIn() ? QString() : status->reason();
}
