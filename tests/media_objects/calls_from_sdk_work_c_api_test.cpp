// API engine destroys handed off from handlers, as a host sees them through
// the exports: the waits that a host's SDK engine runs while such a destroy
// calls it, on the destroy's own thread or on a host's thread that runs a
// destroy the system refused a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace handed_off_destroys {

// ---------------------------------------------------------------------------
// A wait run by the host's SDK engine while a handed-off destroy calls it

// The call of the host's SDK engine that runs the wait.
enum class SdkCall { kUnregisterEventHandler, kDestroyMediaRecorder, kDestroyMediaPlayer };
// The wait it runs.
enum class Wait { kAwaitTovuApiEngineDestroys, kDestroyFakeRtcEngine };

// A host's own SDK engine whose call `call`, once armed, runs the wait
// `wait` (once) and then goes on as the fake's own.
class WaitingSdkEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  WaitingSdkEngine(SdkCall call, Wait wait) : call_(call), wait_(wait) {}

  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    if (call_ == SdkCall::kUnregisterEventHandler) runTheWait();
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }
  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    if (call_ == SdkCall::kDestroyMediaRecorder) runTheWait();
    return velmo::rtc::FakeIRtcEngine::destroyMediaRecorder(std::move(recorder));
  }
  int destroyMediaPlayer(velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player) override {
    if (call_ == SdkCall::kDestroyMediaPlayer) runTheWait();
    return velmo::rtc::FakeIRtcEngine::destroyMediaPlayer(std::move(player));
  }

  // The thread that ran the wait.
  std::thread::id waitThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waitThread_;
  }

  std::atomic<bool> armed{false};
  std::atomic<bool> waitBegan{false};
  std::atomic<bool> waitReturned{false};

 private:
  void runTheWait() {
    if (!armed.exchange(false)) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waitThread_ = std::this_thread::get_id();
    }
    waitBegan = true;
    if (wait_ == Wait::kAwaitTovuApiEngineDestroys) {
      AwaitTovuApiEngineDestroys();
    } else {
      DestroyFakeRtcEngine();
    }
    waitReturned = true;
  }

  const SdkCall call_;
  const Wait wait_;
  std::mutex mutex_;
  std::thread::id waitThread_;
};

class HandedOffDestroyRunsAWait
    : public ::testing::TestWithParam<std::tuple<Row<SdkCall>, Row<Wait>, Row<TeardownThreads>>> {
 protected:
  void TearDown() override { velmo::tovu::setApiEngineTeardownThreadStart(nullptr); }
};

// An engine made on the host's SDK engine (with a recorder or a player
// where the row's call needs one) is destroyed from inside its own handler.
// The rest of that destroy calls the SDK engine, whose call runs a wait:
// on a thread that runs a handed-off destroy the wait acts as inside a
// handler and returns at once (it does not wait for the destroy it runs
// in). The destroy runs on the system's thread, or, with the thread
// refused, on the host's thread in its next engine creation outside
// handlers. Then AwaitTovuApiEngineDestroys returns outside handlers, and
// the fake made by CreateFakeRtcEngine, destroyed inside the SDK call, is
// gone once it has.
TEST_P(HandedOffDestroyRunsAWait, TheWaitReturnsAtOnce) {
  struct {
    SdkCall call;
    Wait wait;
    TeardownThreads threads;
  } const c{std::get<0>(GetParam()).kind, std::get<1>(GetParam()).kind, std::get<2>(GetParam()).kind};
  runWithin(30, [&c] {
    if (c.threads == TeardownThreads::kRefused) velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    void* fake = c.wait == Wait::kDestroyFakeRtcEngine ? CreateFakeRtcEngine() : nullptr;
    if (fake) {
      ASSERT_TRUE(isLiveFake(fake));
    }
    auto* sdk = new WaitingSdkEngine(c.call, c.wait);
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    HostHandler handler;
    handler.body = [engine](EventParam*) { DestroyTovuApiEngine(engine); };
    registerEngineHandler(engine, handler);
    if (c.call == SdkCall::kDestroyMediaRecorder) {
      const std::string handle = createRecorder(engine);
      ASSERT_FALSE(handle.empty() || handle == "0") << "no recorder";
    }
    if (c.call == SdkCall::kDestroyMediaPlayer) {
      ASSERT_GE(createPlayer(engine), 0);
    }

    sdk->armed = true;
    ASSERT_EQ(fireOnSdk(asSdk(sdk), kConnectionLost), TOVU_OK);
    ASSERT_EQ(handler.calls.load(), 1);
    // With the thread refused, the host's next engine creation outside
    // handlers runs the destroy that found none, on a host thread.
    velmo::rtc::FakeIRtcEngine other;
    std::thread host;
    if (c.threads == TeardownThreads::kRefused) {
      host = std::thread([&other] { DestroyTovuApiEngine(CreateTovuApiEngine(asSdk(&other))); });
    }
    const std::thread::id hostThread = host.get_id();
    EXPECT_TRUE(eventually([sdk] { return sdk->waitReturned.load(); }))
        << "the wait inside the SDK call of a handed-off destroy has not returned (began: " << sdk->waitBegan.load()
        << "): it waits for the destroy it runs in";
    if (host.joinable()) host.join();
    AwaitTovuApiEngineDestroys();
    EXPECT_TRUE(sdk->waitBegan.load()) << "the destroy never made the SDK call";
    EXPECT_TRUE(sdk->waitReturned.load());
    if (c.threads == TeardownThreads::kRefused) {
      EXPECT_EQ(sdk->waitThread(), hostThread) << "the host's creation did not run the destroy";
    } else {
      EXPECT_NE(sdk->waitThread(), std::this_thread::get_id()) << "the destroy did not run on a thread of its own";
    }
    if (fake) {
      EXPECT_FALSE(isLiveFake(fake)) << "the fake outlived the destroys under way when it was destroyed";
    }
    delete sdk;
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HandedOffDestroyRunsAWait,
    ::testing::Combine(::testing::Values(Row<SdkCall>{"UnregisterEventHandler", SdkCall::kUnregisterEventHandler},
                                         Row<SdkCall>{"DestroyMediaRecorder", SdkCall::kDestroyMediaRecorder},
                                         Row<SdkCall>{"DestroyMediaPlayer", SdkCall::kDestroyMediaPlayer}),
                       ::testing::Values(Row<Wait>{"Awaits", Wait::kAwaitTovuApiEngineDestroys},
                                         Row<Wait>{"DestroysFake", Wait::kDestroyFakeRtcEngine}),
                       ::testing::Values(Row<TeardownThreads>{"SystemThread", TeardownThreads::kSystems},
                                         Row<TeardownThreads>{"RefusedThread", TeardownThreads::kRefused})),
    [](const ::testing::TestParamInfo<std::tuple<Row<SdkCall>, Row<Wait>, Row<TeardownThreads>>>& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name +
             std::get<2>(info.param).name;
    });

}  // namespace handed_off_destroys
}  // namespace tovu_media_objects_test
