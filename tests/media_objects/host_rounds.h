// Host threads that go round after round, each round with handlers of its
// own, while the SDK's threads deliver all the while: the handlers the rounds
// made, kept (marked freed, never freed) until the test reads what they heard,
// and the threads' run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "teardown_support.h"

namespace tovu_media_objects_test {

// The handlers of every round, from any thread. A handler's body may linger
// a little in a call, as a host's handler works; stopLingering() cuts the
// lingers short.
class RoundHandlers {
 public:
  HostHandler* make() {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.emplace_back(new HostHandler());
    return handlers_.back().get();
  }
  // Works on for `most`, or until stopLingering().
  void linger(std::chrono::microseconds most) {
    std::unique_lock<std::mutex> lock(lingerMutex_);
    lingerEnded_.wait_for(lock, most, [this] { return stopped_; });
  }
  void stopLingering() {
    std::lock_guard<std::mutex> lock(lingerMutex_);
    stopped_ = true;
    lingerEnded_.notify_all();
  }
  void markAllFreed() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& h : handlers_) h->freed = true;
  }
  // The calls of all of them, and those made once a handler was marked
  // freed.
  int calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& h : handlers_) n += h->calls.load();
    return n;
  }
  int lateCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& h : handlers_) n += h->lateCalls.load();
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<HostHandler>> handlers_;
  std::mutex lingerMutex_;
  std::condition_variable lingerEnded_;
  bool stopped_ = false;
};

// Runs `host(t)` on `hosts` threads (t from 0) while `sdks` threads call
// `deliver` over and over until every host thread has ended; returns once
// all have.
inline void roundsBesideSdkThreads(int hosts, const std::function<void(int)>& host, int sdks,
                                   const std::function<void()>& deliver) {
  std::atomic<int> running{hosts};
  std::vector<std::thread> threads;
  for (int t = 0; t < hosts; ++t) {
    threads.emplace_back([&, t] {
      host(t);
      running.fetch_sub(1);
    });
  }
  for (int d = 0; d < sdks; ++d) {
    threads.emplace_back([&] {
      while (running.load() != 0) deliver();
    });
  }
  for (std::thread& th : threads) th.join();
}

}  // namespace tovu_media_objects_test
