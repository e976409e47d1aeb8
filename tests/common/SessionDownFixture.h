#pragma once
// The ways a logged-in session goes down and comes back, against the
// simulator in this process, for tests that walk a window through them:
//   ServerStopped           the server stops listening and drops every client
//   LoginRefused            a new session whose login the server refuses
//   SaveWithServerStopped   what a Save in the preferences does while the
//                           server is stopped: a new session is started
//   SimulatorRestarted      the server goes away and a new one starts on the
//                           same port, counting its call IDs from the start
//   AnswersLate             the session stays logged in, and the server
//                           answers every request (but its keep-alive) only
//                           when back() lets it, long after the request
//                           bound: what was asked is then done
// down() returns once the session status says it is not logged in (for
// AnswersLate: once the server holds its answers), back() once the shared
// session is logged in again with its snapshot (for AnswersLate: once the
// held requests are carried out and answered). Both wait
// for the session's own state changes, never a fixed time.
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

#include "ZEZeda/Session.h"
#include "telephony/SessionStatus.h"
#include "telsim/TelSimServer.h"
#include "tests/common/SessionLoggedIn.h"

namespace SessionDown {

enum class Way { ServerStopped, LoginRefused, SaveWithServerStopped, SimulatorRestarted, AnswersLate };

// The bound after which an answer is overdue, while a server answers late.
inline constexpr const char *kLateBoundMs = "300";

inline const char *nameOf(Way way) {
  switch (way) {
  case Way::ServerStopped: return "server stopped";
  case Way::LoginRefused: return "login refused";
  case Way::SaveWithServerStopped: return "save with the server stopped";
  case Way::SimulatorRestarted: return "simulator restarted";
  case Way::AnswersLate: return "server answers late";
  }
  return "?";
}

// The ways in which the session is down.
inline QList<Way> allWays() {
  return {Way::ServerStopped, Way::LoginRefused, Way::SaveWithServerStopped, Way::SimulatorRestarted};
}

// Those and the server that answers late.
inline QList<Way> allWaysAndLate() { return allWays() << Way::AnswersLate; }

struct Login {
  QString user;
  QString password;
  QString extension;
  // An extension the scenario's logins do not hold: the server refuses it.
  QString refusedExtension = QStringLiteral("299");
};

class Fixture {
public:
  static constexpr int kWait = 15000;

  Fixture(QJsonObject scenario, Login login) : scenario_(std::move(scenario)), login_(std::move(login)) {}

  // The simulator listens on the first free port of these instead of one
  // the system picks (a test whose texts name the server can then hold the
  // digits it looks for, as any port may).
  void listenOnOneOf(QList<quint16> ports) { ports_ = std::move(ports); }

  // Starts the simulator and logs the shared session in to it.
  bool start(QString *why) {
    for (const quint16 port : ports_) {
      TelSim::ListenOptions options;
      options.plainPort = port;
      sim_ = std::make_unique<TelSim::TelSimThread>(scenario_, options);
      if (sim_->ok()) break;
    }
    if (!sim_ || !sim_->ok()) sim_ = std::make_unique<TelSim::TelSimThread>(scenario_);
    if (!sim_->ok()) {
      *why = sim_->error();
      return false;
    }
    port_ = sim_->server()->port();
    std::shared_ptr<Session> session = Session::SharedSession();
    // A session an earlier test closed stays closed: a fresh one logs in.
    if (session->WhyNotLoggedIn() == RequestReasons::SessionEnded) session = Session::ResetSharedSession();
    startSession(session, login_.extension);
    return waitLoggedIn(why);
  }

  // The scenario a simulator started anew (Way::SimulatorRestarted) loads
  // from now on, in place of the first one.
  void restartWith(QJsonObject scenario) { scenario_ = std::move(scenario); }

  TelSim::TelSimServer &server() { return *sim_->server(); }
  // How many lines of the running simulator's log match the pattern.
  int logged(const QString &pattern) {
    const QRegularExpression re(pattern);
    int n = 0;
    for (const QString &line : server().log()) n += re.match(line).hasMatch() ? 1 : 0;
    return n;
  }
  quint16 port() const { return port_; }
  const Login &login() const { return login_; }

