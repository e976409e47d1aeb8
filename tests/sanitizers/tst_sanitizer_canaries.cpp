// Faults made on purpose, one per test function, that a sanitizer build must
// report. ctest runs each function on its own and passes it only on the
// report (tests/sanitizers/CMakeLists.txt), so options or suppressions that
// would hide such a fault in our code turn the run red instead.
#include <QThread>
#include <QtTest>
#include <thread>

namespace {

// Written by two threads with nothing between them.
int g_unguarded = 0;

[[gnu::noinline]] void canaryWriteOnQThread() { g_unguarded = g_unguarded + 1; }
[[gnu::noinline]] void canaryWriteOnStdThread() { g_unguarded = g_unguarded + 2; }
[[gnu::noinline]] void canaryWriteInTestSlot() { g_unguarded = g_unguarded + 3; }

// Kept through a volatile pointer only, so that the block is really made,
// then dropped: nothing points to it any more.
int *volatile g_lost = nullptr;
[[gnu::noinline]] void canaryLoseBlock() {
  g_lost = new int[40];
  g_lost[0] = 1;
  g_lost = nullptr;
}

}  // namespace

class SanitizerCanaries : public QObject {
  Q_OBJECT
private slots:
  // One side on a QThread (started inside Qt Core), the other on the
  // thread that started it.
  void raceOnQThread() {
    QThread *worker = QThread::create(canaryWriteOnQThread);
    worker->start();
    canaryWriteInTestSlot();
    QVERIFY(worker->wait(60000));
    delete worker;
  }
  // A test slot (under QTest's runner) against a std::thread.
  void raceInSlotAgainstStdThread() {
    std::thread other(canaryWriteOnStdThread);
    canaryWriteInTestSlot();
    other.join();
  }
  void leakInSlot() { canaryLoseBlock(); }
};

QTEST_GUILESS_MAIN(SanitizerCanaries)
#include "tst_sanitizer_canaries.moc"
