#pragma once
// Whether the telephony session is logged in and, when it is not, why: the
// reason the session gave (a bad address, an unreachable server, a refused
// login), or what it is doing meanwhile. Windows that show the session's
// data, and every control that sends a request, read it from here, so that
// nothing shows the last state as current while the session is down.
#include <QObject>
#include <QString>

#include "ZEZeda/Delegates.h"
#include "ZEZeda/SessionReason.h"

class SessionStatus : public QObject, public ServerMonitorDelegate {
  Q_OBJECT
public:
  // Made on first use, on the GUI thread; lives until the process ends.
  static SessionStatus *shared();

  enum class State {
    Connecting,  // an attempt is under way (attempt() counts them since the last login)
    LoggedIn,
    Down,     // the server cannot be reached or the connection dropped; retrying
    Refused,  // the login was refused: nothing more happens until the settings change
  };

  // GUI thread.
  bool loggedIn() const { return state_ == State::LoggedIn; }
  State state() const { return state_; }
  int attempt() const { return attempt_; }
  // "" while logged in; in the current language (said anew on each call,
  // so a window that reads it after a language switch has the new one).
  QString reason() const;
  // The same as a kind (with the server's address and its own words).
  const SessionReason &why() const { return why_; }
  SessionReason::Kind reasonKind() const { return why_.kind; }

  // Any thread (the session's).
  void ServerState(const QString &state) override;

signals:
  // loggedIn() or reason() changed.
  void changed();

private:
  SessionStatus();
  ~SessionStatus() override;
  void apply(State state, const SessionReason &why);

  State state_ = State::Connecting;
  int attempt_ = 0;
  SessionReason why_;
};