  // The session is down in the given way once this returns true.
  bool down(Way way, QString *why) {
    SessionStatus *status = SessionStatus::shared();
    switch (way) {
    case Way::ServerStopped: server().command(QStringLiteral("stop")); break;
    case Way::LoginRefused:
      startSession(Session::ResetSharedSession(), login_.refusedExtension);
      return waitFor(SessionStatus::State::Refused, why);
    case Way::SaveWithServerStopped:
      server().command(QStringLiteral("stop"));
      if (!waitNotLoggedIn(why)) return false;
      startSession(Session::ResetSharedSession(), login_.extension);
      break;
    case Way::SimulatorRestarted:
      sim_.reset();
      holdPort();
      break;
    case Way::AnswersLate:
      // Read at each request: what is asked from now on is overdue soon.
      qputenv("ORVALLE_REQUEST_TIMEOUT_MS", kLateBoundMs);
      if (const QString why2 = server().answerLate(3600); !why2.isEmpty()) {
        *why = why2;
        return false;
      }
      return true;
    }
    (void)status;
    return waitNotLoggedIn(why);
  }

  // Back: the same server listens again (or a new one on the same port),
  // or the right extension is logged in, as the way asks.
  bool back(Way way, QString *why) {
    switch (way) {
    case Way::ServerStopped:
    case Way::SaveWithServerStopped: server().command(QStringLiteral("start")); break;
    case Way::LoginRefused: startSession(Session::ResetSharedSession(), login_.extension); break;
    case Way::SimulatorRestarted: {
      portHold_.reset();
      TelSim::ListenOptions options;
      options.plainPort = port_;
      sim_ = std::make_unique<TelSim::TelSimThread>(scenario_, options);
      if (!sim_->ok()) {
        *why = sim_->error();
        return false;
      }
      break;
    }
    case Way::AnswersLate:
      server().answerLate(0);
      server().answerHeldNow();
      qunsetenv("ORVALLE_REQUEST_TIMEOUT_MS");
      break;
    }
    return waitLoggedIn(why);
  }

  void startSession(const std::shared_ptr<Session> &session, const QString &extension) {
    session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(port_), login_.user, login_.password,
                                    extension, false, 2);
  }

  static bool loggedIn() { return TestSession::loggedIn() && SessionStatus::shared()->loggedIn(); }

  bool waitLoggedIn(QString *why) {
    if (QTest::qWaitFor([] { return loggedIn(); }, kWait)) return true;
    *why = QStringLiteral("not logged in: ") + SessionStatus::shared()->reason();
    return false;
  }

  bool waitNotLoggedIn(QString *why) {
    if (QTest::qWaitFor([] { return !SessionStatus::shared()->loggedIn() && !Session::SharedSession()->isLoggedIn(); },
                        kWait))
      return true;
    *why = QStringLiteral("still logged in");
    return false;
  }

  bool waitFor(SessionStatus::State state, QString *why) {
    if (QTest::qWaitFor([state] { return SessionStatus::shared()->state() == state; }, kWait)) return true;
    *why = QStringLiteral("the session status did not reach the expected state: ") + SessionStatus::shared()->reason();
    return false;
  }

  void stop() {
    qunsetenv("ORVALLE_REQUEST_TIMEOUT_MS");
    Session::SharedSession()->DisconnectSession();
    Session::ResetSharedSession();
    sim_.reset();
    portHold_.reset();
  }

private:
  // While no simulator runs, its port is kept bound (connections to it are
  // refused): a port the system picked is free for any other program's
  // listener meanwhile, which the session would log in to, and be refused.
  void holdPort() {
    portHold_ = std::make_unique<QTcpSocket>();
    portHold_->bind(QHostAddress::LocalHost, port_, QAbstractSocket::ReuseAddressHint);
  }

  QJsonObject scenario_;
  Login login_;
  std::unique_ptr<TelSim::TelSimThread> sim_;
  std::unique_ptr<QTcpSocket> portHold_;
  quint16 port_ = 0;
  QList<quint16> ports_;
};

// How many lines of a simulator log match, e.g. the requests of one type.
inline int count(const QStringList &log, const QRegularExpression &pattern) {
  int n = 0;
  for (const QString &line : log) n += pattern.match(line).hasMatch() ? 1 : 0;
  return n;
}

}  // namespace SessionDown

// A data column of the ways, one row each, named after the way.
#define SESSION_DOWN_ROWS()                                                  \
  QTest::addColumn<SessionDown::Way>("way");                             \
  for (SessionDown::Way w : SessionDown::allWays()) QTest::newRow(SessionDown::nameOf(w)) << w

// The same, and a row for the server that answers late.
#define SESSION_DOWN_AND_LATE_ROWS()                                         \
  QTest::addColumn<SessionDown::Way>("way");                             \
  for (SessionDown::Way w : SessionDown::allWaysAndLate()) QTest::newRow(SessionDown::nameOf(w)) << w

Q_DECLARE_METATYPE(SessionDown::Way)
