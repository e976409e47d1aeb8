#pragma once
// The telephony simulator: a stand-in for the telephony server that speaks
// the session protocol (frameworks/ZEZeda/PROTOCOL.md) on loopback and
// simulates a small telephone system loaded from a scenario.
//
// Threading: a TelSimServer lives on the thread that created it (or the one
// it was moved to) and does all its work there, driven by that thread's
// event loop. Every public method may be called from any thread: called from
// another thread it runs on the server's thread and blocks until done, so
// the server's thread must be running an event loop. The log accessors
// (log(), waitForLog()) are safe from any thread too.
//
// Two ways for a test:
//  - server on the test's main thread, clients on the same thread: the test
//    waits with QTRY_* / QSignalSpy::wait (an event loop runs meanwhile);
//  - server on its own thread (TelSimThread): the test's main thread may
//    block in waits (waitForLog, QTcpSocket::waitFor*) while it answers.
#include <QHostAddress>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <functional>
#include <memory>

namespace TelSim {

// Ports and TLS material of a server. Port 0 picks an ephemeral port, -1
// means no such listener. The certificate and key are PEM files.
struct ListenOptions {
  QHostAddress address = QHostAddress::LocalHost;
  int plainPort = 0;
  int tlsPort = -1;
  QString tlsCertFile;
  QString tlsKeyFile;
  int controlPort = -1;  // the line protocol of the control channel
};

// A generated office of `devices` extensions (from 1000 up) and `users`
// users, for benchmarks. Login: user "bench", password "bench",
// extension "1000".
QJsonObject largeScenario(int devices = 5000, int users = 1000);
// The scenario with a generated shared address book of `contacts` entries
// (names "<first> <last> <n>", numbers "01632 1nnnnn"), replacing its own.
QJsonObject withLargeAddressBook(QJsonObject scenario, int contacts = 100000);
// The scenario with `calls` more history records of extension, newest
// first every 37 minutes, with numbers of the generated address book.
QJsonObject withCallHistory(QJsonObject scenario, const QString &extension, int calls, int contacts);

// Reads a scenario file; an empty object and *error set when it can't.
QJsonObject readScenarioFile(const QString &path, QString *error = nullptr);

class PhoneSystem;
class ClientConnection;
class ControlPort;

class TelSimServer : public QObject {
  Q_OBJECT
public:
  explicit TelSimServer(QObject *parent = nullptr);
  ~TelSimServer() override;

  // Scenario: replaces the telephone system's whole state. Clients that are
  // logged in keep their connection (call dropAll() to make them resync).
  bool loadScenario(const QJsonObject &scenario, QString *error = nullptr);
  bool loadScenarioFile(const QString &path, QString *error = nullptr);

  // Listens as the options say. False with *error when a listener fails.
  bool listen(const ListenOptions &options, QString *error = nullptr);
  // Shorthands: a plain listener (0 = ephemeral), a TLS listener.
  bool listen(quint16 port = 0, QString *error = nullptr);
  bool listenTls(const QString &certFile, const QString &keyFile, quint16 port = 0,
                 QString *error = nullptr);
  // Stops listening and drops every client; the telephone system and its
  // calls go on. start() listens again on the same ports.
  void stop();
  bool start(QString *error = nullptr);
  bool isListening() const;

  quint16 port() const;      // the plain listener's port (0 when none)
  quint16 tlsPort() const;   // the TLS listener's port (0 when none)
  quint16 controlPort() const;

  // Closes every client connection (they reconnect and resynchronise).
  void dropAll();
  int clientCount() const;          // open connections
  int loggedInCount() const;        // of which logged in

  // Runs one control command ("call 01632960123 201", "help", ...) and
  // returns its answer: "ok ..." or "error ...". Several lines for help.
  QString command(const QString &line);

  // The control commands as methods. Each returns "" on success, else the
  // reason. call() returns the call's id through *callId.
  QString call(const QString &from, const QString &to, QString *callId = nullptr);
  QString answer(const QString &party);
  QString hangup(const QString &party);
  QString hold(const QString &ext);
  QString unhold(const QString &ext);
  QString setDeviceState(const QString &ext, int state);
  QString setOffline(const QString &ext, bool offline);
  QString setDND(const QString &ext, bool on);
  QString setForward(const QString &ext, const QString &destination);
  QString setAvailability(const QString &ext, const QString &name);
  QString setAbsenceText(const QString &userOrExt, const QString &text);
  QString sendChat(const QString &fromUser, const QString &threadId, const QString &text);
  QString sendMessage(const QString &fromUser, const QString &recipient, const QString &text,
                      const QString &threadId = {});

  // A late server: requests of the type ("" or "all": every request but
  // Ping and Login) are carried out and answered only after `seconds`; 0
  // stops holding new ones. answerHeldNow() carries out and answers what
  // is held at once (how many); heldCount() tells how many wait.
  QString answerLate(double seconds, const QString &requestType = {});
  int answerHeldNow();
  int heldCount() const;

  // Read-only views for tests (values as the protocol writes them).
  QVariantMap device(const QString &ext) const;       // {} when unknown
  QList<QVariantMap> liveLegs(const QString &ext) const;  // the extension's connections
  int historyCount(const QString &ext) const;

  // When set, log lines also go to standard error (program mode).
  void setEchoToStderr(bool on);

  // The log: one line per request received and per event made. Kept in
  // memory (the last 20,000 lines). Safe from any thread.
  QStringList log() const;
  void clearLog();
  // Waits until a line matching `pattern` was logged (also one logged
  // before the call, after the last clearLog()). From the server's own
  // thread it runs the event loop while waiting.
  bool waitForLog(const QRegularExpression &pattern, int timeoutMs = 10000) const;
  bool waitForLog(const QString &substring, int timeoutMs = 10000) const;

signals:
  void logLine(const QString &line);
  void quitRequested();  // the control command "quit"

private:
  friend class ClientConnection;
  friend class ControlPort;
  struct Private;
  std::unique_ptr<Private> d;

  void writeLog(const QString &line);
  template <class F>
  auto onThread(F &&f) const;
};

// A server on a thread of its own. The constructor starts the thread,
// creates the server there, loads the scenario and listens; ok() tells
// whether that worked. The destructor stops the server and the thread.
class TelSimThread {
public:
  explicit TelSimThread(const QJsonObject &scenario, const ListenOptions &options = {});
  ~TelSimThread();
  TelSimThread(const TelSimThread &) = delete;
  TelSimThread &operator=(const TelSimThread &) = delete;

  bool ok() const { return ok_; }
  QString error() const { return error_; }
  TelSimServer *server() const { return server_; }
  TelSimServer *operator->() const { return server_; }

private:
  class Runner;
  std::unique_ptr<QThread> thread_;
  TelSimServer *server_ = nullptr;
  bool ok_ = false;
  QString error_;
};

}  // namespace TelSim
