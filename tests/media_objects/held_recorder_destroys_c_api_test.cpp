// A recorder that a handler brought down, whose SDK destroy therefore waits
// for that handler's delivery to end (and for a call through the recorder
// that another host thread has in the SDK), over an SDK engine whose
// recorders really end: a second destroy by its handle made once the
// delivery has ended returns only once the SDK's destroy has been made,
// whichever of the engine's queue and the delivery's end came first, and
// one made while the delivery is still under way waits for neither.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace held_recorder_destroys {

using tovu_test::EndingRecorderEngine;

// What the handler brings down.
enum class BringsDown {
  kTheHandle,                   // its engine's last use of the recorder, by the handle
  kAnotherEngineThenTheHandle,  // an engine that also uses the recorder, then the handle
};

// Which comes first: the engine's queue running the handle's teardown, or
// the end of the delivery whose handler made the destroy.
enum class First { kTheQueue, kTheDeliverysEnd };

void PrintTo(BringsDown b, std::ostream* os) {
  *os << (b == BringsDown::kTheHandle ? "the handle" : "another engine, then the handle");
}
void PrintTo(First f, std::ostream* os) { *os << (f == First::kTheQueue ? "the queue" : "the delivery's end"); }

std::string bringsDownName(BringsDown b) {
  return b == BringsDown::kTheHandle ? "TheHandle" : "AnotherEngineThenTheHandle";
}

// Engine A uses the stream's recorder with a handler set on it, and has a
// player and a handler of its own; engine B (when a case needs it) uses the
// same recorder, B's bridge holding its observer slot. A host thread's
// start through A's handle is held in the SDK. Everything goes with the
// object.
class HeldDestroy {
 public:
  explicit HeldDestroy(BringsDown bringsDown) : bringsDown_(bringsDown) {}
  ~HeldDestroy() {
    sdk_->holdStarts = false;
    sdk_->startHeld.open();
    sdk_->holdPlayerDestroys = false;
    sdk_->playerDestroyHeld.open();
    if (starter_.joinable()) starter_.join();
    if (b_) DestroyTovuApiEngine(b_);
    if (a_) DestroyTovuApiEngine(a_);
    AwaitTovuApiEngineDestroys();
    delete sdk_;
  }
  HeldDestroy(const HeldDestroy&) = delete;
  HeldDestroy& operator=(const HeldDestroy&) = delete;

  // Whether every step answered as it should.
  bool setUp() {
    a_ = CreateTovuApiEngine(asSdk(sdk_));
    if (!a_) return false;
    handle_ = createRecorder(a_);
    if (!useRecorder(a_, handle_, ofA_)) return false;
    if (bringsDown_ == BringsDown::kAnotherEngineThenTheHandle) {
      observerOfA_ = sdk_->liveObserver();
      b_ = CreateTovuApiEngine(asSdk(sdk_));
      if (!b_ || createRecorder(b_) != handle_ || !useRecorder(b_, handle_, ofB_)) return false;
      if (sdk_->liveObserver() == observerOfA_) return false;
    }
    playerId_ = createPlayer(a_);
    registerEngineHandler(a_, destroying);
    sdk_->holdStarts = true;
    starter_ = std::thread([this] { startRecorder(a_, handle_); });
    return sdk_->startHeld.awaitEntered(kConditionLimit);
  }

  // From inside the handler: brings the recorder down as the case says
  // (B's handed-off destroy has left the recorder before A's destroy, so
  // that A's is its last use).
  void bringDown() {
    if (bringsDown_ == BringsDown::kAnotherEngineThenTheHandle) {
      DestroyTovuApiEngine(b_);
      b_ = nullptr;
      // B's destroy hands the recorder's slot back to A's bridge once B
      // has left the recorder.
      EXPECT_TRUE(eventually([this] { return sdk_->liveObserver() == observerOfA_; }))
          << "B's destroy never left the recorder";
    }
    EXPECT_EQ(destroyRecorder(a_, handle_), kZero);
  }

  // From inside the handler: destroys A's player, whose SDK destroy, on A's
  // thread, is held there until the test lets it go.
  void destroyTheHeldPlayer() {
    sdk_->holdPlayerDestroys = true;
    EXPECT_EQ(HostFixture::callOn(a_, kDestroyPlayer, player(playerId_)).result, kZero);
  }

  void letThePlayerGo() {
    sdk_->holdPlayerDestroys = false;
    sdk_->playerDestroyHeld.open();
  }
  void letTheStartGo() {
    sdk_->holdStarts = false;
    sdk_->startHeld.open();
    starter_.join();
  }

  void fire() { EXPECT_EQ(fireOnSdk(asSdk(sdk_), kConnectionLost), TOVU_OK); }

  EndingRecorderEngine& sdk() { return *sdk_; }
  void* a() const { return a_; }
  const std::string& handle() const { return handle_; }

  HostHandler destroying;  // A's engine handler

 private:
  const BringsDown bringsDown_;
  EndingRecorderEngine* const sdk_ = new EndingRecorderEngine();
  void* a_ = nullptr;
  void* b_ = nullptr;
  std::string handle_;
  int playerId_ = 0;
  HostHandler ofA_;
  HostHandler ofB_;
  velmo::rtc::IMediaRecorderObserver* observerOfA_ = nullptr;
  std::thread starter_;
};

