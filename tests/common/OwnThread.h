#pragma once
// Runs a test's caller on a thread of its own, started and joined by the
// standard library. The thread checker sees that start and that join; it
// does not see a pool's queue or a QFuture's result, which Qt hands over
// under locks of its own, and would take what the caller did for a race.
#include <chrono>
#include <future>
#include <utility>

template <class F>
auto onOwnThread(F &&f) {
  return std::async(std::launch::async, std::forward<F>(f));
}

// The same, for a test that polls the result while its own thread spins the
// event loop, and reads it more than once.
template <class F>
auto startOnOwnThread(F &&f) {
  return onOwnThread(std::forward<F>(f)).share();
}

template <class T>
bool isReady(const std::shared_future<T> &result) {
  return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
