// The host's line of handed-off destroys (run by the host when no thread of
// the library's takes it) and engine destroys that a host's SDK engine makes
// from inside the library's own work, tried from the host's side through the
// exports, with the sanitizers watching.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace attack12 {

using tovu_test::EndingRecorderEngine;

class Attack12 : public NoDestroyLeft {};

template <typename Kind>
class Table : public Attack12, public ::testing::WithParamInterface<Row<Kind>> {};

// A handler that, on its first call, runs `first` and then waits until the
// test says the call it watches has returned (or kConditionLimit has
// passed); it tells whether that call returned while it still waited.
class LingeringHandler {
 public:
  explicit LingeringHandler(std::function<void()> first = nullptr) : first_(std::move(first)) {
    handler.body = [this](EventParam*) {
      if (handler.calls.load() != 1) return;
      if (first_) first_();
      running.raise();
      std::unique_lock<std::mutex> lock(mutex_);
      returnedMeanwhile_ = changed_.wait_for(lock, kConditionLimit, [this] { return returned_; });
    };
  }
  ~LingeringHandler() { handler.body = nullptr; }

  // The watched call has returned.
  void callReturned() {
    std::lock_guard<std::mutex> lock(mutex_);
    returned_ = true;
    changed_.notify_all();
  }
  bool returnedWhileItWaited() {
    std::lock_guard<std::mutex> lock(mutex_);
    return returnedMeanwhile_;
  }

  HostHandler handler;
  Signal running;

 private:
  std::function<void()> first_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool returned_ = false;
  bool returnedMeanwhile_ = false;
};

// ---------------------------------------------------------------------------
// A destroy that a host's SDK engine makes from inside the library's own
// work, while a handler of the engine it destroys runs on another thread

// What the library is doing when the host's SDK engine destroys the engine.
enum class LibrarysWork {
  // A destroy handed off by a handler takes the engine's handler back.
  kAHandedOffDestroysUnregistration,
  // A player's destroy that a handler left to its engine's queue.
  kAPlayerDestroyLeftToTheQueue,
};

class ADestroyFromTheLibrarysWork : public Table<LibrarysWork> {};

// Engine T's handler runs on an SDK thread of T's and works on until the
// destroy below has returned. Engine W, on a host's SDK engine, has a
// handler that (as the row says) destroys W or W's player: the library
// does the SDK's side of that on one of its threads, and the host's SDK
// engine, called there, destroys T. The header: "Called from inside a
// handler (of this engine or of another), or from the host's SDK engine
// while the library's own work calls it (a handed-off destroy's
// unregistration of the engine's handler, the destroy of a player or
// recorder that a handler or such a destroy left to the engine's queue,
// ...), it returns at once: no call of the engine's handlers starts any
// more, and the rest of the destroy (..., waiting for the handler calls
// still running, freeing) follows on one of the library's destroy
// threads". So T's destroy returns while T's handler still runs, and T's
// handler is not called again.
TEST_P(ADestroyFromTheLibrarysWork, ReturnsWhileTheEnginesHandlerStillRuns) {
  const LibrarysWork work = GetParam().kind;
  runWithin(60, [work] {
    auto* sdkOfW = new ArmedSdkEngine();
    auto* sdkOfT = new velmo::rtc::FakeIRtcEngine();
    void* w = CreateTovuApiEngine(asSdk(sdkOfW));
    void* t = CreateTovuApiEngine(asSdk(sdkOfT));
    ASSERT_TRUE(w && t);
    LingeringHandler ofT;
    registerEngineHandler(t, ofT.handler);
    tovu_test::ThreadGroup tsSdkThread;
    tsSdkThread.add([sdkOfT] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfT), kConnectionLost), TOVU_OK); });
    ASSERT_TRUE(ofT.running.await(kConditionLimit));

    Signal destroyed;
    auto destroyT = [&] {
      DestroyTovuApiEngine(t);
      ofT.callReturned();
      destroyed.raise();
    };
    HostHandler ofW;
    registerEngineHandler(w, ofW);
    int playerOfW = -1;
    if (work == LibrarysWork::kAHandedOffDestroysUnregistration) {
      sdkOfW->arm(sdkOfW->onUnregister, destroyT);
      ofW.body = [w](EventParam*) { DestroyTovuApiEngine(w); };
    } else {
      playerOfW = createPlayer(w);
      sdkOfW->arm(sdkOfW->onPlayerDestroy, destroyT);
      ofW.body = [w, &playerOfW](EventParam*) { HostFixture::callOn(w, kDestroyPlayer, player(playerOfW)); };
    }
    std::thread wsSdkThread([sdkOfW] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfW), kConnectionLost), TOVU_OK); });
    wsSdkThread.join();
    EXPECT_TRUE(destroyed.await(kConditionLimit + kConditionLimit)) << "the host's SDK engine's destroy never ended";
    tsSdkThread.join();
    EXPECT_TRUE(ofT.returnedWhileItWaited())
        << "the destroy made by the host's SDK engine from the library's own work waited for T's handler";
    AwaitTovuApiEngineDestroys();
    ofT.handler.freed = true;
    fireOnSdk(asSdk(sdkOfT), kConnectionLost);
    EXPECT_EQ(ofT.handler.lateCalls.load(), 0) << "a handler of T was called once T's destroy had returned";
    ofW.body = nullptr;
    if (work == LibrarysWork::kAPlayerDestroyLeftToTheQueue) DestroyTovuApiEngine(w);
    AwaitTovuApiEngineDestroys();
    delete sdkOfW;
    delete sdkOfT;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Attack12, ADestroyFromTheLibrarysWork,
    ::testing::Values(Row<LibrarysWork>{"AHandedOffDestroysUnregistration", LibrarysWork::kAHandedOffDestroysUnregistration},
                      Row<LibrarysWork>{"APlayerDestroyLeftToTheQueue", LibrarysWork::kAPlayerDestroyLeftToTheQueue}),
    RowName());

