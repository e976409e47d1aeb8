// The session against the simulator's large office (5,000 extensions, 1,000
// users): how long a full load takes, and how long a device-state change
// takes from the simulator to a devices delegate at 1,000 changes a second.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "bench/BenchSmoke.h"
#include "ZEZeda/ZEZeda.h"
#include "platform/UserDefaults.h"
#include "telsim/TelSimServer.h"

namespace {

const int kDevices = BenchSmoke::size(5000, 300);
const int kUsers = BenchSmoke::size(1000, 60);
using Clock = std::chrono::steady_clock;

// Figures for the summary lines, from the last run of each benchmark.
std::vector<double> g_loadMs, g_loadCpuMs;
double g_latencyMedian = -1, g_latencyP99 = -1;
bool g_failed = false;  // a benchmark that could not run fails the program

void skipWithError(benchmark::State &state, const char *why) {
  g_failed = true;
  state.SkipWithError(why);
}

// CPU time (ns) the threads of that name have run, from the scheduler's
// accounting: what a load costs the session thread, apart from waiting.
double threadCpuNs(const char *name) {
  double total = 0;
  QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name) continue;
    QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
    if (stat.open(QIODevice::ReadOnly)) total += stat.readAll().split(' ').value(0).toDouble();
  }
  return total;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

TelSim::TelSimThread &simulator(int devices = kDevices) {
  // One simulator per office size, made when first asked for.
  static std::map<int, std::unique_ptr<TelSim::TelSimThread>> sims;
  auto &sim = sims[devices];
  if (!sim) sim = std::make_unique<TelSim::TelSimThread>(TelSim::largeScenario(devices, devices / 5));
  return *sim;
}

std::map<int, std::vector<double>> g_scaling;  // office size → load times

bool waitUntil(const std::function<bool()> &condition, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QThread::usleep(100);
  }
  return true;
}

std::shared_ptr<Session> connect(TelSim::TelSimThread &sim) {
  auto session = Session::ResetSharedSession();
  session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(sim->port()), QStringLiteral("bench"),
                                  QStringLiteral("bench"), QStringLiteral("1000"), false, 2);
  return session;
}

void BM_FullLoad(benchmark::State &state) {
  auto &sim = simulator();
  if (!sim.ok()) {
    skipWithError(state, qPrintable(sim.error()));
    return;
  }
  double cpuTotal = 0;
  for (auto _ : state) {
    // The load runs from StartSessionWithServer until the snapshot is
    // complete; the reset before it (which ends the last round's session)
    // is reported apart.
    const auto resetStart = Clock::now();
    auto session = Session::ResetSharedSession();
    const auto start = Clock::now();
    const double cpuBefore = threadCpuNs("TelephonySessio");
    session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(sim->port()), QStringLiteral("bench"),
                                    QStringLiteral("bench"), QStringLiteral("1000"), false, 2);
    Clock::time_point firstDevice{};
    const bool loaded = waitUntil(
        [&] {
          if (firstDevice == Clock::time_point{} && session->Devices()->count() > 0) firstDevice = Clock::now();
          return session->Devices()->GetPhase();
        },
        30000);
    const auto end = Clock::now();
    if (!loaded) {
      skipWithError(state, "the snapshot never completed");
      return;
    }
    using Ms = std::chrono::duration<double, std::milli>;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    const double cpuMs = (threadCpuNs("TelephonySessio") - cpuBefore) / 1e6;
    cpuTotal += cpuMs;
    g_loadMs.push_back(Ms(end - start).count());
    g_loadCpuMs.push_back(cpuMs);
    state.counters["session_cpu_ms"] = benchmark::Counter(cpuTotal, benchmark::Counter::kAvgIterations);
    // Averaged over the rounds: the reset, and the time until the first
    // device is in the collection (the server's first list packet).
    state.counters["reset_ms"] = benchmark::Counter(Ms(start - resetStart).count(), benchmark::Counter::kAvgIterations);
    state.counters["first_device_ms"] =
        benchmark::Counter(Ms(firstDevice - start).count(), benchmark::Counter::kAvgIterations);
    state.counters["devices"] = session->Devices()->count();
    state.counters["users"] = session->Users()->GetCopyOfEntities().size();
    session->CloseSocket();
  }
}

// The same load for offices of other sizes (users a fifth of the
// extensions): the time should grow with the size, no faster.
void BM_LoadScaling(benchmark::State &state) {
  const int devices = int(state.range(0));
  auto &sim = simulator(devices);
  if (!sim.ok()) {
    skipWithError(state, qPrintable(sim.error()));
    return;
  }
  {
    // A first login warms the simulator's written snapshot.
    auto warm = connect(sim);
    waitUntil([&] { return warm->Devices()->GetPhase(); }, 60000);
    warm->CloseSocket();
  }
  for (auto _ : state) {
    auto session = Session::ResetSharedSession();
    const auto start = Clock::now();
    session->StartSessionWithServer(QStringLiteral("127.0.0.1:%1").arg(sim->port()), QStringLiteral("bench"),
                                    QStringLiteral("bench"), QStringLiteral("1000"), false, 2);
    if (!waitUntil([&] { return session->Devices()->GetPhase(); }, 60000)) {
      skipWithError(state, "the snapshot never completed");
      return;
    }
    const auto end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    g_scaling[devices].push_back(std::chrono::duration<double, std::milli>(end - start).count());
    session->CloseSocket();
  }
}

