// Preview latency, offscreen: the simulator in this process rings the local
// extension 100 times from an outside number in its shared address book.
// Measured from the ringing report arriving at the session (the first
// connection delegate, on the session's thread) to the preview shown with
// its state, number and buttons, and to the caller's name filled in from
// the address book's answer. Then ten ringing calls reported at once (a
// hunt group): how far apart the ten previews appear.
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench/BenchSmoke.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "calls/AltPreviewWindow.h"
#include "calls/PreviewWindowHandler.h"
#include "platform/UserDefaults.h"
#include "telsim/TelSimServer.h"
#include "widgets/core/QVAppServices.h"

namespace {
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

// Notes when each ringing report reaches the session's delegates.
struct Arrival : ConnectionsMonitorDelegate {
  // Guards ringing, which the session's thread fills and the main thread reads.
  QMutex mutex;
  QHash<QString, Clock::time_point> ringing;
  void ConnectionChanged(const ConnectionPtr &c) override {
    if (!c || c->State() != ConnectionRinging) return;
    QMutexLocker lock(&mutex);
    // Only the first ringing report of a connection counts; later ones must not move the start of
    // the measurement.
    if (!ringing.contains(c->ID())) ringing.insert(c->ID(), Clock::now());
  }
  // An unknown ID gives the clock's zero point, so ask only for connections already reported as
  // ringing.
  Clock::time_point at(const QString &id) {
    QMutexLocker lock(&mutex);
    return ringing.value(id);
  }
};

QJsonObject office() {
  QJsonArray devices;
  for (int i = 0; i < 20; ++i) devices.append(QJsonObject{{"ShortName", QString::number(201 + i)}, {"Name", QStringLiteral("Desk %1").arg(201 + i)}});
  QJsonArray book;
  for (int i = 0; i < 200; ++i)
    book.append(QJsonObject{{"ID", QStringLiteral("AB%1").arg(i)}, {"ContactStr", QStringLiteral("Contact %1").arg(i)},
                            {"TelephoneNumberOne", QStringLiteral("01632 960%1").arg(400 + i)}});
  // The caller of the timed calls. The other entries end in 960400 to 960599, so none of them
  // shares this number, and the name can be recognised when it arrives.
  book.append(QJsonObject{{"ID", "ABX"}, {"ContactStr", "Olivia Grant"}, {"TelephoneNumberOne", "01632 960123"}});
  return QJsonObject{{"ServerVersion", "3.2.7"}, {"ServerBaseVersion", "3.2"}, {"OutsideAnswerMs", -1},
                     {"Devices", devices}, {"AddressBook", book},
                     {"Logins", QJsonArray{QJsonObject{{"Mode", 2}, {"User", "bench"}, {"Password", "bench"}, {"Extension", "201"}}}}};
}

void line(const char *name, double measured, const char *target) {
  std::printf("BENCH %s | %.2f ms | %s | -\n", name, measured, target);
}
}  // namespace

