#pragma once
// One running application per user and settings location. A later launch
// hands what it was started with (a telephone URL, or a plain "reopen")
// to the running one over a local socket that only the user can open, and
// exits.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QDeadlineTimer;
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
  // The socket's path for key: under $XDG_RUNTIME_DIR when a file can be
  // made there, else in a folder of the user's own in the temporary folder
  // (mode 0700), else "" (no single instance). *problem tells why the
  // runtime folder was not used ("" when it was).
  static QString socketPath(const QString &key, QString *problem = nullptr);
  // Why the socket is not where it belongs, or not at all; "" when it is.
  QString problem() const { return problem_; }

  // Hands the URLs (none: a reopen) to a running instance and waits, at
  // most timeoutMs in all, for it to take them; a connection closed
  // unanswered is tried again meanwhile. False when no instance is
  // running, it refused them or it did not answer: lastSend() tells which.
  bool sendToRunning(const QStringList &urls, int timeoutMs = LaunchWaitMs);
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
  // A connection is closed this long after it opened, whatever it sent: a
  // launch writes its lines at once and needs only the answers.
  static constexpr int RequestDeadlineMs = 2000;
  // A launch waits this long for its turn and answer: past a few request
  // deadlines of connections that hold every place.
  static constexpr int LaunchWaitMs = 3 * RequestDeadlineMs;

signals:
  void urlReceived(const QString &url);
  void reopenReceived();

private:
  void onNewConnection();
  void handleLine(const QByteArray &line);
  // One connection's try; *again when it was closed before it took a line.
  bool sendOnce(const QStringList &urls, const QDeadlineTimer &deadline, bool *again);

  QString key_;
  QString path_;
  QLocalServer *server_ = nullptr;
  // Held while this is the running instance.
  std::unique_ptr<QLockFile> lock_;
  int connections_ = 0;  // open request connections
  SendResult lastSend_ = SendResult::NotRunning;
  QString refusal_;
  QString problem_;
};
