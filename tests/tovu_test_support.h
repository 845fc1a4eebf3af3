// Helpers shared by the test programs: temporary folders, file reading, a
// time limit for threaded scenarios, and the gates and flags their threads
// meet at.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Which sanitizer the program is built with, if any.
#if defined(__SANITIZE_ADDRESS__)
#define TOVU_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVU_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TOVU_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVU_TEST_TSAN 1
#endif
#endif

namespace tovu_test {

#if defined(TOVU_TEST_ASAN)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(TOVU_TEST_TSAN)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Raises `peak` to `value` when that is more, whatever other threads raise
// it to meanwhile.
template <typename T>
void raiseTo(std::atomic<T>& peak, typename std::atomic<T>::value_type value) {
  T seen = peak.load();
  while (value > seen && !peak.compare_exchange_weak(seen, value)) {
  }
}

// Runs `scenario` on a thread of its own; a scenario still running after
// `seconds` is deadlocked: reported, and the program ends instead of hanging.
inline void runWithin(int seconds, const std::function<void()>& scenario) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread runner([&] {
    scenario();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "%s: still running after %d s, a deadlock\n", test ? test->name() : "test", seconds);
    std::fflush(stderr);
    std::_Exit(1);
  }
  lock.unlock();
  runner.join();
}

// The limit of a wait that the very condition the test awaits ends (a
// handler that works on until a call that must not wait for it returns):
// far beyond any slowness of a loaded machine, so that only a real wait
// runs it out.
constexpr std::chrono::seconds kConditionLimit(10);

// Waits for `condition`, failing rather than hanging after `limit`. Checks
// at once, then between short sleeps: a loop of yields would take the CPU
// from the threads that make the condition true on a loaded machine.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = kConditionLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A fresh folder below the system's temporary folder, removed again when the
// object goes away.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tovu-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as UTF-8 text, with the platform's separators.
  std::string str() const { return path_.u8string(); }
  std::string file(const std::string& name) const { return (path_ / name).u8string(); }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline size_t countOccurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

inline void setEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void unsetEnv(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// A gate between threads: a thread that passes it waits until the test
// opens it; the test can see that a thread has reached it. A pass with a
// limit goes on once the limit has run out, so that a fault shows as a
// failure of what follows instead of a hang.
class Gate {
 public:
  // Notifies under the lock: a waiter may destroy the gate as soon as it
  // sees it open.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Closes it again and forgets who reached it.
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    entered_ = false;
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  void pass(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return open_; });
  }
  // Says it has reached the gate, then passes it.
  void enter() {
    reached();
    pass();
  }
  void enter(std::chrono::milliseconds limit) {
    reached();
    pass(limit);
  }
  void awaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  // Whether a thread reached it within `limit`.
  bool awaitEntered(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return entered_; });
  }

 private:
  void reached() {
    std::lock_guard<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool entered_ = false;
};

// A flag that one thread raises and others wait for, with a limit. Raises
// under the lock: a waiter may destroy the flag as soon as it sees it.
class Signal {
 public:
  void raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  // Whether it was raised within `limit`.
  bool await(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return raised_; });
  }
  bool raised() {
    std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// Lets `parties` threads meet; one that waits longer than the limit goes on
// alone (the scenario then tests less, but never hangs on this).
class Meeting {
 public:
  explicit Meeting(int parties) : parties_(parties) {}
  void arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_ >= parties_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const int parties_;
  int arrived_ = 0;
};

// Threads a test starts, stopped and joined whenever the test leaves the
// scope, by a failed assertion's return too: a failure then fails the test,
// not the program (a joinable thread's end would). Each thread looks at
// stopping() and returns soon once it says so. What the threads use is
// declared before the group, so that it outlives them.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { stop(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  template <typename Body>
  void add(Body&& body) {
    threads_.emplace_back(std::forward<Body>(body));
  }
  bool stopping() const { return stop_.load(); }
  // Joins the threads, which end on their own.
  void join() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }
  // Asks them to stop, and joins them.
  void stop() {
    stop_.store(true);
    join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;  // last: they read the flag above
};

}  // namespace tovu_test
