// The shared session at the application's end: it is closed while it is
// still the shared one, so that a callback of its last reports that asks
// for the shared session (as the session status does) gets it, and no new
// session is made on the way out. Its own main: the end of the application
// is what is tested.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <atomic>
#include <cstdio>

#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "telsim/TelSimServer.h"

namespace {

QJsonObject office() {
  return QJsonObject{
      {"Devices", QJsonArray{QJsonObject{{"ShortName", "201"}, {"Name", "Ann Archer"}}}},
      {"Logins", QJsonArray{QJsonObject{{"Mode", 2}, {"User", "ann"}, {"Password", "pw-ann"}, {"Extension", "201"}}}},
  };
}

struct Asker : ServerMonitorDelegate {
  std::atomic<Session *> expected{nullptr};
  std::atomic<int> asked{0}, others{0}, loggedIn{0};
  void ServerState(const QString &state) override {
    if (state == ServerStates::LoginSucceed) ++loggedIn;
    const std::shared_ptr<Session> current = Session::SharedSession();
    ++asked;
    if (current.get() != expected.load()) ++others;
  }
};

}  // namespace

namespace SessionExitTest {

// The test's body, named for the thread checker's suppressions (which
// otherwise know a test body by QTest's runner on its stack).
int run(int argc, char **argv) {
  Asker asker;
  int statesBeforeExit = 0;
  {
    QCoreApplication app(argc, argv);
    TelSim::TelSimThread sim(office());
    if (!sim.ok()) {
      std::fprintf(stderr, "FAIL: the simulator did not start: %s\n", qPrintable(sim.error()));
      return 1;
    }
    std::shared_ptr<Session> s = Session::SharedSession();
    asker.expected = s.get();
    BackgroundHandler::SharedHandler()->AddServerMonitorDelegate(&asker);
    s->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(sim->port()), QStringLiteral("ann"),
                              QStringLiteral("pw-ann"), QStringLiteral("201"), false, 2);
    if (!QTest::qWaitFor([&] { return asker.loggedIn.load() > 0; }, 15000)) {
      std::fprintf(stderr, "FAIL: not logged in\n");
      BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(&asker);
      return 1;
    }
    statesBeforeExit = asker.asked.load();
    s.reset();
    // The application ends here (the simulator just before it): the post
    // routine closes the shared session.
  }
  BackgroundHandler::SharedHandler()->RemoveServerMonitorDelegate(&asker);
  if (asker.asked.load() <= statesBeforeExit) {
    std::fprintf(stderr, "FAIL: the session's end was not reported\n");
    return 1;
  }
  if (asker.others.load() != 0) {
    std::fprintf(stderr, "FAIL: %d reports asked for the shared session and got another one\n", asker.others.load());
    return 1;
  }
  std::printf("PASS: the shared session was closed at the application's end as the shared one\n");
  return 0;
}

}  // namespace SessionExitTest

int main(int argc, char **argv) { return SessionExitTest::run(argc, argv); }
