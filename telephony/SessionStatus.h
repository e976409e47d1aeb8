#pragma once
// Whether the telephony session is logged in and, when it is not, why: the
// reason the session gave (a bad address, an unreachable server, a refused
// login), or what it is doing meanwhile. Windows that show the session's
// data read it from here to tell the user where they are looking.
#include <QObject>
#include <QString>

#include "ZEZeda/Delegates.h"

class SessionStatus : public QObject, public ServerMonitorDelegate {
  Q_OBJECT
public:
  // Made on first use, on the GUI thread; lives until the process ends.
  static SessionStatus *shared();

  // GUI thread.
  bool loggedIn() const { return loggedIn_; }
  // "" while logged in.
  QString reason() const { return reason_; }

  // Any thread (the session's).
  void ServerState(const QString &state) override;

signals:
  // loggedIn() or reason() changed.
  void changed();

private:
  SessionStatus();
  ~SessionStatus() override;
  void apply(bool loggedIn, const QString &reason);

  bool loggedIn_ = false;
  QString reason_;
};
