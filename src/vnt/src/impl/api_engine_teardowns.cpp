#include "impl/api_engine_teardowns.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "tovu_event_handler.h"
#include "tovu_macro.h"
#include "tovu_rtc_api_engine.h"
#include "tovu_never_destroyed.h"

namespace velmo {
namespace tovu {

namespace {

// A leaf lock: nothing is called while it is held.
struct Teardowns {
  std::mutex mutex;
  std::condition_variable ended;
  std::deque<TovuApiEngine*> waiting;  // destroys that found no thread
  unsigned running = 0;                // destroys running on threads of their own
  std::vector<std::function<void()>> after;  // work left for when none is under way
};

// Never destroyed: a destroy's thread may still end while the process exits.
Teardowns& teardowns() {
  static NeverDestroyed<Teardowns> t;
  return t.get();
}

bool startDetached(void* (*entry)(void*), void* arg) {
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, entry, arg) != 0) return false;
  pthread_detach(thread);
  return true;
}

std::atomic<TeardownThreadStart> g_start{nullptr};
// Destroys left to a thread or waiting for one: the common case, none, is
// told without touching (and so allocating) the state above.
std::atomic<unsigned> g_outstanding{0};

// With the mutex held: the work left for when no destroy is under way, once
// none is.
std::vector<std::function<void()>> takeAfterWhenIdle(Teardowns& t) {
  std::vector<std::function<void()>> work;
  if (t.running == 0 && t.waiting.empty()) work.swap(t.after);
  return work;
}

void runAll(const std::vector<std::function<void()>>& work) {
  for (const auto& w : work) w();
}

void* teardownThread(void* arg) {
  delete static_cast<TovuApiEngine*>(arg);
  Teardowns& t = teardowns();
  std::vector<std::function<void()>> after;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    --t.running;
    g_outstanding.fetch_sub(1);
    after = takeAfterWhenIdle(t);
  }
  t.ended.notify_all();
  runAll(after);
  return nullptr;
}

// Outside handlers: runs the destroys that found no thread, then returns once
// the destroys running on threads of their own have ended.
void awaitApiEngineTeardowns() {
  if (g_outstanding.load() == 0) return;
  runWaitingApiEngineTeardowns();
  Teardowns& t = teardowns();
  std::unique_lock<std::mutex> lock(t.mutex);
  t.ended.wait(lock, [&t] { return t.running == 0; });
}

}  // namespace

void destroyApiEngine(TovuApiEngine* engine) {
  if (!engine) return;
  if (!insideEventHandler()) {
    runWaitingApiEngineTeardowns();
    delete engine;
    return;
  }
  engine->closeEventHandlers();
  Teardowns& t = teardowns();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    ++t.running;
    g_outstanding.fetch_add(1);
  }
  const TeardownThreadStart start = g_start.load();
  if ((start ? start : startDetached)(teardownThread, engine)) return;
  TOVU_LOG_ERROR("an API engine destroyed inside a handler waits for the next engine create or destroy: no thread");
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    --t.running;
    t.waiting.push_back(engine);
  }
  t.ended.notify_all();
}

void runWaitingApiEngineTeardowns() {
  if (insideEventHandler() || g_outstanding.load() == 0) return;
  Teardowns& t = teardowns();
  for (;;) {
    TovuApiEngine* engine = nullptr;
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      if (t.waiting.empty()) return;
      engine = t.waiting.front();
      t.waiting.pop_front();
    }
    delete engine;
    g_outstanding.fetch_sub(1);
    std::vector<std::function<void()>> after;
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      after = takeAfterWhenIdle(t);
    }
    runAll(after);
  }
}

void afterApiEngineTeardowns(std::function<void()> work) {
  if (!insideEventHandler()) {
    awaitApiEngineTeardowns();
    work();
    return;
  }
  if (g_outstanding.load() != 0) {
    Teardowns& t = teardowns();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.running != 0 || !t.waiting.empty()) {
      t.after.push_back(std::move(work));
      return;
    }
  }
  work();
}

void setApiEngineTeardownThreadStart(TeardownThreadStart start) { g_start.store(start); }

}  // namespace tovu
}  // namespace velmo
