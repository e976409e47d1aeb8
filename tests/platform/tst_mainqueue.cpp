/*
 * Checks which thread queued work runs on, and when. Work posted to the main queue waits for the
 * event loop, and run executes on the spot when called on the main thread. Delivery needs a
 * turning event loop, which the QTRY macros provide by handling events while they poll.
 */
#include <QAtomicInt>
#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include "platform/MainQueue.h"

class TestMainQueue : public QObject {
  Q_OBJECT
private slots:
  void postFromWorkerRunsOnGuiThreadInOrder();
  void postOnGuiThreadRunsAfterCurrentEvent();
  void runOnGuiThreadIsImmediate();
  void runFromWorkerIsPosted();
  void globalQueueRunsOffGuiThread();
};

void TestMainQueue::postFromWorkerRunsOnGuiThreadInOrder() {
  QList<int> order;
  QList<bool> onMain;
  bool workerSeenAsMain = true;
  QThread *worker = QThread::create([&] {
    workerSeenAsMain = MainQueue::isMainThread();
    for (int i = 0; i < 100; ++i)
      MainQueue::post([&, i] {
        order.append(i);
        onMain.append(MainQueue::isMainThread() && QThread::currentThread() == QCoreApplication::instance()->thread());
      });
  });
  worker->start();
  // This wait does not turn the main event loop, so the closures stay queued until QTRY below; the
  // lists are then touched by one thread and need no lock.
  QVERIFY(worker->wait(10000));
  delete worker;
  QVERIFY(!workerSeenAsMain);
  QTRY_COMPARE_WITH_TIMEOUT(order.size(), 100, 10000);
  for (int i = 0; i < 100; ++i) QCOMPARE(order[i], i);
  QVERIFY(!onMain.contains(false));
}

void TestMainQueue::postOnGuiThreadRunsAfterCurrentEvent() {
  bool ran = false;
  MainQueue::post([&] { ran = true; });
  QVERIFY(!ran);  // never re-entrant
  QTRY_VERIFY(ran);
}

void TestMainQueue::runOnGuiThreadIsImmediate() {
  QVERIFY(MainQueue::isMainThread());
  bool ran = false;
  MainQueue::run([&] { ran = true; });
  QVERIFY(ran);
}

void TestMainQueue::runFromWorkerIsPosted() {
  // 0 means not run yet and 2 means run on the wrong thread.
  QAtomicInt ranOnMain = 0;
  QSemaphore done;
  QThreadPool::globalInstance()->start([&] {
    MainQueue::run([&] { ranOnMain = MainQueue::isMainThread() ? 1 : 2; });
    done.release();
  });
  // The main thread is blocked here, so a run that waited for its closure to finish there would
  // time out.
  QVERIFY(done.tryAcquire(1, 10000));
  QTRY_COMPARE(ranOnMain.loadRelaxed(), 1);
}

void TestMainQueue::globalQueueRunsOffGuiThread() {
  constexpr int kJobs = 50;
  QSemaphore done;
  QAtomicInt offMain = 0;
  for (int i = 0; i < kJobs; ++i)
    GlobalQueue::post([&] {
      if (!MainQueue::isMainThread()) offMain.fetchAndAddRelaxed(1);
      done.release();
    });
  QVERIFY(done.tryAcquire(kJobs, 10000));
  QCOMPARE(offMain.loadRelaxed(), kJobs);
}

QTEST_GUILESS_MAIN(TestMainQueue)
#include "tst_mainqueue.moc"