// ---------------------------------------------------------------------------
// The host's wait for the destroys, running the line itself, and a destroy
// handed off after the wait began

// The system refuses the destroys' threads. A handler of engine W, on a
// host's SDK engine, destroys W: that destroy waits in line. The host waits
// for the destroys, and runs W's destroy itself. As that destroy takes W's
// handler back, the host's SDK engine fires engine T's event on a thread of
// its own; T's handler destroys T (handed off after the host's wait began:
// in line behind nothing, and no thread takes it) and then works on until
// the host's wait has returned. The header: AwaitTovuApiEngineDestroys
// "returns once every destroy that a handler began before it was called has
// ended ... it waits for those destroys' handlers still running on other
// threads". T's destroy was begun after the call, so the wait returns while
// T's handler still works, and T's destroy is run later (by the host's
// next wait, here).
TEST_F(Attack12, TheHostsWaitDoesNotRunADestroyHandedOffAfterItBegan) {
  runWithin(60, [] {
    auto* sdkOfW = new ArmedSdkEngine();
    auto* sdkOfT = new velmo::rtc::FakeIRtcEngine();
    void* w = CreateTovuApiEngine(asSdk(sdkOfW));
    void* t = CreateTovuApiEngine(asSdk(sdkOfT));
    ASSERT_TRUE(w && t);
    Signal tHandedOff;
    LingeringHandler ofT([&] {
      DestroyTovuApiEngine(t);
      tHandedOff.raise();
    });
    registerEngineHandler(t, ofT.handler);
    HostHandler ofW;
    registerEngineHandler(w, ofW);
    ofW.body = [w](EventParam*) { DestroyTovuApiEngine(w); };

    velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    std::thread tsSdkThread;
    sdkOfW->arm(sdkOfW->onUnregister, [&] {
      tsSdkThread = std::thread([sdkOfT] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfT), kConnectionLost), TOVU_OK); });
      EXPECT_TRUE(tHandedOff.await(kConditionLimit));
    });
    std::thread wsSdkThread([sdkOfW] { EXPECT_EQ(fireOnSdk(asSdk(sdkOfW), kConnectionLost), TOVU_OK); });
    wsSdkThread.join();

    AwaitTovuApiEngineDestroys();
    ofT.callReturned();
    ASSERT_TRUE(tsSdkThread.joinable()) << "W's destroy never took W's handler back";
    tsSdkThread.join();
    EXPECT_TRUE(tHandedOff.raised());
    EXPECT_TRUE(ofT.returnedWhileItWaited())
        << "the host's wait ran T's destroy, handed off after it began, and waited for T's handler";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    ofW.body = nullptr;
    delete sdkOfW;
    delete sdkOfT;
  });
}

}  // namespace attack12
}  // namespace tovu_media_objects_test
