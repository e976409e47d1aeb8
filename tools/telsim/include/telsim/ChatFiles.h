#pragma once
// The chat file server of the simulator: plain HTTP GET of "/files/<name>"
// from a folder (avatars and thread photos), on port 21080 by default. One
// path segment only: names with "/", "\\" or ".." are refused (404). Logs
// one line per request ("files GET name 200 bytes=N" or "... 404").
#include <QDir>
#include <QObject>
#include <QStringList>
#include <functional>

class QTcpServer;

namespace TelSim {

class ChatFileServer : public QObject {
  Q_OBJECT
public:
  explicit ChatFileServer(const QString &folder, QObject *parent = nullptr);
  // Port 0 picks a free one.
  bool listen(quint16 port = 21080, QString *error = nullptr);
  quint16 port() const;
  QStringList log() const { return log_; }
  std::function<void(const QString &)> logSink;

private:
  void serve(class QTcpSocket *socket);
  QDir folder_;
  QTcpServer *server_ = nullptr;
  QStringList log_;
};

}  // namespace TelSim