// Records when each device reached the state the benchmark set.
class LatencyProbe : public DevicesMonitorDelegate {
public:
  void DeviceChanged(const DevicePtr &device) override {
    const auto now = Clock::now();
    QMutexLocker lock(&mutex);
    const QString key = device->ShortName() + QLatin1Char('/') + QString::number(device->State());
    if (!received.contains(key)) received.insert(key, now);
  }
  QMutex mutex;
  QHash<QString, Clock::time_point> received;
};

void BM_DeviceStateLatency(benchmark::State &state) {
  auto &sim = simulator();
  if (!sim.ok()) {
    skipWithError(state, qPrintable(sim.error()));
    return;
  }
  auto session = connect(sim);
  if (!waitUntil([&] { return session->Devices()->GetPhase(); }, 30000)) {
    skipWithError(state, "the snapshot never completed");
    return;
  }
  LatencyProbe probe;
  BackgroundHandler::SharedHandler()->AddDevicesMonitorDelegate(&probe);
  const int kEvents = BenchSmoke::size(1000, 50);
  int round = 0;
  for (auto _ : state) {
    // Alternate between two states so that every change is a real change.
    const int target = (round++ % 2 == 0) ? DeviceStateOffHook : DeviceStateOnline;
    std::vector<std::pair<QString, Clock::time_point>> sent;
    sent.reserve(kEvents);
    const auto begin = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
      // 1,000 changes a second: change i is due i ms after the start.
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(i));
      const QString ext = QString::number(1001 + (i % (kDevices - 1)));
      const auto t = Clock::now();
      sim->setDeviceState(ext, target);
      sent.emplace_back(ext + QLatin1Char('/') + QString::number(target), t);
    }
    const bool all = waitUntil(
        [&] {
          QMutexLocker lock(&probe.mutex);
          return std::all_of(sent.begin(), sent.end(),
                             [&](const auto &s) { return probe.received.contains(s.first); });
        },
        20000);
    const auto end = Clock::now();
    std::vector<double> latencies;
    {
      QMutexLocker lock(&probe.mutex);
      for (const auto &[key, t] : sent) {
        if (probe.received.contains(key))
          latencies.push_back(std::chrono::duration<double, std::milli>(probe.received.value(key) - t).count());
      }
      probe.received.clear();
    }
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    if (!all || latencies.empty()) {
      skipWithError(state, "not every change reached the delegate");
      break;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    g_latencyMedian = latencies[latencies.size() / 2];
    g_latencyP99 = latencies[latencies.size() * 99 / 100];
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_ms"] = latencies.back();
    state.counters["delivered"] = double(latencies.size());
  }
  BackgroundHandler::SharedHandler()->RemoveDevicesMonitorDelegate(&probe);
  session->CloseSocket();
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  MemoryUserDefaults defaults;
  BackgroundHandler::SharedHandler()->SetUserDefaults(&defaults);
  const bool smoke = BenchSmoke::on();
  benchmark::RegisterBenchmark("BM_FullLoad", BM_FullLoad)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(smoke ? 1 : 5);
  auto *scaling = benchmark::RegisterBenchmark("BM_LoadScaling", BM_LoadScaling);
  for (int devices : smoke ? std::vector<int>{100, 300} : std::vector<int>{1000, 5000, 20000}) scaling->Arg(devices);
  scaling->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke ? 1 : 5);
  benchmark::RegisterBenchmark("BM_DeviceStateLatency", BM_DeviceStateLatency)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(smoke ? 1 : 3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Summary lines for scripts/bench.
  if (!g_loadMs.empty()) {
    std::printf("BENCH session: load of 5,000 extensions and 1,000 users | %.1f ms | < 30 ms | 83 ms (report)\n",
                median(g_loadMs));
    std::printf("BENCH session: CPU of the session thread per load | %.1f ms | - | -\n", median(g_loadCpuMs));
  }
  for (const auto &[devices, times] : g_scaling)
    std::printf("BENCH session: load of %d extensions | %.1f ms | linear | %.2f us per extension\n", devices,
                median(times), median(times) * 1000.0 / devices);
  if (g_latencyMedian >= 0)
    std::printf("BENCH session: device change to delegate at 1,000 a second, median | %.3f ms | < 2 ms | p99 %.3f ms\n",
                g_latencyMedian, g_latencyP99);
  std::fflush(stdout);
  return g_failed ? 1 : 0;
}
