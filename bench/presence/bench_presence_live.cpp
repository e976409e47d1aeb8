// The presence window as a switchboard runs it: the simulator program
// (a process of its own, so that only the client's memory is measured)
// with the large office (5,000 extensions, 1,000 users), the real session
// and the presence window on the offscreen platform.
//
//  1. Start to presence window filled: the application's own start (making
//     the QApplication, the bundles, the session's login and snapshot, the
//     window) to the first paint of the list with every extension in it
//     (the "Too many extensions!" confirmation answered yes by the driver).
//     The simulator is made ready before and is not counted.
//  2. A stream of 1,000 state changes a second from the simulator, for
//     ORVALLE_BENCH_STREAM_SECONDS (default 70): the main thread's CPU time
//     over the run after the first 10 s, and the resident memory at 10 s and
//     at the end (sampled every second).
//
// The yardstick of the stream is the same window with the list of the
// issue's report (before this work): 41-47 % of a core, RSS 64 MB after the
// load growing to 94 MB after 30 s; here only this build is measured.
//
// Prints "BENCH name | figure | target | yardstick" lines (scripts/bench).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QMenu>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/BenchSmoke.h"
#include "ZEZeda/BackgroundHandler.h"
#include "ZEZeda/Session.h"
#include "ZEZeda/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "presence/PresenceOutlineView.h"
#include "presence/PresenceOutlineViewModel.h"
#include "presence/PresenceWindow.h"

#include "app/QVAppDelegate.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();  // as the program starts

const int kDevices = BenchSmoke::size(5000, 200);
const int kUsers = BenchSmoke::size(1000, 40);

double msSinceStart() { return std::chrono::duration<double, std::milli>(Clock::now() - g_start).count(); }

double rssMb() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

int freePort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

QString telsimProgram() {
  const QString here = QCoreApplication::applicationDirPath() + QStringLiteral("/telsim");
  if (QFile::exists(here)) return here;
  return QStandardPaths::findExecutable(QStringLiteral("telsim"));
}

// Counts the paints of the list with every extension in it.
struct FilledWatcher : QObject {
  PresenceWindow *window = nullptr;
  double filledAt = -1;
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint && filledAt < 0 && window && window->DataModel()) {
      PresenceOutlineViewModel *m = window->DataModel();
      int rows = 0;
      for (int g = 0; g < m->rowCount(); ++g) rows += m->rowCount(m->index(g, 0));
      if (rows == kDevices) filledAt = msSinceStart();  // this paint shows the whole list
    }
    return false;
  }
};

