#pragma once
// The browser bridge's server: a WebSocket server over TLS on the loopback
// interface (127.0.0.1 and ::1 only), opened once the telephony login has
// succeeded, with one WSConnection per client. The listeners live on a
// thread of the bridge's own; the clients are spread over a few threads (the
// bridge thread first), so that one event to many clients is written on
// several cores at once.
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "ZEZeda/Delegates.h"
#include "browser/WSConnection.h"

class UserDefaults;
class CredentialStore;

class QVWebSockets : public ServerMonitorDelegate {
public:
  struct Options {
    quint16 port = 21047;        // 0 picks a free one (tests)
    QString identityFolder;      // the per-install identity's folder; empty: the settings folder
    UserDefaults *defaults = nullptr;  // nullptr: the hub's store
    CredentialStore *credentials = nullptr;  // nullptr: the shared store
    int handshakeTimeoutMs = 10000;
    int writeTimeoutMs = 5000;
    // Threads serving the clients (the bridge thread is the first); 0: one
    // per core, 1 to 4. A lane's thread only works for clients it serves.
    int clientThreads = 0;
    BridgeSessionAccess access = BridgeSessionAccess::Default();
    // Called on the bridge thread each time queued frames have been handed
    // to clients' sockets, with the number of clients written (measurements).
    std::function<void(int clients)> afterWrites;
  };

  // Made on first use under a lock; port from ORVALLE_BRIDGE_PORT when set.
  static QVWebSockets *SharedHandler();
  explicit QVWebSockets(Options options);
  ~QVWebSockets() override;
  // Closes the listeners and clients and ends the bridge's threads; once
  // only. The shared one is shut down as the application object goes, so
  // that none of its threads still works (making a key, say) while the
  // process ends.
  void Shutdown();
  QVWebSockets(const QVWebSockets &) = delete;
  QVWebSockets &operator=(const QVWebSockets &) = delete;

  // "LOGIN-SUCCEED" opens the listeners when they are not open yet (also a
  // retry after a failed bind or identity); other states change nothing.
  void ServerState(const QString &state) override;

  bool IsListening() const;
  quint16 Port() const;
  QList<QHostAddress> ListeningAddresses() const;
  int ClientCount() const;
  QStringList ClientIds() const;
  QSslCertificate Certificate() const;

  static QString GenerateGUID();
  void WSSocketComplete(const QString &clientId);

  struct Private;

private:
  std::unique_ptr<Private> d;
};
