// Faults made on purpose, one per test function, that a sanitizer build must
// report. ctest runs each function on its own and passes it only on the
// report (tests/sanitizers/CMakeLists.txt), so options or suppressions that
// would hide such a fault in our code turn the run red instead.
#include "platform/MainQueue.h"

#include <QThread>
#include <QtTest>
#include <atomic>
#include <thread>

namespace {

// Written by two threads with nothing between them.
int g_unguarded = 0;

[[gnu::noinline]] void canaryWriteOnQThread() { g_unguarded = g_unguarded + 1; }
[[gnu::noinline]] void canaryWriteOnStdThread() { g_unguarded = g_unguarded + 2; }
[[gnu::noinline]] void canaryWriteInTestSlot() { g_unguarded = g_unguarded + 3; }
[[gnu::noinline]] int canaryReadInPostedCall() { return g_unguarded; }
// The write after a post gets a place of its own per try: the tool finds a
// race from the few accesses it still holds of a place, and on a loaded
// machine it has been seen to miss one such race in a few hundred runs.
struct alignas(64) Place {
  int value = 0;
};
Place g_afterPost[3];
[[gnu::noinline]] void canaryWriteAfterPost(int at) { g_afterPost[at].value = g_afterPost[at].value + 4; }
[[gnu::noinline]] int canaryReadAfterPostInPostedCall(int at) { return g_afterPost[at].value; }
// Where a read is kept, so that the compiler does not drop it.
volatile int g_seen = 0;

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
    class Worker : public QThread {
      void run() override { canaryWriteOnQThread(); }
    } worker;
    worker.start();
    canaryWriteInTestSlot();
    QVERIFY(worker.wait(60000));
  }
  // A test slot (under QTest's runner) against a std::thread.
  void raceInSlotAgainstStdThread() {
    std::thread other(canaryWriteOnStdThread);
    canaryWriteInTestSlot();
    other.join();
  }
  // A post to the GUI thread orders the call after what the poster did
  // before it: that is no race, and the tool must see no race in it.
  void writeBeforePost() {
    std::atomic<bool> ran{false};
    std::thread poster([&ran] {
      canaryWriteOnStdThread();
      MainQueue::post([&ran] {
        QCOMPARE(canaryReadInPostedCall(), 2);
        ran = true;
      });
    });
    QTRY_VERIFY_WITH_TIMEOUT(ran, 60000);
    poster.join();
  }
  // ... and only that: a write after the post, read in the posted call, is
  // still a race.
  void writeAfterPost() {
    // Each try is the whole race; the first one the tool reports ends the
    // run (halt_on_error), so the tries after it never run.
    for (int at = 0; at < 3; ++at) {
      std::atomic<bool> ran{false};
      std::thread poster([&ran, at] {
        MainQueue::post([&ran, at] {
          g_seen = canaryReadAfterPostInPostedCall(at);
          ran = true;
        });
        canaryWriteAfterPost(at);
        // Alive until the call has run: its end would order the write before
        // the read as the thread's clean-up takes locks the GUI thread takes.
        while (!ran) std::this_thread::yield();
      });
      QTRY_VERIFY_WITH_TIMEOUT(ran, 60000);
      poster.join();
    }
  }
  void leakInSlot() { canaryLoseBlock(); }
};

QTEST_GUILESS_MAIN(SanitizerCanaries)
#include "tst_sanitizer_canaries.moc"
