#pragma once
// A scripted SysAid SOAP peer on the loopback interface, over HTTPS (or
// plain HTTP without a certificate). It knows one login and a list of
// users, answers login, executeSelectQuery (the name, phone and cellphone
// conditions) and loadByStringId, and records every request; pipelined
// requests are answered in their order. A script may
// replace any answer, hold it back for ever, or close the connection.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace SoapPeerTools {

struct SoapUser {
  QString id, userName, firstName, lastName, phone, cellphone;
};

struct SoapRequest {
  QByteArray method, path;
  QHash<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QString operation;                      // local name of the body's element
  QHash<QString, QString> fields;         // its children's texts by local name
};

struct ScriptedReply {
  // Stream: an answer of streamBytes bytes made while it is sent (as large
  // as a hostile server likes, never held whole), framed as framing says.
  enum Action { Answer, Hang, Close, Stream };
  enum Framing { Declared, Chunked, UntilClose };
  ScriptedReply() = default;
  ScriptedReply(Action a, int s, QByteArray b, QByteArray h = {})
      : action(a), status(s), body(std::move(b)), headers(std::move(h)) {}
  static ScriptedReply stream(qint64 bytes, Framing framing, qint64 declaredLength = -1) {
    ScriptedReply r;
    r.action = Stream;
    r.streamBytes = bytes;
    r.framing = framing;
    r.declaredLength = declaredLength;
    return r;
  }
  Action action = Answer;
  int status = 200;
  QByteArray body;
  QByteArray headers;  // extra header lines, each ending in "\r\n"
  qint64 streamBytes = 0;
  Framing framing = Declared;
  qint64 declaredLength = -1;  // Declared: the Content-Length sent (-1: streamBytes)
};
// index: the request's place in the log, from 0.
using Script = std::function<std::optional<ScriptedReply>(const SoapRequest &request, int index)>;

class SoapPeer : public QObject {
  Q_OBJECT
public:
  explicit SoapPeer(QObject *parent = nullptr);
  ~SoapPeer() override;

  // On 127.0.0.1; port 0 picks a free one. Empty files: plain HTTP.
  bool listen(const QString &certFile, const QString &keyFile, quint16 port = 0);
  quint16 port() const { return port_; }
  QString errorString() const { return error_; }
  bool secure() const { return secure_; }

  // Safe from any thread.
  void setCredentials(const QString &accountId, const QString &userName, const QString &password);
  void setUsers(const QList<SoapUser> &users);
  void setScript(Script script);
  QList<SoapRequest> requests() const;
  int requestCount() const;
  void clearRequests();
  // After this many failed logins in a row the account is locked: every
  // login is refused from then on, right password or not (0: never).
  void setLockAfterFailedLogins(int failures);
  // The fault text a refused login gets ("Login failed" unless set): a
  // server's own words, in its own language.
  void setLoginFaultText(const QString &text);
  bool accountLocked() const;
  // Logins received since the log was last cleared, and those refused.
  int loginCount() const;
  int failedLoginCount() const;
  // Selects and loads answer a fault until the next login.
  void expireSessions();
  // Closes every open connection, as a server does with idle keep-alive
  // connections; returns when they are closed. Not from the peer's thread.
  void closeConnections();
  // Nanoseconds spent making answers (parsing and writing), all requests.
  qint64 busyNanos() const { return busy_.load(); }
  // Body bytes of streamed answers handed to the sockets so far; a client
  // that drops the connection stops it growing.
  qint64 streamedBytes() const { return streamed_.load(); }
  // Streamed answers whose every byte was sent.
  int streamsCompleted() const { return streamsCompleted_.load(); }

  static QList<SoapUser> defaultUsers();
  static QString serviceNamespace() { return QStringLiteral("http://api.ilient.com/"); }
  // Reply bodies in the server's shape, for scripts.
  static QByteArray envelope(const QByteArray &inner);
  static QByteArray fault(const QString &text);

private:
  void onConnection(QTcpSocket *socket);
  void onReadyRead(QTcpSocket *socket);
  ScriptedReply answer(const SoapRequest &request);
  std::optional<QString> loginRefusal(const SoapRequest &request);
  QByteArray userXml(const SoapUser &user) const;

  QTcpServer *server_ = nullptr;
  quint16 port_ = 0;
  bool secure_ = false;
  QString error_;
  void startStream(QTcpSocket *socket, const ScriptedReply &reply);
  void pump(QTcpSocket *socket);

  QHash<QTcpSocket *, QByteArray> buffers_;
  struct Streaming {
    qint64 left = 0;
    ScriptedReply::Framing framing = ScriptedReply::Declared;
  };
  QHash<QTcpSocket *, Streaming> streams_;
  std::atomic<qint64> streamed_{0};
  std::atomic<int> streamsCompleted_{0};
  QSet<QTcpSocket *> stuck_;

  mutable QMutex mutex_;
  QString accountId_ = QStringLiteral("ALDERBY"), userName_ = QStringLiteral("agent"),
          password_ = QStringLiteral("secret");
  QList<SoapUser> users_;
  Script script_;
  QList<SoapRequest> log_;
  QSet<QString> sessions_;
  int nextSession_ = 1;
  QString loginFaultText_ = QStringLiteral("Login failed");
  int logins_ = 0, failedLogins_ = 0, failuresInARow_ = 0, lockAfterFailures_ = 0;
  std::atomic<qint64> busy_{0};
};

// A peer on a thread of its own, so that a client may block the caller's.
class SoapPeerHost {
public:
  SoapPeerHost(const QString &certFile, const QString &keyFile, quint16 port = 0);
  ~SoapPeerHost();
  bool ok() const { return ok_; }
  QString errorString() const { return error_; }
  SoapPeer *peer() const { return peer_; }
  quint16 port() const { return port_; }
  // https://127.0.0.1:<port>/sysaid (http:// for a plain peer).
  QString accountURL() const;

private:
  QThread thread_;
  SoapPeer *peer_ = nullptr;
  bool ok_ = false;
  QString error_;
  quint16 port_ = 0;
};

}  // namespace SoapPeerTools
