// A worker thread is still there for a moment after its pool or its QThread
// says it is done (its last clean-up runs after that). Code that ends the
// process after joining its workers waits for that moment to pass; here the
// moment is stretched by a clean-up that takes a while.
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <limits>
#include <thread>

#include "platform/ThreadEnds.h"

namespace {
// Destroyed as its thread ends, after the thread's finished signal.
struct SlowLastCleanUp {
  ~SlowLastCleanUp() { QThread::msleep(300); }
};

bool alive(long tid) { return QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(tid)); }

std::atomic<long> g_leaving{0};  // the thread that is on its way out

QMutex g_mutex;
QList<long> g_ran;  // threads the tasks ran on

QList<long> ranThreads() {
  QMutexLocker lock(&g_mutex);
  return g_ran;
}

void work() {
  ThreadEnds::watchCurrentThread();
  thread_local SlowLastCleanUp cleanUp;
  (void)cleanUp;
  QMutexLocker lock(&g_mutex);
  if (!g_ran.contains(ThreadEnds::currentThreadId())) g_ran << ThreadEnds::currentThreadId();
}
}  // namespace

class TestThreadEnds : public QObject {
  Q_OBJECT
private slots:
  void init() {
    QMutexLocker lock(&g_mutex);
    g_ran.clear();
  }

  void joinedWorkersAreGoneOnceWaitedFor_data() {
    QTest::addColumn<QString>("worker");
    QTest::newRow("pool threads") << "pool";
    QTest::newRow("a thread of its own") << "thread";
  }
  void joinedWorkersAreGoneOnceWaitedFor() {
    QFETCH(QString, worker);
    if (worker == "pool") {
      QThreadPool pool;
      pool.setMaxThreadCount(3);
      for (int i = 0; i < 6; ++i) pool.start(work);
      pool.waitForDone();
    } else {
      QThread *thread = QThread::create(work);
      thread->start();
      QVERIFY(thread->wait(10000));
      delete thread;
    }
    const QList<long> ran = ranThreads();
    QVERIFY(!ran.isEmpty());
    ThreadEnds::waitForFinishedThreads(5000);
    for (long tid : ran) QVERIFY2(!alive(tid), qPrintable(QStringLiteral("thread %1 is still there").arg(tid)));
  }

  // As the process ends, a thread on its way out that the scheduler has not
  // run again yet (a busy machine) is still runnable: it is waited for,
  // however long the number of threads stays the same meanwhile.
  void leavingThreadIsWaitedForWhileItStillRuns() {
    g_leaving = 0;
    std::thread leaving([] {
      g_leaving = ThreadEnds::currentThreadId();
      const QDeadlineTimer end(800);
      while (!end.hasExpired()) {
      }
    });
    leaving.detach();
    QTRY_VERIFY(g_leaving.load() != 0);
    ThreadEnds::waitForThreadsLeaving(5000);
    QVERIFY2(!alive(g_leaving.load()), "the leaving thread is still there");
  }

  // Threads that are still at work, or idle in a pool that lives on, are
  // not waited for.
  void livingWorkersAreNotWaitedFor() {
    QThreadPool pool;
    pool.setExpiryTimeout(-1);
    pool.start(work);
    QTRY_VERIFY(!ranThreads().isEmpty());
    // Unbounded here: waiting for this thread would hang the test.
    ThreadEnds::waitForFinishedThreads(std::numeric_limits<int>::max());
    QVERIFY(alive(ranThreads().first()));
    pool.waitForDone();
  }
};

QTEST_GUILESS_MAIN(TestThreadEnds)
#include "tst_thread_ends.moc"
