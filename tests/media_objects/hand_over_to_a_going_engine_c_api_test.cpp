// An engine, or a recorder's handle, whose use ends while another engine
// hands it a shared slot, through the exported functions only. Plain
// engines share the SDK engine's recorder of a stream and its audio encoded
// frame slot (among others); when the engine whose bridge a slot holds lets
// it go, the SDK's attach of the next engine's bridge waits, as it replaces
// the bridge, for the deliveries through it: that engine's handlers. The
// destroy of the engine the slot goes to waits for its own handlers only,
// never for those (also when its handler takes itself off meanwhile), and
// its bridge does not stay in the slot. The recorder's wrapper that the
// hand-over holds ends cleanly once the hand-over lets it go: the SDK
// destroys the recorder once, held for the delivery of a handler that
// brought it down, and a destroy by the handle whose SDK destroy is left to
// the hand-over returns once that SDK destroy has been made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "impl/retired_bridges.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace hand_over_to_a_going_engine {

using tovu_test::EndingRecorderEngine;

// ---------------------------------------------------------------------------
// A shared slot handed to a going engine

// The slots whose bridge an engine's destroy lets go before its wrapper
// ends, each with the way its holder's last handler leaves while its engine
// stays. (The media engine's, the transcoder's and the centre's wrappers
// let their bridges go only as they end, which a hand-over holding them
// puts after its turn.)
const Listener kSlotsLetGoFirst[] = {
    kSharedSlots[0],  // the recorder's, by an unset: the holder yields
    kSharedSlots[2],  // the engine's audio encoded frames
};

bool letGoFirst(const Listener& path) {
  return std::any_of(std::begin(kSlotsLetGoFirst), std::end(kSlotsLetGoFirst),
                     [&path](const Listener& l) { return std::strcmp(l.name, path.name) == 0; });
}

// What A's handler does as the SDK delivers to A's bridge in the middle of
// the hand-over.
enum class AsHandler { kOnlyHears, kTakesItselfOff };

// Engines A and B listen to `path`'s slot on `sdk` (A through `targetOfA`,
// with `ofA`), B last (B's bridge holds it). An SDK thread delivers the
// slot's event to B's handler, which works on. B's last handler leaves,
// from the host: the slot goes to A's bridge, and the SDK's attach of it
// waits for that delivery. The SDK delivers the slot's event to A's bridge
// meanwhile; A's handler only hears it, or takes itself off from inside
// (what that leaves to the SDK goes to A's thread, which finds the slot's
// turn held by B's hand-over). The host destroys A meanwhile. Answers
// whether that destroy returned while B's handler still ran; A's handler is
// marked freed once it has.
bool destroyWhileHandingOver(void* sdk, const Listener& path, void* a, const std::string& targetOfA, HostHandler& ofA,
                             AsHandler as, void* b, HostHandler& ofB) {
  const std::string targetOfB = path.listen(b, ofB);
  EXPECT_EQ(fireOnSdk(sdk, path.event, path.data), TOVU_OK);
  EXPECT_EQ(ofB.calls.load(), 1) << "the newest registration holds the slot";
  ofB.calls = 0;
  std::atomic<bool> heard{false};
  ofA.body = [&](EventParam*) {
    if (heard.exchange(true)) return;
    if (as == AsHandler::kTakesItselfOff) path.takeAway(a, targetOfA, ofA);
  };
  std::thread leaving;
  const Lingered lingered = hostCallWhileAHandlerLingers(
      HostCall::kWaitsForNoHandler, ofB, [] {}, [&] { EXPECT_EQ(fireOnSdk(sdk, path.event, path.data), TOVU_OK); },
      [&] {
        leaving = std::thread([&] { path.takeAway(b, targetOfB, ofB); });
        // The SDK delivers to A's bridge as soon as its attach has taken
        // the slot; the attach then waits for B's handler.
        EXPECT_TRUE(eventually([&] {
          fireOnSdk(sdk, path.event, path.data);
          return heard.load();
        })) << "B's handler leaving never handed the slot to A";
        DestroyTovuApiEngine(a);
        return Answer{TOVU_OK, json(), ""};
      });
  leaving.join();
  ofA.freed = true;
  ofA.body = nullptr;
  return !lingered.handlerEndedFirst;
}

