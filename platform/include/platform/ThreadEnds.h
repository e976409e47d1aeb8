#pragma once
// Qt runs its threads detached: QThread::wait() and QThreadPool::waitForDone()
// return as soon as a thread's work is done, a moment before the kernel has
// ended it and it has let go of its thread data. A process that ends within
// that moment leaves the data behind (Qt Core drops the per-thread key that
// lets go of it as it is unloaded), and the leak check at exit reports it.
// Worker threads are watched from their first task; where their pool is
// joined, and once more as the process ends, the ones that have finished
// are waited for, briefly, until they are gone.
namespace ThreadEnds {

// Called on a worker thread (cheap after the first call on that thread):
// notes the thread's end when its QThread finishes.
void watchCurrentThread();

// Waits at most `ms` until every watched thread that has finished is gone.
void waitForFinishedThreads(int ms = 1000);

// Waits at most `ms` until the thread with the kernel id `tid` is gone.
void waitUntilGone(long tid, int ms);

// Waits at most `ms` while other threads are still leaving: until none is
// runnable and their number has not fallen for a moment. Threads that are
// parked (an idle pool, an event loop) are not waited for.
void waitForThreadsLeaving(int ms = 3000);

// The calling thread's kernel id.
long currentThreadId();

}  // namespace ThreadEnds
