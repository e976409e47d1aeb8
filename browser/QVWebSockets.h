#pragma once
// The browser bridge's server. For now it follows the server state only;
// its subsystem adds the listening socket, which opens once the state is
// "LOGIN-SUCCEED".
#include <QMutex>
#include <QString>

#include "ZEZeda/Delegates.h"

class QVWebSockets : public ServerMonitorDelegate {
public:
  // Made on first use under a lock.
  static QVWebSockets *SharedHandler();
  void ServerState(const QString &state) override;
  QString LastServerState() const;

private:
  QVWebSockets();
  mutable QMutex mutex_;
  QString state_;
};