// The slot, what A's handler does during the hand-over, and whether a third
// engine C, which listened before A, is there to take the slot once A's
// bridge is out.
using Case = std::tuple<Listener, AsHandler, bool>;

class HandOverToAGoingEngine : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

// Plain engines on one SDK engine: A's destroy, made while B's hand-over of
// the slot to A waits for B's handler, returns while that handler still
// runs. Once it has returned, no handler of A is called, B's handler, taken
// off, hears no more, and the slot is C's, the newest engine still
// registered there (when C listens), or holds no bridge (when the slot's
// bridge goes before the wrapper ends).
TEST_P(HandOverToAGoingEngine, ItsDestroyWaitsForNoHandlerOfTheOtherEngine) {
  const Listener& path = std::get<0>(GetParam());
  const AsHandler as = std::get<1>(GetParam());
  const bool third = std::get<2>(GetParam());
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
    HostHandler ofB;
    if (c) path.listen(c, ofC);
    const std::string targetOfA = path.listen(a, ofA);
    EXPECT_TRUE(destroyWhileHandingOver(sdk, path, a, targetOfA, ofA, as, b, ofB))
        << "A's destroy waited for B's handler, through B's hand-over of the slot to A";

    ofC.calls = 0;
    ofB.calls = 0;
    const int fired = fireOnSdk(sdk, path.event, path.data);
    EXPECT_EQ(ofA.lateCalls.load(), 0) << "a handler of A was called once A's destroy had returned";
    EXPECT_EQ(ofB.calls.load(), 0) << "B's handler, taken off, still hears";
    if (c) {
      EXPECT_EQ(fired, TOVU_OK);
      EXPECT_EQ(ofC.calls.load(), 1) << "the slot is not C's, the newest engine still registered there";
    } else if (letGoFirst(path)) {
      EXPECT_EQ(fired, TOVU_ERR_NOT_AVAILABLE) << "the slot still holds a bridge";
    }
    DestroyTovuApiEngine(b);
    if (c) DestroyTovuApiEngine(c);
  });
}