// Sends "state <ext> <n>" lines to the simulator's control port at a steady
// rate from a thread of its own (never the main thread's time).
class Driver {
public:
  Driver(int port, int perSecond) : port_(port), perSecond_(perSecond) {}
  ~Driver() { stop(); }
  bool start() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  long sent() const { return sent_; }

private:
  void run() {
    const auto begin = Clock::now();
    unsigned rnd = 12345;
    std::vector<int> state(kDevices, 0);
    char drain[65536];
    for (long i = 0; running_; ++i) {
      std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1000000 / perSecond_));
      rnd = rnd * 1103515245u + 12345u;
      const int n = int((rnd >> 8) % kDevices);
      // Ringing and idle in turn: every line is a real change.
      state[size_t(n)] = state[size_t(n)] == 1 ? 5 : 1;
      const QByteArray line = "state " + QByteArray::number(1000 + n) + ' ' + QByteArray::number(state[size_t(n)]) + '\n';
      if (::send(fd_, line.constData(), size_t(line.size()), MSG_NOSIGNAL) < 0) break;
      ++sent_;
      while (::recv(fd_, drain, sizeof drain, MSG_DONTWAIT) > 0) {
      }
    }
  }
  int port_, perSecond_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> running_{true};
  std::atomic<long> sent_{0};
};

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const double appStart = msSinceStart();
  QApplication app(argc, argv);
  const double appMade = msSinceStart() - appStart;
  const int seconds = BenchSmoke::on() ? 2
                      : std::max(15, qEnvironmentVariableIntValue("ORVALLE_BENCH_STREAM_SECONDS") > 0
                                         ? qEnvironmentVariableIntValue("ORVALLE_BENCH_STREAM_SECONDS")
                                         : 70);
  const QString telsim = telsimProgram();
  if (telsim.isEmpty()) {
    std::fprintf(stderr, "bench_presence_live: the telsim program was not found next to the benchmark\n");
    return 1;
  }
  // The office and the simulator, ready before the measured start.
  QTemporaryDir dir;
  const QString office = dir.filePath(QStringLiteral("office.json"));
  if (QProcess::execute(telsim, {QStringLiteral("--generate-large"), QString::number(kDevices), QStringLiteral("--users"),
                                 QString::number(kUsers), QStringLiteral("--out"), office}) != 0) {
    std::fprintf(stderr, "bench_presence_live: telsim --generate-large failed\n");
    return 1;
  }
  const int port = freePort(), control = freePort();
  QProcess sim;
  sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim.start(telsim, {QStringLiteral("--scenario"), office, QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--control-port"), QString::number(control), QStringLiteral("--quiet")});
  if (!sim.waitForStarted(10000)) return 1;
  // Ready once its control port answers.
  for (QElapsedTimer t; !t.isValid() || t.elapsed() < 20000;) {
    if (!t.isValid()) t.start();
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(control));
    if (probe.waitForConnected(200)) break;
    QThread::msleep(50);
  }

  // A server that has run for a while has its snapshot at hand: one login
  // from a bare client (no session code of this program) warms it.
  {
    QTcpSocket warm;
    warm.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (warm.waitForConnected(5000)) {
      const QByteArray login =
          "<Packet Type=\"Login\" RequestId=\"1\"><Mode>2</Mode><User>bench</User><Password>bench</Password>"
          "<Extension>1000</Extension><AppVersion>1.0</AppVersion></Packet>";
      QByteArray frame(4, Qt::Uninitialized);
      qToBigEndian<quint32>(quint32(login.size()), frame.data());
      warm.write(frame + login);
      QByteArray seen;
      QElapsedTimer t;
      t.start();
      while (!seen.contains("SyncComplete") && t.elapsed() < 20000 && warm.waitForReadyRead(2000)) {
        seen += warm.readAll();
        if (seen.size() > 4096) seen = seen.right(4096);
      }
      warm.disconnectFromHost();
    }
  }

  // 1. Start to window filled (the simulator's start-up is not counted).
  const double t0 = msSinceStart();
  MemoryUserDefaults defaults;
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  defaults.setString(SettingsKey::PresenceViewOption, QStringLiteral("extensions"));
  QVAppDelegate::loadBundles();
  const auto session = Session::SharedSession();
  session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("bench"),
                                  QStringLiteral("bench"), QStringLiteral("1000"), false, 2);
  // The window opens once the session has its snapshot (as the application
  // opens it after the login), so the view's "Too many extensions!"
  // confirmation is asked, and answered yes.
  QElapsedTimer loading;
  loading.start();
  while (!session->Devices()->GetPhase() && loading.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  const double loadedAt = msSinceStart();
  auto window = std::make_unique<PresenceWindow>();
  int confirmations = 0;
  window->setConfirmTooMany([&confirmations](int) {
    ++confirmations;
    return true;
  });
  window->awakeFromNib();
  window->resize(1000, 700);
  FilledWatcher watcher;
  watcher.window = window.get();
  window->OutlineView()->viewport()->installEventFilter(&watcher);
  window->showWindow();
  QElapsedTimer wait;
  wait.start();
  while (watcher.filledAt < 0 && wait.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  if (watcher.filledAt < 0) {
    std::fprintf(stderr, "bench_presence_live: the list was never filled\n");
    return 1;
  }
  const double startToFilled = appMade + (watcher.filledAt - t0);
  std::printf("start to presence window filled: %.1f ms (QApplication %.1f ms, session loaded after %.1f ms more, "
              "window filled %.1f ms later; %d confirmation(s) answered)\n",
              startToFilled, appMade, loadedAt - t0, watcher.filledAt - loadedAt, confirmations);
  const double rssLoaded = rssMb();

  // 2. The stream.
  Driver driver(control, 1000);
  if (!driver.start()) {
    std::fprintf(stderr, "bench_presence_live: no control connection\n");
    return 1;
  }
  std::vector<double> rss;
  double cpuAt10 = 0, cpuEnd = 0;
  QElapsedTimer stream;
  stream.start();
  QTimer sampler;
  sampler.setInterval(1000);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    rss.push_back(rssMb());
    if (rss.size() == 10) cpuAt10 = threadCpuMs();
    if (int(rss.size()) >= seconds) QCoreApplication::quit();
  });
  sampler.start();
  const int passesBefore = window->DataModel()->passCount();
  app.exec();
  cpuEnd = threadCpuMs();
  const qint64 elapsedMs = stream.elapsed();
  driver.stop();
  const int passes = window->DataModel()->passCount() - passesBefore;
  const double window10 = double(elapsedMs) - 10000.0;
  const double cpuPercent = window10 > 0 ? (cpuEnd - cpuAt10) / window10 * 100.0 : 0;
  const double rss10 = rss.size() >= 10 ? rss[9] : 0, rssEnd = rss.empty() ? 0 : rss.back();
  double rssMax = 0;
  for (size_t i = 9; i < rss.size(); ++i) rssMax = std::max(rssMax, rss[i]);
  std::printf("stream: %ld changes sent in %.1f s, %d passes; main thread %.1f %% of a core after 10 s\n",
              driver.sent(), double(elapsedMs) / 1000.0, passes, cpuPercent);
  std::printf("RSS: %.1f MB loaded, %.1f MB at 10 s, %.1f MB at %d s (max %.1f)\n", rssLoaded, rss10, rssEnd,
              int(rss.size()), rssMax);
  std::printf("RSS per second:");
  for (double r : rss) std::printf(" %.1f", r);
  std::printf("\n\n");

  std::printf("BENCH live: start to presence window filled | %.1f ms | < 300 ms | 600 ms (report)\n", startToFilled);
  std::printf("BENCH live: main thread at 1,000 changes a second | %.1f %% | < 15 %% | 41-47 %% (report)\n", cpuPercent);
  std::printf("BENCH live: RSS after the load | %.1f MB | - | 64 MB (report)\n", rssLoaded);
  std::printf("BENCH live: RSS growth from 10 s to %d s | %.1f MB | < 5 MB | +30 MB in 30 s (report)\n",
              int(rss.size()), rssMax - rss10);
  std::fflush(stdout);
  window.reset();
  session->DisconnectSession();
  sim.write("quit\n");
  if (!sim.waitForFinished(5000)) sim.kill();
  return 0;
}
