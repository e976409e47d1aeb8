/*
 * Keeps a list of distinct opaque pointers and calls into them without holding the lock during the
 * call. A thread pins a pointer before calling into it and unpins it afterwards, and remove waits
 * until no other thread has it pinned. deliverOnce builds on this to call each pointer at most
 * once across several lists.
 */
#include "ZEZeda/DelegateList.h"

#include <QSet>
#include <QThread>

namespace {
void *thisThread() { return static_cast<void *>(QThread::currentThreadId()); }
}  // namespace

bool DelegateCore::add(void *d) {
  if (!d) return false;
  std::unique_lock lock(mutex_);
  if (members_.contains(d)) return false;
  members_.append(d);
  return true;
}

bool DelegateCore::remove(void *d) {
  if (!d) return false;
  std::unique_lock lock(mutex_);
  // Taken out before the wait, so no new pin succeeds unless d is added again. Pins of the calling
  // thread are not waited for, so a delegate can remove itself from within its own call.
  const bool was = members_.removeAll(d) > 0;
  void *self = thisThread();
  auto runningElsewhere = [&] {
    for (const Running &r : running_)
      if (r.delegate == d && r.thread != self) return true;
    return false;
  };
  idle_.wait(lock, [&] { return !runningElsewhere(); });
  return was;
}

void DelegateCore::replace(void *d) {
  QList<void *> old;
  {
    std::unique_lock lock(mutex_);
    old = members_;
    members_.clear();
    if (d) members_.append(d);
  }
  // The replaced ones get the same guarantee as removed ones.
  for (void *o : old)
    if (o != d) remove(o);
}

bool DelegateCore::contains(void *d) const {
  std::unique_lock lock(mutex_);
  return members_.contains(d);
}

bool DelegateCore::isEmpty() const {
  std::unique_lock lock(mutex_);
  return members_.isEmpty();
}

QList<void *> DelegateCore::snapshot() const {
  std::unique_lock lock(mutex_);
  return members_;
}

bool DelegateCore::pin(void *d) {
  std::unique_lock lock(mutex_);
  if (!members_.contains(d)) return false;
  void *self = thisThread();
  // Nested calls on one thread share an entry: two pins make depth 2, and only the second unpin
  // wakes remove.
  for (Running &r : running_) {
    if (r.delegate == d && r.thread == self) {
      ++r.depth;
      return true;
    }
  }
  running_.append({d, self, 1});
  return true;
}

void DelegateCore::unpin(void *d) {
  std::unique_lock lock(mutex_);
  void *self = thisThread();
  for (qsizetype i = 0; i < running_.size(); ++i) {
    Running &r = running_[i];
    if (r.delegate == d && r.thread == self) {
      if (--r.depth == 0) {
        running_.removeAt(i);
        idle_.notify_all();
      }
      return;
    }
  }
}

void DelegateCore::deliverOnce(const QList<std::shared_ptr<DelegateCore>> &lists,
                               const std::function<void(void *)> &f) {
  QList<void *> order;
  QSet<void *> seen;
  for (const auto &l : lists) {
    if (!l) continue;
    for (void *d : l->snapshot()) {
      if (!seen.contains(d)) {
        seen.insert(d);
        order.append(d);
      }
    }
  }
  QList<DelegateCore *> pinned;
  for (void *d : order) {
    pinned.clear();
    // Pinned in each list that still holds it, so a removal from any of them waits for f.
    for (const auto &l : lists)
      if (l && !pinned.contains(l.get()) && l->pin(d)) pinned.append(l.get());
    if (pinned.isEmpty()) continue;  // removed since the snapshot
    // A destructor, so the pins are also released when f throws.
    struct Unpin {
      QList<DelegateCore *> &lists;
      void *d;
      ~Unpin() {
        for (DelegateCore *l : lists) l->unpin(d);
      }
    } unpin{pinned, d};
    f(d);
  }
}