class SecondDestroyAfterTheDelivery
    : public ::testing::TestWithParam<std::tuple<BringsDown, First>> {};

// A handler of engine A brings the recorder down and returns; its SDK
// destroy waits for that delivery's end and for the start held in the SDK.
// The engine's queue runs the handle's teardown before the delivery's end
// (the handler returns only once the queue has gone past it, on to the
// destroy of a player, which holds A's thread there) or after it (the
// handler's destroy of that player holds A's thread first). Once the
// delivery has ended, the host destroys the handle again: that returns,
// answering -2, only once the SDK's destroy of the recorder has been made,
// which it cannot be while the start is held.
TEST_P(SecondDestroyAfterTheDelivery, ReturnsOnceTheSdkDestroyHasBeenMade) {
  const BringsDown bringsDown = std::get<0>(GetParam());
  const First first = std::get<1>(GetParam());
  runWithin(60, [bringsDown, first] {
    HeldDestroy c(bringsDown);
    ASSERT_TRUE(c.setUp());
    c.destroying.body = [&c, first](EventParam*) {
      if (c.destroying.calls.load() != 1) return;
      if (first == First::kTheDeliverysEnd) c.destroyTheHeldPlayer();
      c.bringDown();
      if (first == First::kTheQueue) {
        c.destroyTheHeldPlayer();
        EXPECT_TRUE(c.sdk().playerDestroyHeld.awaitEntered(kConditionLimit))
            << "A's thread never went past the recorder's teardown";
      }
    };
    c.fire();
    c.destroying.body = nullptr;
    EXPECT_EQ(c.sdk().destroys.load(), 0) << "the SDK destroyed the recorder while a start through it was held";
    c.letThePlayerGo();

    std::atomic<bool> returned{false};
    json second;
    int destroysAtReturn = -1;
    std::thread host([&] {
      second = destroyRecorder(c.a(), c.handle());
      destroysAtReturn = c.sdk().destroys.load();
      returned = true;
    });
    const bool returnedMeanwhile = eventually([&] { return returned.load(); }, kChanceToShow);
    c.letTheStartGo();
    host.join();
    EXPECT_FALSE(returnedMeanwhile) << "the second destroy returned while the SDK's destroy still waited for the start";
    EXPECT_EQ(second, kNoSuchRecorder);
    EXPECT_EQ(destroysAtReturn, 1) << "the second destroy returned before the SDK's destroy of the recorder was made";
    expectNoRecorderMisused(c.sdk());
  });
}

INSTANTIATE_TEST_SUITE_P(HeldRecorderDestroys, SecondDestroyAfterTheDelivery,
                         ::testing::Combine(::testing::Values(BringsDown::kTheHandle,
                                                              BringsDown::kAnotherEngineThenTheHandle),
                                            ::testing::Values(First::kTheQueue, First::kTheDeliverysEnd)),
                         [](const ::testing::TestParamInfo<std::tuple<BringsDown, First>>& info) {
                           return bringsDownName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == First::kTheQueue ? "QueueFirst" : "DeliveryEndFirst");
                         });

class SecondDestroyDuringTheDelivery : public ::testing::TestWithParam<BringsDown> {};

// The same handler brings the recorder down and then works on until the
// host's second destroy has returned (giving up only after
// kConditionLimit): that destroy began while the delivery that holds the
// SDK's destroy was under way, so it waits for neither that delivery nor
// that SDK destroy, only for the rest of the teardown. It answers -2, and
// the SDK destroys the recorder once the delivery and the start have ended.
TEST_P(SecondDestroyDuringTheDelivery, WaitsForNeitherTheDeliveryNorTheSdkDestroy) {
  const BringsDown bringsDown = GetParam();
  runWithin(60, [bringsDown] {
    HeldDestroy c(bringsDown);
    ASSERT_TRUE(c.setUp());
    int destroysAtReturn = -1;
    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, c.destroying, [&c] { c.bringDown(); }, [&c] { c.fire(); },
        [&c, &destroysAtReturn] {
          const Answer a = HostFixture::callOn(c.a(), kDestroyRecorder, recorder(c.handle()));
          destroysAtReturn = c.sdk().destroys.load();
          return a;
        });
    EXPECT_FALSE(out.handlerEndedFirst) << "the second destroy waited for the delivery that holds the SDK's destroy";
    EXPECT_EQ(out.answer.result, kNoSuchRecorder);
    EXPECT_EQ(destroysAtReturn, 0);
    c.letTheStartGo();
    drainDeferredSdkCalls(c.a());
    EXPECT_EQ(c.sdk().destroys.load(), 1) << "the SDK's destroy was not made once the delivery and the start had ended";
    expectNoRecorderMisused(c.sdk());
  });
}

INSTANTIATE_TEST_SUITE_P(HeldRecorderDestroys, SecondDestroyDuringTheDelivery,
                         ::testing::Values(BringsDown::kTheHandle, BringsDown::kAnotherEngineThenTheHandle),
                         [](const ::testing::TestParamInfo<BringsDown>& info) { return bringsDownName(info.param); });

}  // namespace held_recorder_destroys
}  // namespace tovu_media_objects_test
