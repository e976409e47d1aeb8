#include "platform/ThreadEnds.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QObject>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace ThreadEnds {

namespace {

std::mutex g_mutex;
std::vector<long> g_finished;  // kernel ids of watched threads that finished
std::once_flag g_atExit;

bool isGone(long tid) { return !QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(tid)); }

void noteFinished(long tid) {
  std::lock_guard lock(g_mutex);
  // A long run starts and ends pool threads again and again: keep only the
  // ones still on their way out.
  std::erase_if(g_finished, [](long t) { return isGone(t); });
  g_finished.push_back(tid);
}

void waitAtExit() { waitForFinishedThreads(); }

// The other threads as the kernel sees them: how many, and whether any of
// them is runnable. A thread on its way out that the scheduler has not run
// again yet (a busy machine) is runnable; one parked in a pool or an event
// loop sleeps. Read without Qt: this runs while the process comes apart.
struct OtherThreads {
  int count = 0;
  bool anyRunnable = false;
};

OtherThreads otherThreads() {
  OtherThreads seen;
  DIR *tasks = ::opendir("/proc/self/task");
  if (!tasks) return seen;
  const long self = currentThreadId();
  while (const dirent *entry = ::readdir(tasks)) {
    const long tid = std::strtol(entry->d_name, nullptr, 10);
    if (tid <= 0 || tid == self) continue;
    ++seen.count;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone meanwhile
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) continue;
    stat[n] = '\0';
    // "tid (name) S ...": the name may hold anything, the state follows its last ')'.
    const char *close = std::strrchr(stat, ')');
    if (close && close[1] == ' ' && close[2] == 'R') seen.anyRunnable = true;
  }
  ::closedir(tasks);
  return seen;
}

}  // namespace

void waitForThreadsLeaving(int ms) {
  const QDeadlineTimer deadline(ms);
  OtherThreads now = otherThreads();
  QDeadlineTimer steady(250);
  while (now.count > 0 && !deadline.hasExpired() && (now.anyRunnable || !steady.hasExpired())) {
    QThread::usleep(2000);
    const OtherThreads next = otherThreads();
    if (next.count < now.count) steady.setRemainingTime(250);
    now = next;
  }
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Qt Core deletes its per-thread key as it is unloaded at exit, and in our
// programs the leak check runs after that. A thread that reaches its last clean-up once the
// key is gone never lets go of its thread data, and once it has ended
// nothing points there any more: the check reports it. Qt's D-Bus
// connection thread, which Qt's own global object stops only at exit, is
// the one seen. Registered as this library loads, this runs as the library
// is unloaded, after every global object's destructor and before Qt Core
// goes: the threads still on their way out are let go first. Only where the
// check is built in: elsewhere nothing looks at what an ending process leaves
// behind, and it need not wait.
[[maybe_unused]] const int registeredAtLoad = std::atexit([] { waitForThreadsLeaving(); });
#endif

}  // namespace

long currentThreadId() { return long(::gettid()); }

void watchCurrentThread() {
  thread_local bool watched = false;
  if (watched) return;
  watched = true;
  QThread *thread = QThread::currentThread();
  // The main thread ends with the process.
  const QCoreApplication *app = QCoreApplication::instance();
  if (!thread || (app && thread == app->thread())) return;
  // Handlers registered now run after main returns and after the
  // application object (which joins the global pool) is gone.
  std::call_once(g_atExit, [] { std::atexit(waitAtExit); });
  const long tid = currentThreadId();
  // Emitted on the thread itself as its run ends.
  QObject::connect(thread, &QThread::finished, [tid] { noteFinished(tid); });
}

void waitUntilGone(long tid, int ms) {
  if (tid <= 0) return;
  const QDeadlineTimer deadline(ms);
  while (!isGone(tid) && !deadline.hasExpired()) QThread::usleep(500);
}

void waitForFinishedThreads(int ms) {
  std::vector<long> finished;
  {
    std::lock_guard lock(g_mutex);
    finished.swap(g_finished);
  }
  const QDeadlineTimer deadline(ms);
  for (long tid : finished) waitUntilGone(tid, int(qMax<qint64>(0, deadline.remainingTime())));
}

}  // namespace ThreadEnds
