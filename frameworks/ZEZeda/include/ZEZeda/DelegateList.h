#pragma once
// The machinery behind every delegate list of the framework (the hub's and
// the collections'). Members are raw, unowned pointers kept in order of
// registration, each once.
//
// Delivery: a delivery pins the delegate (records it as running on the
// delivering thread) and checks that it is still registered; remove() waits
// until no delivery to that delegate runs on another thread, so once it has
// returned the delegate gets nothing more. A delivery running on the
// remover's own thread (removal from inside the callback) is not waited for.
#include <QList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class DelegateCore {
public:
  bool add(void *d);      // false when already there
  bool remove(void *d);   // false when it was not there; waits as above
  void replace(void *d);  // single-slot use: the list becomes {d} (or {} for nullptr)
  bool contains(void *d) const;
  bool isEmpty() const;
  QList<void *> snapshot() const;

  // Marks d as being delivered to on this thread when it is still a member.
  bool pin(void *d);
  void unpin(void *d);

  // Calls f once for each distinct delegate of the lists, in list order,
  // skipping the ones removed meanwhile. A delegate in several lists is
  // pinned in each list that holds it.
  static void deliverOnce(const QList<std::shared_ptr<DelegateCore>> &lists,
                          const std::function<void(void *)> &f);

private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  QList<void *> members_;
  struct Running {
    void *delegate;
    void *thread;
    int depth;
  };
  QList<Running> running_;
};

// A typed list over DelegateCore.
template <class D>
class DelegateList {
public:
  void add(D *d);
  void remove(D *d);           // waits for a delivery to d running on another thread
  template <class F>
  void forEach(F &&f) const;   // f(D*) for each live delegate
  bool contains(D *d) const;

  struct State;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <class D>
struct DelegateList<D>::State : DelegateCore {};

template <class D>
void DelegateList<D>::add(D *d) {
  if (d) state_->add(static_cast<void *>(d));
}

template <class D>
void DelegateList<D>::remove(D *d) {
  if (d) state_->remove(static_cast<void *>(d));
}

template <class D>
bool DelegateList<D>::contains(D *d) const {
  return d && state_->contains(static_cast<void *>(d));
}

template <class D>
template <class F>
void DelegateList<D>::forEach(F &&f) const {
  DelegateCore::deliverOnce({state_}, [&f](void *p) { f(static_cast<D *>(p)); });
}
