// A host's engine create or destroy outside handlers runs the handed-off
// engine destroys waiting in line on its own thread only while the system
// refused the last thread the destroys' pool asked for. While every thread
// of the pool waits for a handler and the pool may start no more (its
// sixteen and the line's threads past them, the destroys in line being the
// library's own work), the line waits for the first of those threads to
// end its destroy: a create that ran the line instead would wait, on work
// not its own, for whatever those destroys wait for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace host_runs_the_line_only_when_refused {

// The test's own limit: one still running then is deadlocked (runWithin).
constexpr int kLineTestLimit = 120;
// How long a wait for the situation the test makes may take on a loaded
// machine, with time left to report.
constexpr std::chrono::seconds kLineAsLongAsItTakes(60);
// The destroys held in their removals wait for the test to let them go, at
// most this long, so that a fault shows as a failure rather than a hang.
constexpr std::chrono::seconds kLineHeldForTheTest(90);

// The destroys that take every thread the pool may start for the library's
// own work: its sixteen, and the line's past them.
constexpr size_t kLineHolders = static_cast<size_t>(kPoolAtWork) + kLine;

// Engines E0..E80, each on a host SDK engine of its own with a handler
// registered. A handler destroys E0; as the library takes Ei's handler back
// (on a thread of the destroys), Ei's SDK engine destroys E(i+1), a destroy
// made from the library's own work, and then holds that removal, which the
// library counts as a wait for a handler, until the test lets go. Each
// destroy so gets a thread of its own until E80, which finds none: it waits
// in line while every thread waits, and no start was refused.
class LineNoThreadMayTake {
 public:
  LineNoThreadMayTake() {
    for (size_t i = 0; i <= kLineHolders; ++i) {
      sdks_.emplace_back(new ArmedSdkEngine());
      engines_.push_back(CreateTovuApiEngine(asSdk(sdks_.back().get())));
      EXPECT_NE(engines_.back(), nullptr);
      idle_.emplace_back(new HostHandler());
      registerEngineHandler(engines_.back(), *idle_.back());
    }
    for (size_t i = 0; i < kLineHolders; ++i) {
      sdks_[i]->arm(sdks_[i]->onUnregister, [this, i] {
        DestroyTovuApiEngine(engines_[i + 1]);
        handedOn_.fetch_add(1);
        letGo_.pass(kLineHeldForTheTest);
      });
    }
    sdks_[kLineHolders]->arm(sdks_[kLineHolders]->onUnregister, [this] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lastRanOn_ = std::this_thread::get_id();
      }
      lastRan_.raise();
    });
    host_ = CreateDebugApiEngine();
    EXPECT_NE(host_, nullptr);
    destroyingFirst_.body = [this](EventParam*) { DestroyTovuApiEngine(engines_[0]); };
    registerEngineHandler(host_, destroyingFirst_);
  }
  // Every engine has been destroyed and every destroy has ended.
  ~LineNoThreadMayTake() {
    letGo();
    if (!started_) {
      for (auto& sdk : sdks_) sdk->arm(sdk->onUnregister, nullptr);
      for (void* e : engines_) DestroyTovuApiEngine(e);
    }
    destroyingFirst_.body = nullptr;
    DestroyDebugApiEngine(host_);
    AwaitTovuApiEngineDestroys();
  }
  LineNoThreadMayTake(const LineNoThreadMayTake&) = delete;
  LineNoThreadMayTake& operator=(const LineNoThreadMayTake&) = delete;

  // Fires the handler that destroys E0; whether E80 came to wait in line,
  // not run, with every destroy before it holding a thread.
  bool make() {
    started_ = true;
    fire(host_, kConnectionLost);
    return tovu_test::eventually([this] { return handedOn_.load() == kLineHolders; }, kLineAsLongAsItTakes) &&
           !lastRan_.raised();
  }
  // The destroys held go on; returns once every destroy has ended.
  void letGo() {
    letGo_.open();
    AwaitTovuApiEngineDestroys();
  }
  bool lastRan() { return lastRan_.raised(); }
  std::thread::id lastRanOn() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRanOn_;
  }

 private:
  std::vector<std::unique_ptr<ArmedSdkEngine>> sdks_;
  std::vector<void*> engines_;
  std::vector<std::unique_ptr<HostHandler>> idle_;
  void* host_ = nullptr;
  HostHandler destroyingFirst_;
  bool started_ = false;
  std::atomic<size_t> handedOn_{0};
  tovu_test::Gate letGo_;
  Signal lastRan_;
  std::mutex mutex_;
  std::thread::id lastRanOn_;
};

// The host's call: a create or a destroy, of a plain engine or a debug one.
struct HostsCall {
  bool debugEngine;
  bool creates;
};

void* makeHostsEngine(bool debugEngine) {
  return debugEngine ? CreateDebugApiEngine() : CreateTovuApiEngine(nullptr);
}

void endHostsEngine(bool debugEngine, void* engine) {
  if (debugEngine) {
    DestroyDebugApiEngine(engine);
  } else {
    DestroyTovuApiEngine(engine);
  }
}

class AHostsCreateOrDestroy : public NoDestroyLeft, public ::testing::WithParamInterface<Row<HostsCall>> {};

// While E80 waits in line as above, the host's call returns without having
// run it: nothing else could have by then, so its SDK engine has not seen
// E80's handler go. Once the held destroys go on, E80's ends too.
TEST_P(AHostsCreateOrDestroy, LeavesTheLineToThePoolWhileNoStartWasRefused) {
  const HostsCall call = GetParam().kind;
  runWithin(kLineTestLimit, [call] {
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    AwaitTovuApiEngineDestroys();
    const PoolStillness never(kNever, kNever);
    LineNoThreadMayTake line;
    void* own = call.creates ? nullptr : makeHostsEngine(call.debugEngine);
    if (line.make()) {
      if (call.creates) {
        own = makeHostsEngine(call.debugEngine);
        EXPECT_NE(own, nullptr);
      } else {
        endHostsEngine(call.debugEngine, own);
        own = nullptr;
      }
      EXPECT_FALSE(line.lastRan()) << "the host's call ran the destroy waiting in line"
                                   << (line.lastRanOn() == std::this_thread::get_id() ? ", on its own thread" : "");
    } else {
      ADD_FAILURE() << "the destroys never came to take every thread with one waiting in line";
    }
    line.letGo();
    EXPECT_TRUE(line.lastRan()) << "the destroy in line never ran";
    if (own) endHostsEngine(call.debugEngine, own);
  });
}

INSTANTIATE_TEST_SUITE_P(HostRunsTheLineOnlyWhenRefused, AHostsCreateOrDestroy,
                         ::testing::Values(Row<HostsCall>{"CreateTovuApiEngine", {false, true}},
                                           Row<HostsCall>{"DestroyTovuApiEngine", {false, false}},
                                           Row<HostsCall>{"CreateDebugApiEngine", {true, true}},
                                           Row<HostsCall>{"DestroyDebugApiEngine", {true, false}}),
                         RowName());

}  // namespace host_runs_the_line_only_when_refused
}  // namespace tovu_media_objects_test