int main(int argc, char **argv) {
  // Must come before the QApplication, which chooses its platform plugin when it is constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Static, because the shared handler is given its address and outlives the locals of main.
  static MemoryUserDefaults defaults;
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  QVAppServices::loadBundles();
  const int calls = BenchSmoke::on() ? 2 : argc > 1 ? std::max(1, atoi(argv[1])) : 100;

  TelSim::TelSimThread sim(office());
  if (!sim.ok()) {
    std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.error()));
    return 1;
  }
  auto session = Session::SharedSession();
  Arrival arrival;
  // Registered first, so it hears each report before the windows do.
  BackgroundHandler::SharedHandler()->AddConnectionsMonitorDelegate(&arrival);
  session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(sim->port()), "bench", "bench", "201", false, 2);
  // Runs events while waiting. The local device is needed as well as the login before calls to 201
  // are placed.
  if (!QTest::qWaitFor([&] { return session->isLoggedIn() && session->localDevice(); }, 10000)) {
    std::fprintf(stderr, "no login\n");
    return 1;
  }

  std::vector<double> shown, named;
  {
    // The enclosing block destroys this handler before the hunt group makes its own, so that only
    // one is at work at a time.
    PreviewWindowHandler handler;
    for (int i = 0; i < calls; ++i) {
      if (!sim->call("01632960123", "201").isEmpty()) return 1;
      AltPreviewWindow *preview = nullptr;
      // A value equal to the default time point means not yet seen.
      Clock::time_point shownAt, namedAt;
      // Stamped by the windows' own signals, in the event loop.
      QEventLoop loop;
      // Runs at each decision of the handler. It adopts the first preview, listens for its
      // contacts and notes when it is visible with a state line. The name and the window can come
      // in either order, so both handlers test for both times before ending the loop.
      auto check = [&] {
        if (!preview && !handler.PreviewWindows().isEmpty()) {
          preview = handler.PreviewWindows().first();
          // With loop as the context the connection ends with this pass. loop is declared after
          // the times it uses and so is destroyed before them.
          QObject::connect(preview, &AltPreviewWindow::contactsArrived, &loop, [&] {
            if (namedAt == Clock::time_point() && preview->CallerLine().contains(QLatin1String("Olivia Grant"))) namedAt = Clock::now();
            if (shownAt != Clock::time_point() && namedAt != Clock::time_point()) loop.quit();
          });
        }
        if (preview && shownAt == Clock::time_point() && preview->isVisible() && !preview->StateLine().isEmpty())
          shownAt = Clock::now();
        if (shownAt != Clock::time_point() && namedAt != Clock::time_point()) loop.quit();
      };
      QObject::connect(&handler, &PreviewWindowHandler::decided, &loop, check);
      // A normal quit makes exec() return 0 and this timeout 1, which tells the two apart below.
      QTimer::singleShot(10000, &loop, [&] { loop.exit(1); });
      if (loop.exec() != 0) {
        std::fprintf(stderr, "call %d: no preview\n", i);
        return 1;
      }
      // Read before the hang-up, while the preview and its connection are still there.
      const Clock::time_point rang = arrival.at(preview->MainConnection()->ID());
      shown.push_back(ms(shownAt - rang));
      named.push_back(ms(namedAt - rang));
      sim->hangup("01632960123");
      // The next pass takes the first preview in the list, so this call's window must be gone by
      // then.
      if (!QTest::qWaitFor([&] { return handler.PreviewWindows().isEmpty(); }, 10000)) return 1;
    }
  }
  std::printf("%d calls, %d cores\n", calls, QThread::idealThreadCount());
  std::printf("preview shown: median %.2f ms, p95 %.2f ms\n", percentile(shown, 0.5), percentile(shown, 0.95));
  std::printf("name filled:   median %.2f ms, p95 %.2f ms\n", percentile(named, 0.5), percentile(named, 0.95));
  line("preview_shown_median", percentile(shown, 0.5), "< 30 ms");
  line("preview_shown_p95", percentile(shown, 0.95), "< 30 ms");
  line("preview_named_median", percentile(named, 0.5), "< 60 ms");
  line("preview_named_p95", percentile(named, 0.95), "< 60 ms");

  // A hunt group: ten ringing legs reported at once from the session's side.
  session->DisconnectSession();
  Session::ResetSharedSession();
  // Fetched again after the reset: session still holds the old one, and the ten legs go into this
  // one's connections.
  auto local = Session::SharedSession();
  PreviewWindowHandler handler;
  QHash<AltPreviewWindow *, Clock::time_point> appeared;
  // Each decision looks at all previews, but only the first sight of a visible window sets its
  // time.
  QObject::connect(&handler, &PreviewWindowHandler::decided, &handler, [&] {
    for (AltPreviewWindow *p : handler.PreviewWindows())
      if (p->isVisible() && !appeared.contains(p)) appeared.insert(p, Clock::now());
  });
  // Plays the session's thread. The IDs H0 to H9 and the numbers 01632960700 to 01632960709 all
  // differ, so the legs are ten separate calls. It starts only after both handlers are connected.
  QThread *burst = QThread::create([&] {
    for (int i = 0; i < 10; ++i) {
      QVariantMap caller{{"DisplayTel", QStringLiteral("01632960%1").arg(700 + i)}};
      QVariantMap own{{"DisplayTel", "201"}};
      const QVariantMap fields{{"ID", QStringLiteral("H%1").arg(i)}, {"UniqueID", QStringLiteral("HU%1").arg(i)},
                               {"State", "12"}, {"Event", "3"}, {"CanAnswer", "1"}, {"CanDeflect", "1"}, {"CanHangup", "1"},
                               {"Call", QVariantMap{{"ID", QStringLiteral("HK%1").arg(i)}, {"Direction", "I"},
                                                    {"CallerContact", caller}, {"CalledContact", own}}}};
      BackgroundHandler::SharedHandler()->PostConnectionChanged(local->Connections()->apply(nullptr, fields));
    }
  });
  const Clock::time_point start = Clock::now();
  {
    QEventLoop loop;
    // Connected after the handler that fills appeared. Qt calls slots in the order of connection,
    // so the size tested here already includes the window just shown.
    QObject::connect(&handler, &PreviewWindowHandler::decided, &loop, [&] {
      if (appeared.size() == 10) loop.quit();
    });
    QTimer::singleShot(10000, &loop, [&] { loop.exit(1); });
    burst->start();
    if (loop.exec() != 0) return 1;
  }
  burst->wait();
  delete burst;
  // The loop ended with ten entries, so both extremes are replaced. Windows at 12.0 and 20.5 ms
  // would give a spread of 8.5 ms.
  Clock::time_point first = Clock::time_point::max(), last = Clock::time_point::min();
  for (const auto &t : appeared) first = std::min(first, t), last = std::max(last, t);
  std::printf("hunt group: 10 previews within %.2f ms of each other (first %.2f ms after the burst began)\n",
              ms(last - first), ms(first - start));
  line("hunt_group_spread", ms(last - first), "< 16.7 ms (one frame)");
  // arrival lives on the stack, so the shared handler must let go of it before main returns.
  BackgroundHandler::SharedHandler()->RemoveConnectionsMonitorDelegate(&arrival);
  return 0;
}
