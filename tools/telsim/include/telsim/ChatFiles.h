#pragma once
// The chat file server of the simulator: plain HTTP GET of "/files/<name>"
// from a folder (avatars and thread photos), on port 21080 by default. One
// path segment only: names with "/", "\\" or ".." are refused (404). Logs
// one line per request ("files GET name 200 bytes=N" or "... 404"), the
// name percent-encoded where it is not plain text; keeps the last
// MaxLogLines. Like a real server it holds at most MaxConnections open and
// closes one that sends no request head within IdleTimeoutMs.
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
  int openConnections() const { return open_; }

  static constexpr int MaxConnections = 64;
  static constexpr int IdleTimeoutMs = 5000;
  static constexpr qsizetype MaxLogLines = 1000;
  // A request's name as its log line shows it.
  static QString nameForLog(const QString &name);

private:
  void serve(class QTcpSocket *socket);
  void addLog(const QString &line);
  QDir folder_;
  QTcpServer *server_ = nullptr;
  QStringList log_;
  int open_ = 0;
};

}  // namespace TelSim