INSTANTIATE_TEST_SUITE_P(Slots, HandOverToAGoingEngine,
                         ::testing::Combine(::testing::ValuesIn(kSharedSlots),
                                            ::testing::Values(AsHandler::kOnlyHears, AsHandler::kTakesItselfOff),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == AsHandler::kOnlyHears ? "HandlerOnlyHears"
                                                                                    : "HandlerTakesItselfOff") +
                                  (std::get<2>(info.param) ? "ThenCTakesIt" : "ThenNobody");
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
    HostHandler ofB;
    const std::string targetOfA = path.listen(a, ofA);
    const size_t retiredBefore = velmo::tovu::rtc::retiredBridgeCount();
    sdk->keep = true;
    EXPECT_TRUE(destroyWhileHandingOver(asSdk(sdk), path, a, targetOfA, ofA, AsHandler::kOnlyHears, b, ofB))
        << "A's destroy waited for B's handler, through B's hand-over of the slot to A";
    EXPECT_EQ(velmo::tovu::rtc::retiredBridgeCount() - retiredBefore, 1u) << "the bridge the SDK kept was not retired";
    EXPECT_EQ(fireOnSdk(asSdk(sdk), path.event, path.data), TOVU_OK);
    EXPECT_EQ(ofA.lateCalls.load(), 0) << "a handler of A was called once A's destroy had returned";
    DestroyTovuApiEngine(b);
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// The recorder handed to a going engine, and its wrapper that the hand-over
// holds

// Every test below leaves no engine destroy under way.
class RecorderHandOvers : public ::testing::Test {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

template <typename Kind>
class Table : public RecorderHandOvers, public ::testing::WithParamInterface<Row<Kind>> {};

// What else uses the recorder.
enum class Third {
  kNone,     // nobody: A is its last user
  kListens,  // engine C, with a handler set on it before A's: the slot's next candidate
  kKeepsIt,  // engine C, with no handler; the SDK refuses to let any observer go
};

struct HandOver {
  int attachAnswer;  // what the SDK answers the hand-over's held attach of A's bridge
  Third third;
};

class RecorderHandOverToAGoingEngine : public Table<HandOver> {};

// Engines A and B use the stream's recorder, each with a handler set on it,
// B last (B's bridge holds the recorder). A host thread destroys B's
// recorder: the slot is offered to A's bridge, whose attach the SDK holds
// (as a real one does while it waits for the deliveries through the
// observer it replaces: B's handlers). Meanwhile the host destroys A,
// outside handlers: that destroy waits for A's own handlers only, so it
// returns while the attach is still held. Then the SDK answers the attach:
// A's bridge, closed, does not stay in the slot (the next candidate takes
// it, or it is detached; kept, when the SDK refuses to let it go, rather
// than freed), no handler of A is called, and the SDK destroys the
// recorder once, as its last user goes.
TEST_P(RecorderHandOverToAGoingEngine, TheEnginesDestroyWaitsForNoneOfIt) {
  const HandOver way = GetParam().kind;
  runWithin(60, [way] {
    auto* sdk = new EndingRecorderEngine();
    void* c = way.third == Third::kNone ? nullptr : CreateTovuApiEngine(asSdk(sdk));
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && b && (c || way.third == Third::kNone));
    HostHandler ofA;
    HostHandler ofB;
    HostHandler ofC;
    std::string handleOfC;
    if (way.third == Third::kListens) {
      handleOfC = createRecorder(c);
      ASSERT_TRUE(useRecorder(c, handleOfC, ofC));
    } else if (way.third == Third::kKeepsIt) {
      handleOfC = createRecorder(c);
    }
    const std::string handle = shareRecorder(a, ofA, b, ofB);
    ASSERT_TRUE(aRecorder(handle));
    ASSERT_TRUE(way.third == Third::kNone || handleOfC == handle);
    sdk->keepObservers = way.third == Third::kKeepsIt;
    const size_t retiredBefore = velmo::tovu::rtc::retiredBridgeCount();

    sdk->heldAttachAnswer = way.attachAnswer;
    sdk->holdAttach = true;
    std::thread destroyer([&] { EXPECT_EQ(destroyRecorder(b, handle), kZero); });
    EXPECT_TRUE(sdk->attachHeld.awaitEntered(kConditionLimit)) << "B's destroy never offered the recorder to A";
    Signal aGone;
    std::thread host([&] {
      DestroyTovuApiEngine(a);
      aGone.raise();
    });
    EXPECT_TRUE(aGone.await(kConditionLimit))
        << "A's destroy waited for the hand-over that B's recorder destroy began";
    sdk->attachHeld.open();
    host.join();
    destroyer.join();
    ofA.freed = true;
    ofB.freed = true;

    velmo::rtc::IMediaRecorderObserver* const bridgeOfA = sdk->heldObserver.load();
    switch (way.third) {
      case Third::kNone:
        EXPECT_EQ(sdk->destroys.load(), 1) << "the last user's destroy of the recorder was not made";
        EXPECT_EQ(sdk->observerAtDestroy.load(), nullptr) << "the recorder still held a bridge as the SDK destroyed it";
        break;
      case Third::kListens:
        EXPECT_NE(sdk->liveObserver(), nullptr) << "the slot went to nobody";
        EXPECT_NE(sdk->liveObserver(), bridgeOfA) << "the slot still holds A's bridge";
        EXPECT_TRUE(sdk->deliverRecorderState());
        EXPECT_EQ(ofC.calls.load(), 1) << "C's handler, the next candidate, does not hear the recorder";
        break;
      case Third::kKeepsIt:
        // The SDK would not let A's bridge go: it is kept, without handlers.
        EXPECT_EQ(sdk->liveObserver(), bridgeOfA);
        EXPECT_EQ(velmo::tovu::rtc::retiredBridgeCount() - retiredBefore, 1u);
        EXPECT_TRUE(sdk->deliverRecorderState());
        break;
    }
    EXPECT_EQ(ofA.lateCalls.load(), 0) << "a handler of A was called once A's destroy had returned";
    EXPECT_EQ(ofB.lateCalls.load(), 0);
    expectNoRecorderMisused(*sdk);
    if (c) DestroyTovuApiEngine(c);
    DestroyTovuApiEngine(b);
    EXPECT_EQ(sdk->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RecorderHandOverToAGoingEngine,
    ::testing::Values(Row<HandOver>{"AttachAnsweredNoOtherUser", {0, Third::kNone}},
                      Row<HandOver>{"AttachRefusedNoOtherUser", {-1, Third::kNone}},
                      Row<HandOver>{"AttachAnsweredThenCTakesTheSlot", {0, Third::kListens}},
                      Row<HandOver>{"AttachRefusedThenCTakesTheSlot", {-1, Third::kListens}},
                      Row<HandOver>{"AttachAnsweredAndTheSdkKeepsTheBridge", {0, Third::kKeepsIt}}),
    RowName());

// Engines A and B use the recorder, each with a handler set on it, B last.
// The host destroys B's recorder: B's bridge lets the recorder go, and the
// slot is offered to A's bridge, whose attach the SDK holds. Meanwhile a
// handler of engine C destroys A (handed off), and stays: A's use of the
// recorder, the last, ends by that handler's hand, so the recorder's SDK
// destroy waits for the handler's delivery, whenever the hand-over lets
// A's wrapper go. Later in that delivery the handler creates the recorder
// through B: the create takes it back and answers a working recorder.
TEST_F(RecorderHandOverToAGoingEngine, AHandlerDestroyingItsEngineHoldsTheRecorderDestroyForItsDelivery) {
  runWithin(60, [] {
    TwoEnginesShareARecorder s;
    ASSERT_TRUE(s.made());
    // A's destroy takes this back from the SDK once A's wrappers have gone:
    // where it shows how far it got.
    HostHandler ofAsEngine;
    registerEngineHandler(s.a, ofAsEngine);

    s.sdk->holdAttach = true;
    std::thread host([&s] { EXPECT_EQ(destroyRecorder(s.b, s.handle), kZero); });
    EXPECT_TRUE(s.sdk->attachHeld.awaitEntered(kConditionLimit)) << "B's destroy never offered the recorder to A";

    Linger linger;
    CreatedLater later{};
    HostHandler ofBAgain;
    HostHandler letting;
    letting.body = [&](EventParam*) {
      DestroyTovuApiEngine(s.a);
      linger.stay();
      // The chance to begin was the test's, while the handler stayed.
      later = createLaterInTheDelivery(*s.sdk, s.b, ofBAgain, std::chrono::milliseconds(0));
    };
    registerEngineHandler(s.c, letting);
    const int unregisteredBefore = s.sdk->unregistered.load();
    s.sdk->holdDestroys = true;
    std::thread sdkThread([&s] { fireOnSdk(asSdk(s.elsewhere), kConnectionLost); });
    EXPECT_TRUE(linger.awaitStaying()) << "the handler never ran";
    // A's destroy ends (or waits for the hand-over); then the SDK refuses
    // the attach, and the hand-over lets A's wrapper go.
    std::atomic<bool> awaited{false};
    std::thread awaiting([&awaited] {
      AwaitTovuApiEngineDestroys();
      awaited = true;
    });
    eventually([&] { return s.sdk->unregistered.load() > unregisteredBefore; }, kChanceToShow);
    s.sdk->attachHeld.open();
    // Were the SDK's destroy not held for the handler, it would begin now.
    s.sdk->destroyHeld.awaitEntered(kChanceToShow);
    linger.release();
    sdkThread.join();
    host.join();
    awaiting.join();
    EXPECT_FALSE(later.destroyBegan)
        << "the SDK began destroying the recorder while the handler that destroyed its last user's engine still ran";
    EXPECT_TRUE(later.working) << "the create later in that handler answered \"" << later.handle << "\"";
    letting.body = nullptr;
    s.a = nullptr;
    AwaitTovuApiEngineDestroys();
    drainDeferredSdkCalls(s.b);
    expectNoRecorderMisused(*s.sdk);
    DestroyTovuApiEngine(std::exchange(s.b, nullptr));
    DestroyTovuApiEngine(std::exchange(s.c, nullptr));
    expectNoRecorderMisused(*s.sdk);
    EXPECT_EQ(s.ofA.lateCalls.load(), 0);
    EXPECT_EQ(s.sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
  });
}

// How a handler that stays lets engine B's use of the recorder go.
enum class LetsBGo { kItsRecorder, kItsEngine };

class AWrapperAHandOverHoldsOutlivesItsEngine : public Table<LetsBGo> {};

// Plain engines A and B use the stream's recorder, each with a handler set
// on it, B last (B's bridge holds the recorder). A handler of a third
// engine destroys B's recorder (B's side goes to B's thread), or B itself
// (handed off), and stays. B's bridge lets the recorder go: the slot is
// offered to A's bridge, whose attach the SDK holds. Meanwhile the host
// destroys A, outside handlers; then the SDK refuses the attach, and the
// hand-over lets A's wrapper go, the recorder's last user, while the
// handler that let B go is still in its delivery. That last user's leave
// decides the recorder's destroy, held for that delivery: the SDK destroys
// the recorder once, whatever engine's queue A's wrapper knew has gone,
// and nothing of the library touches what went with A.
TEST_P(AWrapperAHandOverHoldsOutlivesItsEngine, TheRecorderIsDestroyedOnce) {
  const LetsBGo lets = GetParam().kind;
  runWithin(30, [lets] {
    TwoEnginesShareARecorder s;
    ASSERT_TRUE(s.made());
    HostHandler ofBsEngine;
    // B's destroy takes this back from the SDK once B's wrappers have gone.
    registerEngineHandler(s.b, ofBsEngine);

    Linger linger;
    HostHandler letting;
    letting.body = [&](EventParam*) {
      if (lets == LetsBGo::kItsRecorder) {
        EXPECT_EQ(destroyRecorder(s.b, s.handle), kZero);
      } else {
        DestroyTovuApiEngine(s.b);
      }
      linger.stay();
    };
    registerEngineHandler(s.c, letting);
    s.sdk->holdAttach = true;
    std::thread sdkThread([&s] { fireOnSdk(asSdk(s.elsewhere), kConnectionLost); });
    EXPECT_TRUE(linger.awaitStaying()) << "the handler never ran";
    EXPECT_TRUE(s.sdk->attachHeld.awaitEntered(kConditionLimit)) << "B's going never offered the recorder to A";
    const int unregisteredBefore = s.sdk->unregistered.load();
    // Were A's destroy to wait for the hand-over, it returns once the SDK
    // has answered the attach.
    std::atomic<bool> aGone{false};
    std::thread host([&s, &aGone] {
      DestroyTovuApiEngine(s.a);
      aGone = true;
    });
    eventually([&] { return aGone.load(); }, kChanceToShow);
    s.sdk->attachHeld.open();
    host.join();
    s.a = nullptr;
    s.ofA.freed = true;
    // The hand-over's turn ends, and A's wrapper with it, while the handler
    // still runs.
    if (lets == LetsBGo::kItsRecorder) {
      drainDeferredSdkCalls(s.b);
    } else {
      EXPECT_TRUE(eventually([&] { return s.sdk->unregistered.load() > unregisteredBefore; }))
          << "B's destroy never ended";
    }
    linger.release();
    sdkThread.join();
    AwaitTovuApiEngineDestroys();
    if (lets == LetsBGo::kItsRecorder) DestroyTovuApiEngine(s.b);
    s.b = nullptr;
    letting.body = nullptr;
    DestroyTovuApiEngine(std::exchange(s.c, nullptr));
    EXPECT_EQ(s.sdk->destroys.load(), 1) << "the SDK's destroy of the recorder was lost";
    expectNoRecorderMisused(*s.sdk);
    EXPECT_EQ(s.ofA.lateCalls.load(), 0);
    EXPECT_EQ(s.sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
  });
}

INSTANTIATE_TEST_SUITE_P(HandOverToAGoingEngine, AWrapperAHandOverHoldsOutlivesItsEngine,
                         ::testing::Values(Row<LetsBGo>{"ItsRecorderDestroyed", LetsBGo::kItsRecorder},
                                           Row<LetsBGo>{"ItsEngineDestroyed", LetsBGo::kItsEngine}),
                         RowName());

// ---------------------------------------------------------------------------
// A recorder's destroy by its handle whose SDK destroy is left to another
// engine's hand-over

// What the host does by A's handle while the hand-over holds A's wrapper.
enum class ByTheHandle {
  kDestroys,             // one destroy
  kDestroysTwice,        // a destroy, and a second one on another thread
  kDestroysThenCreates,  // a destroy, then a create that takes the recorder back
};

class RecorderDestroyLeftToAHandOver : public Table<ByTheHandle> {};

// Engines A and B, on a host's SDK engine whose recorders end, use the
// stream's recorder, each with a handler set on it, B last. A host thread
// destroys B's recorder: the slot is offered to A's bridge, whose attach
// the SDK holds. Another host thread destroys A's recorder by its handle:
// A's use, the last, ends, and its SDK destroy is left to B's hand-over.
// That destroy by the handle, and a second one, return only once the SDK's
// destroy of the recorder has been made, after the attach; a create through
// A meanwhile takes the recorder back, answers the handle of a working
// recorder, and the destroy then returns with no SDK destroy made.
TEST_P(RecorderDestroyLeftToAHandOver, TheDestroyByTheHandleIsOverOnceTheSdkDestroyHasBeenMade) {
  const ByTheHandle by = GetParam().kind;
  runWithin(60, [by] {
    auto* sdk = new EndingRecorderEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && b);
    HostHandler ofA;
    HostHandler ofB;
    const std::string handle = shareRecorder(a, ofA, b, ofB);
    ASSERT_FALSE(handle.empty());
    sdk->heldAttachAnswer = 0;
    sdk->holdAttach = true;
    tovu_test::ThreadGroup destroyingB;
    destroyingB.add([&] { EXPECT_EQ(destroyRecorder(b, handle), kZero); });
    ASSERT_TRUE(sdk->attachHeld.awaitEntered(kConditionLimit)) << "B's destroy never offered the recorder to A";

    struct Destroy {
      std::atomic<bool> returned{false};
      json answer;
      int destroysAtReturn = -1;
    };
    Destroy first;
    Destroy second;
    auto destroyBy = [&](Destroy& d) {
      d.answer = destroyRecorder(a, handle);
      d.destroysAtReturn = sdk->destroys.load();
      d.returned = true;
    };
    std::thread t1([&] { destroyBy(first); });
    EXPECT_TRUE(eventually([&] { return HostFixture::callOn(a, kStopRecording, recorder(handle)).result != kZero; }));
    std::thread t2;
    if (by == ByTheHandle::kDestroysTwice) t2 = std::thread([&] { destroyBy(second); });
    std::string again;
    if (by == ByTheHandle::kDestroysThenCreates) {
      // Let the destroy get as far as it goes without the hand-over.
      eventually([&] { return first.returned.load(); }, kChanceToShow);
      again = createRecorder(a);
    }
    // A create took the recorder back: a destroy returning now is no fault.
    const bool returnedMeanwhile =
        by != ByTheHandle::kDestroysThenCreates &&
        eventually([&] { return first.returned.load() || second.returned.load(); }, kChanceToShow);
    sdk->attachHeld.open();
    t1.join();
    if (t2.joinable()) t2.join();
    destroyingB.join();
    ofA.freed = true;
    ofB.freed = true;
    EXPECT_EQ(first.answer, kZero);
    if (by == ByTheHandle::kDestroysThenCreates) {
      EXPECT_EQ(again, handle);
      EXPECT_EQ(first.destroysAtReturn, 0) << "the SDK destroyed a recorder that a create took back";
      HostHandler ofAAgain;
      EXPECT_TRUE(useRecorder(a, again, ofAAgain)) << "the create took back no working recorder";
      EXPECT_TRUE(sdk->deliverRecorderState());
      EXPECT_EQ(ofAAgain.calls.load(), 1);
      EXPECT_EQ(sdk->destroys.load(), 0);
      EXPECT_EQ(destroyRecorder(a, again), kZero);
    } else {
      EXPECT_FALSE(returnedMeanwhile) << "a destroy by A's handle returned while its SDK destroy was left to the "
                                         "hand-over whose attach the SDK holds";
      EXPECT_EQ(first.destroysAtReturn, 1) << "the destroy returned before the SDK's destroy of the recorder";
      if (by == ByTheHandle::kDestroysTwice) {
        EXPECT_EQ(second.answer, kNoSuchRecorder);
        EXPECT_EQ(second.destroysAtReturn, 1) << "the second destroy returned before the SDK's destroy";
      }
    }
    EXPECT_EQ(sdk->destroys.load(), 1);
    EXPECT_EQ(ofA.lateCalls.load(), 0);
    EXPECT_EQ(ofB.lateCalls.load(), 0);
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(b);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(HandOverToAGoingEngine, RecorderDestroyLeftToAHandOver,
                         ::testing::Values(Row<ByTheHandle>{"Destroys", ByTheHandle::kDestroys},
                                           Row<ByTheHandle>{"DestroysTwice", ByTheHandle::kDestroysTwice},
                                           Row<ByTheHandle>{"DestroysThenCreates", ByTheHandle::kDestroysThenCreates}),
                         RowName());

}  // namespace hand_over_to_a_going_engine
}  // namespace tovu_media_objects_test
