// An API engine destroyed outside handlers while another engine hands it a
// shared slot, through the exported functions only. Plain engines share the
// SDK engine's recorder of a stream and its audio encoded frame slot (among
// others); when the engine whose bridge a slot holds lets it go, the SDK's
// attach of the next engine's bridge waits, as it replaces the bridge, for
// the deliveries through it: that engine's handlers. The destroy of the
// engine the slot goes to waits for its own handlers only, never for those,
// and its bridge does not stay in the slot.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/retired_bridges.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace hand_over_to_a_going_engine {

// The slots whose bridge an engine's destroy lets go before its wrapper
// ends, each with the way its holder's last handler leaves while its engine
// stays. (The media engine's, the transcoder's and the centre's wrappers
// let their bridges go only as they end, which a hand-over holding them
// puts after its turn.)
const Listener kSlotsLetGoFirst[] = {
    kSharedSlots[0],  // the recorder's, by an unset: the holder yields
    kSharedSlots[2],  // the engine's audio encoded frames
};

// Engines A and B listen to `path`'s slot on `sdk`, B last (B's bridge
// holds it). An SDK thread delivers the slot's event to B's handler, which
// works on. B's last handler leaves, from the host: the slot goes to A's
// bridge, and the SDK's attach of it waits for that delivery. The host
// destroys A meanwhile. Answers whether that destroy returned while B's
// handler still ran; A's handler is marked freed once it has.
bool destroyWhileHandingOver(void* sdk, const Listener& path, void* a, HostHandler& ofA, void* b) {
  HostHandler ofB;
  const std::string target = path.listen(b, ofB);
  EXPECT_EQ(fireOnSdk(sdk, path.event, path.data), TOVU_OK);
  EXPECT_EQ(ofB.calls.load(), 1) << "the newest registration holds the slot";
  ofB.calls = 0;
  std::thread leaving;
  const Lingered lingered = hostCallWhileAHandlerLingers(
      HostCall::kWaitsForNoHandler, ofB, [] {}, [&] { EXPECT_EQ(fireOnSdk(sdk, path.event, path.data), TOVU_OK); },
      [&] {
        leaving = std::thread([&] { path.takeAway(b, target, ofB); });
        // The SDK delivers to A's bridge as soon as its attach has taken
        // the slot; the attach then waits for B's handler.
        EXPECT_TRUE(eventually([&] {
          fireOnSdk(sdk, path.event, path.data);
          return ofA.calls.load() != 0;
        })) << "B's handler leaving never handed the slot to A";
        DestroyTovuApiEngine(a);
        return Answer{TOVU_OK, json(), ""};
      });
  leaving.join();
  ofA.freed = true;
  return !lingered.handlerEndedFirst;
}

// Whether a third engine C, which listened before A, is there to take the
// slot once A's bridge is out.
using Case = std::tuple<Listener, bool>;

class HandOverToAGoingEngine : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

// Plain engines on one SDK engine: A's destroy, made while B's hand-over of
// the slot to A waits for B's handler, returns while that handler still
// runs. Once it has returned, the slot holds no bridge of A's (C's, when C
// listens, or none), and no handler of A is called.
TEST_P(HandOverToAGoingEngine, ItsDestroyWaitsForNoHandlerOfTheOtherEngine) {
  const Listener& path = std::get<0>(GetParam());
  const bool third = std::get<1>(GetParam());
  runWithin(60, [&] {
    SdkEngineHold hold;
    void* sdk = hold.sdk();
    ASSERT_NE(sdk, nullptr);
    void* c = third ? CreateTovuApiEngine(nullptr) : nullptr;
    void* a = CreateTovuApiEngine(nullptr);
    void* b = CreateTovuApiEngine(nullptr);
    ASSERT_TRUE(a && b && (c || !third));
    HostHandler ofC;
    HostHandler ofA;
    if (c) path.listen(c, ofC);
    path.listen(a, ofA);
    EXPECT_TRUE(destroyWhileHandingOver(sdk, path, a, ofA, b))
        << "A's destroy waited for B's handler, through B's hand-over of the slot to A";

    const int fired = fireOnSdk(sdk, path.event, path.data);
    if (c) {
      EXPECT_EQ(fired, TOVU_OK);
      EXPECT_EQ(ofC.calls.load(), 1) << "C, the next candidate, does not hear the slot";
    } else {
      EXPECT_EQ(fired, TOVU_ERR_NOT_AVAILABLE) << "the slot still holds a bridge";
    }
    EXPECT_EQ(ofA.lateCalls.load(), 0) << "a handler of A was called once A's destroy had returned";
    DestroyTovuApiEngine(b);
    if (c) DestroyTovuApiEngine(c);
  });
}

INSTANTIATE_TEST_SUITE_P(Slots, HandOverToAGoingEngine,
                         ::testing::Combine(::testing::ValuesIn(kSlotsLetGoFirst), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "ThenCTakesIt" : "ThenNobody");
                         });

// A host's SDK engine that, armed, will not let its audio encoded frame
// observer go (a null registration is refused).
class KeepingEncodedObserver : public velmo::rtc::FakeIRtcEngine {
 public:
  int registerAudioEncodedFrameObserver(const velmo::rtc::AudioEncodedFrameObserverConfig& config,
                                        velmo::rtc::IAudioEncodedFrameObserver* observer) override {
    if (!observer && keep.load()) return -1;
    return FakeIRtcEngine::registerAudioEncodedFrameObserver(config, observer);
  }
  std::atomic<bool> keep{false};
};

// As above, on the SDK engine's audio encoded frame slot, but the SDK
// refuses to let A's bridge go once its attach has returned: the bridge it
// keeps is retired with A's engine, not freed, and the SDK's next frame
// reaches it without reaching a handler of A.
TEST_F(HandOverToAGoingEngine, ABridgeTheSdkKeepsIsRetiredNotFreed) {
  runWithin(60, [] {
    auto* sdk = new KeepingEncodedObserver();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && b);
    const Listener& path = kSlotsLetGoFirst[1];
    HostHandler ofA;
    path.listen(a, ofA);
    const size_t retiredBefore = velmo::tovu::rtc::retiredBridgeCount();
    sdk->keep = true;
    EXPECT_TRUE(destroyWhileHandingOver(asSdk(sdk), path, a, ofA, b))
        << "A's destroy waited for B's handler, through B's hand-over of the slot to A";
    EXPECT_EQ(velmo::tovu::rtc::retiredBridgeCount() - retiredBefore, 1u) << "the bridge the SDK kept was not retired";
    EXPECT_EQ(fireOnSdk(asSdk(sdk), path.event, path.data), TOVU_OK);
    EXPECT_EQ(ofA.lateCalls.load(), 0) << "a handler of A was called once A's destroy had returned";
    DestroyTovuApiEngine(b);
    delete sdk;
  });
}

}  // namespace hand_over_to_a_going_engine
}  // namespace tovu_media_objects_test
