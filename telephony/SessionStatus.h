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
    WaitingForKeyring,  // the login waits for its password from a keyring that has not answered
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

  // GUI thread. No session is started until the keyring answers: the
  // session's own states (a drop being told late) do not hide that.
  void waitForKeyring();
  // The keyring answered without the password (its prompt dismissed): why,
  // and nothing is tried until a Save.
  void keyringRefused(const QString &why);
  // The keyring answered: the session's states count again.
  void keyringAnswered();
  // No session was started because the settings are incomplete: down, for
  // the reason given (translated), until the session tells of an attempt.
  // GUI thread.
  void notStarted(const QString &reason);
  // No session was started for want of settings, and none has tried since.
  bool settingsIncomplete() const { return notStarted_; }

signals:
  // loggedIn() or reason() changed.
  void changed();

private:
  SessionStatus();
  ~SessionStatus() override;
  // note: an English phrase (or a text already translated) said instead of
  // why, with noteArg in its %1.
  void apply(State state, const SessionReason &why, const QString &note = {}, const QString &noteArg = QString());

  bool awaitingKeyring_ = false;
  State state_ = State::Connecting;
  int attempt_ = 0;
  SessionReason why_;
  QString note_;
  QString noteArg_;
  bool notStarted_ = false;  // note_ says what the settings lack
};
