#pragma once
// What the application shell asks of the telephony session. The default
// goes to ZEZeda's shared Session; tests install their own.
#include <QString>

#include "ZEZeda/Model.h"
#include "ZEZeda/RequestOutcome.h"

struct SessionStartArguments {
  QString server;
  QString userName;
  QString password;
  QString extension;
  bool tls = false;
  int loginMode = 1;
};

class TelephonySession {
public:
  virtual ~TelephonySession() = default;

  // Session::requestExtension ("" = no answer).
  virtual QString requestExtension();
  // ResetSharedSession, then StartSessionWithServer on the new session.
  virtual void resetAndStart(const SessionStartArguments &arguments);
  virtual DevicePtr localDevice();
  // MakeCall of the local device; without one, done hears NotSent with
  // the reason.
  virtual void dialFromLocalDevice(const QString &number, OutcomeHandler done = {});
  // MakeCall of the session.
  virtual void makeCall(const QString &number, OutcomeHandler done = {});
  virtual bool isMenuAvailable(const QString &feature);
  virtual QString serverBaseVersion();
  virtual QString appBaseVersion();
  virtual void closeSocket();
  virtual void availabilityItemClick(const QString &availabilityName, OutcomeHandler done = {});
  // Why the session is not logged in, translated; "" while it is. GUI thread.
  virtual QString notLoggedInReason();

  static TelephonySession &shared();
  static void setShared(TelephonySession *session);  // nullptr restores the default
};
