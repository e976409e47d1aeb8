#pragma once
// One running application per user and settings location. A later launch
// hands what it was started with (a telephone URL, or a plain "reopen")
// to the running one over a local socket that only the user can open, and
// exits.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLockFile;
class QLocalSocket;

class SingleInstance : public QObject {
  Q_OBJECT
public:
  // key names the instance; defaultKey() by default.
  explicit SingleInstance(QString key = defaultKey(), QObject *parent = nullptr);
  ~SingleInstance() override;

  // Per user and per settings folder, so that runs with a private
  // XDG_CONFIG_HOME are instances of their own.
  static QString defaultKey();
  // The socket's path for key: under $XDG_RUNTIME_DIR when set, else the
  // temporary folder.
  static QString socketPath(const QString &key);

  // Hands the URLs (none: a reopen) to a running instance and waits for it
  // to take them. False when no instance is running, it refused them or it
  // did not answer: lastSend() tells which.
  bool sendToRunning(const QStringList &urls, int timeoutMs = 5000);
  enum class SendResult { Delivered, NotRunning, Refused, NoAnswer };
  SendResult lastSend() const { return lastSend_; }
  // Why the running instance refused (lastSend() is Refused).
  QString refusal() const { return refusal_; }
  // Becomes the running instance. False when another one runs.
  bool listen();
  bool isListening() const;
  QString path() const { return path_; }
  // Request connections open now.
  int openConnections() const { return connections_; }

  // The wire form of one request ("url <percent-encoded text>" or "reopen").
  static QByteArray encodeUrl(const QString &url);
  static QByteArray encodeReopen();
  // The longest request line taken (longer ones are refused whole).
  static constexpr qint64 MaxRequestLine = 64 * 1024;
  // A connection that brings no complete line for this long is closed: a
  // launch writes its lines at once.
  static constexpr int IdleTimeoutMs = 2000;

signals:
  void urlReceived(const QString &url);
  void reopenReceived();

private:
  void onNewConnection();
  void handleLine(const QByteArray &line);

  QString key_;
  QString path_;
  QLocalServer *server_ = nullptr;
  // Held while this is the running instance.
  std::unique_ptr<QLockFile> lock_;
  int connections_ = 0;  // open request connections
  SendResult lastSend_ = SendResult::NotRunning;
  QString refusal_;
};
