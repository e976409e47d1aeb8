#include "platform/ThreadEnds.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QThread>
#include <cstdlib>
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

#if defined(__SANITIZE_ADDRESS__)
int threadCount() {
  const QDir tasks(QStringLiteral("/proc/self/task"));
  return int(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Threads that are not watched (Qt's own, such as the D-Bus connection's,
// stopped by its global objects at exit, and any other library's) have the
// same last moment. The leak check runs after every other handler at exit:
// until then, the threads still on their way out are let go, that is,
// until their number has not fallen for a while. Only where that check is
// built in: elsewhere nothing looks at what an ending process left behind.
void waitForThreadsLeaving() {
  const QDeadlineTimer deadline(3000);
  int count = threadCount();
  QDeadlineTimer steady(250);
  while (count > 1 && !steady.hasExpired() && !deadline.hasExpired()) {
    QThread::usleep(2000);
    const int now = threadCount();
    if (now < count) steady.setRemainingTime(250);
    count = now;
  }
}

// Registered as the library loads, before any global object of Qt's that
// owns a thread, so that it runs after their destructors.
[[maybe_unused]] const int registeredAtLoad = std::atexit(waitForThreadsLeaving);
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
