// Several threads on the exported functions, as a host uses them: handlers
// that call back into the library while other threads register and
// unregister, removal while a handler runs, and debug engines that share the
// fake SDK while one of them is destroyed.
//
// A deadlock must fail, not hang: the threads run under a bounded wait, and
// when it runs out the program reports and ends (the stuck threads cannot be
// joined).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tovu_call.h"
#include "tovu_event_handler.h"
#include "velmo_tovu.h"
#include "tovu_test_support.h"
#include "velmo_tovu_debug.h"

namespace {

constexpr const char* kRegister = "RtcEngine_registerEventHandler_5fc0465";
constexpr const char* kUnregister = "RtcEngine_unregisterEventHandler_5fc0465";
constexpr const char* kEvent = "RtcEngineEventHandler_onConnectionLost";

class HookHandler : public velmo::tovu::TovuEventHandler {
 public:
  explicit HookHandler(std::function<void(EventParam*)> hook = nullptr) : hook_(std::move(hook)) {}
  void onEvent(EventParam* param) override {
    calls.fetch_add(1);
    if (hook_) hook_(param);
  }
  std::atomic<int> calls{0};

 private:
  std::function<void(EventParam*)> hook_;
};

int call(void* engine, const char* api, const char* params = "{}", void* handler = nullptr) {
  return tovu_test::callTovuApi(engine, api, params, handler).code;
}

int trigger(void* engine, const char* event = kEvent) {
  EventParam param{};
  param.event = event;
  param.data = "{}";
  param.data_size = 2;
  return TriggerEventWithFakeApiEngine(engine, &param);
}

void* makeDebugEngine() {
  void* engine = CreateDebugApiEngine();
  if (engine) call(engine, "RtcEngine_initialize_0320339", "{\"context\":{}}");
  return engine;
}

// Runs each body on a thread of its own and waits for all of them, at most
// `seconds`; past it the program ends with a failure.
void runBounded(std::vector<std::function<void()>> bodies, int seconds = 60) {
  tovu_test::runWithin(seconds, [&bodies] {
    std::vector<std::thread> threads;
    for (auto& body : bodies) threads.emplace_back(body);
    for (auto& t : threads) t.join();
  });
}

// A handler calls an API from inside onEvent while another thread registers
// and unregisters a handler on the same bridge through the API.
TEST(EngineThreads, HandlersCallingApisWhileAnotherThreadRegistersNeverDeadlock) {
  void* engine = makeDebugEngine();
  ASSERT_NE(engine, nullptr);
  HookHandler reentrant([engine](EventParam*) { call(engine, "RtcEngine_enableVideo"); });
  HookHandler other;
  ASSERT_EQ(call(engine, kRegister, "{}", &reentrant), TOVU_OK);

  constexpr int kRounds = 2000;
  std::atomic<int> failures{0};
  runBounded({[&] {
                for (int i = 0; i < kRounds; ++i) {
                  if (trigger(engine) != TOVU_OK) failures.fetch_add(1);
                }
              },
              [&] {
                for (int i = 0; i < kRounds; ++i) {
                  if (call(engine, kRegister, "{}", &other) != TOVU_OK) failures.fetch_add(1);
                  if (call(engine, kUnregister, "{}", &other) != TOVU_OK) failures.fetch_add(1);
                }
              }});
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(reentrant.calls.load(), kRounds);
  EXPECT_EQ(call(engine, kUnregister, "{}", &reentrant), TOVU_OK);
  DestroyDebugApiEngine(engine);
}

// Once unregister has returned, the handler is not running and is not called
// again, even while it was inside onEvent on another thread when the
// removal began; and a handler that calls an API on the engine meanwhile
// does not block the removal.
TEST(EngineThreads, UnregisterReturnsOnlyAfterTheHandlersCallInFlight) {
  void* engine = makeDebugEngine();
  ASSERT_NE(engine, nullptr);
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  std::atomic<bool> running{false};
  HookHandler slow([&](EventParam*) {
    running.store(true);
    {
      std::unique_lock<std::mutex> lock(mutex);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    call(engine, "RtcEngine_enableVideo");
    running.store(false);
  });
  ASSERT_EQ(call(engine, kRegister, "{}", &slow), TOVU_OK);

  std::atomic<bool> unregistered{false};
  std::atomic<bool> stillRunningAtReturn{false};
  runBounded({[&] { trigger(engine); },
              [&] {
                {
                  std::unique_lock<std::mutex> lock(mutex);
                  cv.wait(lock, [&] { return entered; });
                }
                std::thread releaser([&] {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  std::lock_guard<std::mutex> lock(mutex);
                  release = true;
                  cv.notify_all();
                });
                call(engine, kUnregister, "{}", &slow);
                stillRunningAtReturn.store(running.load());
                unregistered.store(true);
                releaser.join();
              }});
  EXPECT_TRUE(unregistered.load());
  EXPECT_FALSE(stillRunningAtReturn.load());
  EXPECT_EQ(trigger(engine), TOVU_OK);
  EXPECT_EQ(slow.calls.load(), 1);
  DestroyDebugApiEngine(engine);
}

// Two debug engines on the one fake SDK: each trigger reaches the engine it
// was fired through, and destroying one leaves the other working.
TEST(EngineThreads, EachDebugEngineHearsItsOwnEvents) {
  void* a = makeDebugEngine();
  void* b = makeDebugEngine();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  HookHandler ha;
  HookHandler hb;
  ASSERT_EQ(call(a, kRegister, "{}", &ha), TOVU_OK);
  ASSERT_EQ(call(b, kRegister, "{}", &hb), TOVU_OK);

  EXPECT_EQ(trigger(a), TOVU_OK);
  EXPECT_EQ(ha.calls.load(), 1);
  EXPECT_EQ(hb.calls.load(), 0);
  EXPECT_EQ(trigger(b), TOVU_OK);
  EXPECT_EQ(ha.calls.load(), 1);
  EXPECT_EQ(hb.calls.load(), 1);

  DestroyDebugApiEngine(b);
  EXPECT_EQ(trigger(a), TOVU_OK);
  EXPECT_EQ(ha.calls.load(), 2);
  EXPECT_EQ(hb.calls.load(), 1);
  EXPECT_EQ(call(a, kUnregister, "{}", &ha), TOVU_OK);
  DestroyDebugApiEngine(a);
}

// Triggers through one engine while other debug engines come and go on
// another thread: nothing of a destroyed engine is ever reached (the
// sanitizer build reports any use after free).
TEST(EngineThreads, TriggersWhileAnotherDebugEngineIsDestroyed) {
  void* a = makeDebugEngine();
  ASSERT_NE(a, nullptr);
  HookHandler ha;
  ASSERT_EQ(call(a, kRegister, "{}", &ha), TOVU_OK);

  constexpr int kTriggers = 2000;
  constexpr int kEngines = 100;
  std::atomic<int> failures{0};
  runBounded({[&] {
                for (int i = 0; i < kTriggers; ++i) {
                  if (trigger(a) != TOVU_OK) failures.fetch_add(1);
                }
              },
              [&] {
                for (int i = 0; i < kEngines; ++i) {
                  void* b = makeDebugEngine();
                  HookHandler hb;
                  call(b, kRegister, "{}", &hb);
                  if (trigger(b) != TOVU_OK || hb.calls.load() != 1) failures.fetch_add(1);
                  DestroyDebugApiEngine(b);
                }
              }});
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ha.calls.load(), kTriggers);
  EXPECT_EQ(call(a, kUnregister, "{}", &ha), TOVU_OK);
  DestroyDebugApiEngine(a);
}

}  // namespace
