// A handler destroys a player or a recorder: its SDK side goes to the
// engine's queue, whose run needs a thread that the system refuses. The
// host, outside handlers, then makes a call that waits for that destroy: a
// second destroy by the id or the handle, an unregistration by the id, an
// unset by the handle. Whatever the order of that call's look, the post of
// the SDK side and the refusal of the thread, the call returns: the queue
// tells it, or it looks again once the queues' clock has moved on (a
// refusal that a thread at work on another queue's task leaves to that
// thread sends no word). The queues' clock stands still but where a row
// moves it: no look again comes by chance.
//
// And such a call that waits for a destroy whose SDK side runs on another
// host's thread runs no task of the queue: the SDK side of another
// player's destroy left there is none of its business (its handler may
// wait for this very call).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "c_api_fixture.h"
#include "ending_recorders.h"
#include "impl/deferred_sdk_calls.h"
#include "teardown_support.h"
#include "test_deferred_calls.h"

namespace tovu_media_objects_test {
namespace host_waits_for_destroys_left_to_refused_queues {

using tovu_test::EndingRecorderEngine;
using tovu_test::Order;
using velmo::tovu::rtc::DeferredSdkCalls;
using velmo::tovu::rtc::TeardownWaitSeams;

const json kNoSuchObject{{"result", -2}};

// The host's call that waits for the handler's destroy.
struct Kind {
  const char* name;
  bool recorder;    // a recorder by its handle, else a player by its id
  const char* api;  // made with the handler's address when `unsets`
  bool unsets;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class AHostsWaitForADestroyLeftToARefusedQueue : public ::testing::TestWithParam<std::tuple<Kind, Order>> {};

TEST_P(AHostsWaitForADestroyLeftToARefusedQueue, Returns) {
  runWithin(120, [] {
    const Kind kind = std::get<0>(GetParam());
    auto* sdk = new EndingRecorderEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    HostHandler x;
    std::string target;
    velmo::rtc::RefPtr<velmo::rtc::FakeIMediaPlayer> player;
    if (kind.recorder) {
      target = recorder(createRecorder(engine));
      ASSERT_EQ(HostFixture::callOn(engine, kSetRecorderObserver, target, x.address()).result, kZero);
      x.body = [engine, &target](EventParam*) { HostFixture::callOn(engine, kDestroyRecorder, target); };
    } else {
      target = tovu_media_objects_test::player(createPlayer(engine));
      player = sdk->holdFirstMediaPlayer();
      ASSERT_EQ(HostFixture::callOn(engine, kRegisterSource, target, x.address()).result, kZero);
      x.body = [engine, &target](EventParam*) { HostFixture::callOn(engine, kDestroyPlayer, target); };
    }
    Answer answer{};
    ASSERT_NO_FATAL_FAILURE(tovu_test::playOrder(
        std::get<1>(GetParam()).look,
        [&] {
          if (kind.recorder) {
            sdk->deliverRecorderState();
          } else if (const auto use = player->useSourceObserver()) {
            use.get()->onCompleted();
          }
        },
        [&] { answer = HostFixture::callOn(engine, kind.api, target, kind.unsets ? x.address() : nullptr); }));
    if (!kind.unsets) {
      EXPECT_EQ(answer.result, kNoSuchObject) << answer.text;
    }
    EXPECT_EQ(x.calls.load(), 1);
    x.body = nullptr;
    DestroyTovuApiEngine(engine);
    DeferredSdkCalls::settleThreads(true);
    player = nullptr;
    delete sdk;
  });
}

const Kind kKinds[] = {Kind{"SecondDestroyById", false, kDestroyPlayer, false},
                       Kind{"UnregistrationById", false, kUnregisterSource, true},
                       Kind{"SecondDestroyByHandle", true, kDestroyRecorder, false},
                       Kind{"UnsetByHandle", true, kUnsetRecorderObserver, true}};

INSTANTIATE_TEST_SUITE_P(
    MediaObjects, AHostsWaitForADestroyLeftToARefusedQueue,
    ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(tovu_test::everyOrder())),
    [](const ::testing::TestParamInfo<std::tuple<Kind, Order>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

bool refuse(void* (*)(void*), void*) { return false; }

// Records the thread that makes each player's SDK destroy, and holds the
// one of `heldId` at playerDestroyHeld.
class DestroyersEngine : public EndingRecorderEngine {
 public:
  int destroyMediaPlayer(velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player) override {
    const int id = player ? player->getMediaPlayerId() : -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      destroyers_[id] = std::this_thread::get_id();
    }
    if (id == heldId.load()) playerDestroyHeld.enter(std::chrono::seconds(10));
    return FakeIRtcEngine::destroyMediaPlayer(std::move(player));
  }
  std::thread::id destroyerOf(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = destroyers_.find(id);
    return it == destroyers_.end() ? std::thread::id() : it->second;
  }
  std::atomic<int> heldId{-1};

 private:
  std::mutex mutex_;
  std::map<int, std::thread::id> destroyers_;
};

class AHostsWaitForADestroyElsewhere : public ::testing::TestWithParam<Kind> {};

TEST_P(AHostsWaitForADestroyElsewhere, RunsNoTaskOfAnotherDestroy) {
  runWithin(120, [] {
    const Kind kind = GetParam();
    ASSERT_TRUE(tovu_test::queueThreadsGone()) << "an earlier test's threads are left to take the runs";
    auto* sdk = new DestroyersEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    // The object that a host's thread destroys, its SDK destroy held.
    HostHandler x;
    std::string target;
    if (kind.recorder) {
      target = recorder(createRecorder(engine));
      ASSERT_EQ(HostFixture::callOn(engine, kSetRecorderObserver, target, x.address()).result, kZero);
      sdk->holdDestroys = true;
    } else {
      const int id = createPlayer(engine);
      target = tovu_media_objects_test::player(id);
      ASSERT_EQ(HostFixture::callOn(engine, kRegisterSource, target, x.address()).result, kZero);
      sdk->heldId = id;
    }
    // Another player, which its handler destroys.
    const int other = createPlayer(engine);
    velmo::rtc::RefPtr<velmo::rtc::FakeIMediaPlayer> otherPlayer = sdk->holdFirstMediaPlayer();
    HostHandler y;
    ASSERT_EQ(HostFixture::callOn(engine, kRegisterSource, tovu_media_objects_test::player(other), y.address()).result,
              kZero);
    y.body = [engine, other](EventParam*) {
      HostFixture::callOn(engine, kDestroyPlayer, tovu_media_objects_test::player(other));
    };
    Answer answer{};
    std::thread::id waiter;
    {
      const tovu_test::QueueRunStarts starts(&refuse);
      if (const auto use = otherPlayer->useSourceObserver()) use.get()->onCompleted();
      ASSERT_EQ(y.calls.load(), 1);
      tovu_test::Gate& held = kind.recorder ? sdk->destroyHeld : sdk->playerDestroyHeld;
      tovu_test::ThreadGroup threads;
      threads.add([&] { HostFixture::callOn(engine, kind.recorder ? kDestroyRecorder : kDestroyPlayer, target); });
      ASSERT_TRUE(held.awaitEntered(std::chrono::seconds(10)));
      const uint64_t sleeps = TeardownWaitSeams::sleeps();
      threads.add([&] {
        waiter = std::this_thread::get_id();
        answer = HostFixture::callOn(engine, kind.api, target, kind.unsets ? x.address() : nullptr);
      });
      // It has looked at the queue once it sleeps.
      EXPECT_TRUE(tovu_test::eventually([sleeps] { return TeardownWaitSeams::sleeps() != sleeps; }));
      held.open();
    }
    EXPECT_NE(sdk->destroyerOf(other), waiter) << "the host's wait ran the SDK side of another player's destroy";
    if (!kind.unsets) {
      EXPECT_EQ(answer.result, kNoSuchObject) << answer.text;
    }
    y.body = nullptr;
    DestroyTovuApiEngine(engine);
    DeferredSdkCalls::settleThreads(true);
    otherPlayer = nullptr;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(MediaObjects, AHostsWaitForADestroyElsewhere, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace host_waits_for_destroys_left_to_refused_queues
}  // namespace tovu_media_objects_test
