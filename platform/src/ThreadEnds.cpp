#include "platform/ThreadEnds.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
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
