// Plain API engines share the SDK's recorder of a stream and its music
// content centre, each of which keeps one observer: when the last handler
// of the engine whose bridge the object holds leaves (an unset, the recorder
// created again, an unregister) while that engine stays, the object goes to
// the newest other engine whose handlers listen, as the media engine's and
// the transcoder's slots do. With no such engine, the bridge stays where it
// is and nothing reaches the SDK. The same holds when the holder is a debug
// engine, when the engine next in line goes or leaves at the same moment,
// when engines come to a slot at once while others go, and when a handler
// waits to hear the slot arrive elsewhere: the handlers of engines that let
// go hear nothing once the call that let them go has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "host_rounds.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace slot_handover {

using tovu_test::EndingRecorderEngine;

// Plain engines on one SDK engine, which a hold keeps for the whole test.
class SharedObjectOfPlainEngines {
 public:
  void* add() {
    engines_.emplace_back(CreateTovuApiEngine(nullptr), &DestroyTovuApiEngine);
    EXPECT_NE(engines_.back().get(), nullptr);
    return engines_.back().get();
  }
  // Destroys `engine` now.
  void drop(void* engine) {
    for (auto& e : engines_) {
      if (e.get() == engine) e.reset();
    }
  }
  // The event on what the SDK's object holds; -7 when it holds nothing.
  int fire(const Listener& path) { return fireOnSdk(hold_.sdk(), path.event, path.data); }

 private:
  SdkEngineHold hold_;
  std::vector<std::unique_ptr<void, void (*)(void*)>> engines_;
};

// Where the leave is made from.
enum class From { kHost, kItsOwnHandler };

void PrintTo(From from, std::ostream* os) { *os << (from == From::kHost ? "FromTheHost" : "FromItsOwnHandler"); }

class LastHandlerLeaves : public ::testing::TestWithParam<std::tuple<Listener, From>> {};

// Engine A listens, then B (the newest holds the object). B's last handler
// leaves, from the host's thread or from inside its own event (where the
// hand-over, which may wait, follows on B's thread for SDK calls): A's
// handler hears the object's next events, B's nothing more.
TEST_P(LastHandlerLeaves, TheOtherEngineStillListeningHearsNext) {
  const Listener& path = std::get<0>(GetParam());
  const From from = std::get<1>(GetParam());
  runWithin(30, [&] {
    SharedObjectOfPlainEngines engines;
    void* a = engines.add();
    void* b = engines.add();
    HostHandler first;
    HostHandler second;
    path.listen(a, first);
    const std::string target = path.listen(b, second);
    ASSERT_EQ(engines.fire(path), TOVU_OK);
    ASSERT_EQ(second.calls.load(), 1) << "the newest registration holds the object";
    ASSERT_EQ(first.calls.load(), 0);

    if (from == From::kHost) {
      path.takeAway(b, target, second);
      EXPECT_EQ(engines.fire(path), TOVU_OK);
      EXPECT_EQ(first.calls.load(), 1) << "the engine still listening hears nothing";
    } else {
      second.body = [&](EventParam*) {
        if (second.calls.load() == 2) path.takeAway(b, target, second);
      };
      EXPECT_EQ(engines.fire(path), TOVU_OK);
      EXPECT_TRUE(eventually(
          [&] {
            engines.fire(path);
            return first.calls.load() > 0;
          },
          std::chrono::seconds(10)))
          << "the engine still listening never heard the object again";
      second.body = nullptr;
    }
    EXPECT_EQ(second.calls.load(), from == From::kHost ? 1 : 2);
  });
}

INSTANTIATE_TEST_SUITE_P(Paths, LastHandlerLeaves,
                         ::testing::Combine(::testing::ValuesIn(kLeavingPaths),
                                            ::testing::Values(From::kHost, From::kItsOwnHandler)),
                         [](const ::testing::TestParamInfo<std::tuple<Listener, From>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  ::testing::PrintToString(std::get<1>(info.param));
                         });

class AfterAHandOver : public ::testing::TestWithParam<Listener> {};

// Engines C, A and B listen, in that order. B's last handler leaves: A, the
// newest other, takes the object. Then A's engine goes: the object goes to C,
// whose handler still listens, and not to B, newer but with no handler left.
TEST_P(AfterAHandOver, TheNextHandOverPassesOverAnEngineWithNoHandlerLeft) {
  const Listener& path = GetParam();
  runWithin(30, [&] {
    SharedObjectOfPlainEngines engines;
    void* c = engines.add();
    void* a = engines.add();
    void* b = engines.add();
    HostHandler oldest;
    HostHandler middle;
    HostHandler newest;
    path.listen(c, oldest);
    path.listen(a, middle);
    const std::string target = path.listen(b, newest);
    path.takeAway(b, target, newest);
    EXPECT_EQ(engines.fire(path), TOVU_OK);
    EXPECT_EQ(middle.calls.load(), 1) << "the newest other engine still listening hears nothing";

    engines.drop(a);
    EXPECT_EQ(engines.fire(path), TOVU_OK);
    EXPECT_EQ(oldest.calls.load(), 1) << "the engine still listening hears nothing";
    EXPECT_EQ(middle.calls.load(), 1);
    EXPECT_EQ(newest.calls.load(), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Paths, AfterAHandOver, ::testing::ValuesIn(kLeavingPaths),
                         [](const ::testing::TestParamInfo<Listener>& info) { return info.param.name; });

class NoOtherEngineListens : public ::testing::TestWithParam<Listener> {};

// B's last handler leaves and no other engine listens to the object (A's
// handler left before B's came): the object keeps B's bridge, which hears
// the next event for nobody, and a handler that B adds later hears the one
// after.
TEST_P(NoOtherEngineListens, TheBridgeStaysSet) {
  const Listener& path = GetParam();
  runWithin(30, [&] {
    SharedObjectOfPlainEngines engines;
    void* a = engines.add();
    void* b = engines.add();
    HostHandler deaf;
    HostHandler gone;
    HostHandler next;
    path.takeAway(a, path.listen(a, deaf), deaf);
    const std::string target = path.listen(b, gone);
    path.takeAway(b, target, gone);
    EXPECT_EQ(engines.fire(path), TOVU_OK) << "the object no longer holds a bridge";
    EXPECT_EQ(gone.calls.load(), 0);
    EXPECT_EQ(deaf.calls.load(), 0);
    path.listen(b, next);
    EXPECT_EQ(engines.fire(path), TOVU_OK);
    EXPECT_EQ(next.calls.load(), 1);
  });
}

INSTANTIATE_TEST_SUITE_P(Paths, NoOtherEngineListens, ::testing::ValuesIn(kLeavingPaths),
                         [](const ::testing::TestParamInfo<Listener>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The music content centre taken back by a registration made again

// What engine A, which the centre went to, does before B registers again.
enum class TheHolder { kStillListens, kLeft, kWent };

class CentreOfPlainEngines : public ::testing::TestWithParam<Row<TheHolder>> {};

// The newest registration holds the centre, as it holds the other shared
// slots. Engines A and B initialise it and register a handler, A first; B's
// handler leaves, so the centre goes to A. Then A's handler stays, or leaves,
// or A's engine goes, and B registers a handler again, with no initialize:
// the newest registration, it takes the centre back and its handler hears
// it; A's and B's first handler hear it no more. A handler still listening
// on A leaves B's registration the centre once A has gone.
TEST_P(CentreOfPlainEngines, AHandlerRegisteredAgainTakesTheCentreBack) {
  const TheHolder holder = GetParam().kind;
  const Listener& centre = kLeavingPaths[2];
  runWithin(30, [&] {
    SharedObjectOfPlainEngines engines;
    void* a = engines.add();
    void* b = engines.add();
    HostHandler ofA;
    HostHandler ofB;
    HostHandler again;
    centre.listen(a, ofA);
    centre.listen(b, ofB);
    centre.takeAway(b, "{}", ofB);
    ASSERT_EQ(engines.fire(centre), TOVU_OK);
    ASSERT_EQ(ofA.calls.load(), 1) << "the centre did not go to the engine still listening";
    if (holder == TheHolder::kLeft) centre.takeAway(a, "{}", ofA);
    if (holder == TheHolder::kWent) engines.drop(a);
    EXPECT_EQ(HostFixture::callOn(b, kRegisterCentreHandler, "{}", again.address()).result, kZero);
    EXPECT_EQ(engines.fire(centre), TOVU_OK) << "the centre holds no bridge";
    EXPECT_EQ(again.calls.load(), 1) << "the handler registered again hears nothing";
    EXPECT_EQ(ofA.calls.load(), 1) << "the older registration still holds the centre";
    EXPECT_EQ(ofB.calls.load(), 0);
    if (holder == TheHolder::kStillListens) {
      engines.drop(a);
      EXPECT_EQ(engines.fire(centre), TOVU_OK);
      EXPECT_EQ(again.calls.load(), 2);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Holder, CentreOfPlainEngines,
                         ::testing::Values(Row<TheHolder>{"TheHolderStillListens", TheHolder::kStillListens},
                                           Row<TheHolder>{"TheHolderLeft", TheHolder::kLeft},
                                           Row<TheHolder>{"TheHolderWent", TheHolder::kWent}),
                         RowName());

// ---------------------------------------------------------------------------
// The audio encoded frame slot handed over by a debug engine

// How the debug engine that holds the slot lets it go.
enum class Leaving { kDestroyed, kUnregistersThenDestroyed };

struct DebugHandOver {
  const char* name;
  bool stayingIsDebug;  // the engine that keeps its handler registered
  Leaving leaving;
};

const DebugHandOver kDebugHandOvers[] = {
    {"ToAPlainEngineOnDestroy", false, Leaving::kDestroyed},
    {"ToAPlainEngineOnUnregister", false, Leaving::kUnregistersThenDestroyed},
    {"ToADebugEngineOnDestroy", true, Leaving::kDestroyed},
    {"ToADebugEngineOnUnregister", true, Leaving::kUnregistersThenDestroyed},
};

void PrintTo(const DebugHandOver& c, std::ostream* os) { *os << c.name; }

class EncodedFrameSlotHandedOverByADebugEngine : public ::testing::TestWithParam<DebugHandOver> {};

// An engine registers on the SDK engine's audio encoded frame slot, then a
// debug engine does (the newest registration holds the slot). The debug
// engine lets go of it: the slot goes to the first engine's handler, which
// is still registered and goes on hearing the slot's events after the debug
// engine has gone.
TEST_P(EncodedFrameSlotHandedOverByADebugEngine, TheStayingEngineKeepsHearing) {
  const DebugHandOver& c = GetParam();
  runWithin(30, [&] {
    SdkEngineHold hold;
    void* staying = c.stayingIsDebug ? CreateDebugApiEngine() : CreateTovuApiEngine(nullptr);
    void* leaving = CreateDebugApiEngine();
    HostHandler stayingHandler;
    HostHandler leavingHandler;
    ASSERT_TRUE(registerEncoded(staying, stayingHandler));
    ASSERT_TRUE(registerEncoded(leaving, leavingHandler));
    if (c.leaving == Leaving::kUnregistersThenDestroyed) {
      EXPECT_EQ(HostFixture::callOn(leaving, kUnregisterEncoded, "{}", leavingHandler.address()).result, kZero);
    }
    DestroyDebugApiEngine(leaving);
    const int fired = c.stayingIsDebug ? fire(staying, kEncodedFrame) : fireOnSdk(hold.sdk(), kEncodedFrame);
    EXPECT_EQ(fired, TOVU_OK) << "the SDK engine holds no audio encoded frame observer";
    EXPECT_EQ(stayingHandler.calls.load(), 1) << "the handler still registered was silenced";
    if (c.stayingIsDebug) {
      DestroyDebugApiEngine(staying);
    } else {
      DestroyTovuApiEngine(staying);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(DebugEngines, EncodedFrameSlotHandedOverByADebugEngine, ::testing::ValuesIn(kDebugHandOvers),
                         [](const ::testing::TestParamInfo<DebugHandOver>& info) { return info.param.name; });

// The SDK engine keeps one audio encoded frame observer for all its API
// engines: a trigger of it through a debug engine reaches whichever
// registration holds the slot, the newest, here a plain engine's; the debug
// engine's handler, which it replaced, hears nothing.
TEST(EncodedFrameTriggeredThroughADebugEngine, ReachesTheNewestRegistrationOfTheSdkEngine) {
  runWithin(30, [] {
    SdkEngineHold hold;
    void* debug = CreateDebugApiEngine();
    void* plain = CreateTovuApiEngine(nullptr);
    HostHandler debugHandler;
    HostHandler plainHandler;
    ASSERT_TRUE(registerEncoded(debug, debugHandler));
    ASSERT_TRUE(registerEncoded(plain, plainHandler));
    EXPECT_EQ(fire(debug, kEncodedFrame), TOVU_OK);
    EXPECT_EQ(plainHandler.calls.load(), 1);
    EXPECT_EQ(debugHandler.calls.load(), 0);
    DestroyTovuApiEngine(plain);
    // The slot went back to the debug engine's registration.
    EXPECT_EQ(fire(debug, kEncodedFrame), TOVU_OK);
    EXPECT_EQ(debugHandler.calls.load(), 1);
    DestroyDebugApiEngine(debug);
  });
}

// ---------------------------------------------------------------------------
// The holder and the engine next in line letting go at the same moment

// What the holder's engine and the engine next in line do, at once.
enum class HolderDoes {
  kLeaves,         // its last handler leaves, from a host thread
  kLeavesInside,   // the same from inside the object's event
  kLeavesAndGoes,  // the same, then its engine is destroyed, from inside that event
  kGoesInside,     // its engine is destroyed from inside the object's event
};
enum class NextDoes {
  kGoes,        // its engine is destroyed from a host thread
  kGoesInside,  // the same from inside an engine event of its own
  kLeaves,      // its last handler leaves, from a host thread
};

struct RaceCase {
  const char* name;
  HolderDoes holder;
  NextDoes next;
};

const RaceCase kRaces[] = {
    {"HolderLeavesInsideNextGoes", HolderDoes::kLeavesInside, NextDoes::kGoes},
    {"HolderLeavesAndGoesNextGoes", HolderDoes::kLeavesAndGoes, NextDoes::kGoes},
    {"HolderLeavesNextGoesInside", HolderDoes::kLeaves, NextDoes::kGoesInside},
    {"HolderGoesInsideNextLeaves", HolderDoes::kGoesInside, NextDoes::kLeaves},
    {"BothLeave", HolderDoes::kLeaves, NextDoes::kLeaves},
};

void PrintTo(const RaceCase& r, std::ostream* os) { *os << r.name; }

class HandOverRacingTheNextInLine : public NoDestroyLeft,
                                    public ::testing::WithParamInterface<std::tuple<Listener, RaceCase>> {};

// Plain engines C, A and B listen to a shared object, in that order: B's
// registration holds it, A is next in line. B's engine and A's each stop
// listening at the same time, in the ways of the table, over a few rounds.
// C, still listening, then hears the object's events, and the handlers of A
// and B, which left or whose engines went, hear none of them.
TEST_P(HandOverRacingTheNextInLine, TheOldestListenerEndsUpHearing) {
  const Listener& shared = std::get<0>(GetParam());
  const RaceCase race = std::get<1>(GetParam());
  runWithin(30, [&] {
    forAWhile(kChanceToShow, 10, [&] {
      SdkEngineHold hold;
      void* c = CreateTovuApiEngine(nullptr);
      void* a = CreateTovuApiEngine(nullptr);
      void* b = CreateTovuApiEngine(nullptr);
      ASSERT_TRUE(c && a && b);
      HostHandler oldest;
      HostHandler next;
      HostHandler holder;
      shared.listen(c, oldest);
      const std::string nextTarget = shared.listen(a, next);
      const std::string target = shared.listen(b, holder);
      ASSERT_EQ(fireOnSdk(hold.sdk(), shared.event, shared.data), TOVU_OK);
      ASSERT_EQ(holder.calls.load(), 1) << "the newest registration holds the object";
      HostHandler nextEngine;  // A's engine event handler
      if (race.next == NextDoes::kGoesInside) {
        registerEngineHandler(a, nextEngine);
        nextEngine.body = [&](EventParam*) {
          if (nextEngine.calls.load() == 1) DestroyTovuApiEngine(a);
        };
      }
      bool aGone = race.next != NextDoes::kLeaves;
      bool bGone = race.holder == HolderDoes::kLeavesAndGoes || race.holder == HolderDoes::kGoesInside;
      holder.body = [&](EventParam*) {
        if (holder.calls.load() != 2) return;
        if (race.holder != HolderDoes::kGoesInside) shared.takeAway(b, target, holder);
        if (bGone) DestroyTovuApiEngine(b);
      };
      Meeting start(2);
      std::thread holderThread([&] {
        start.arrive();
        if (race.holder == HolderDoes::kLeaves) {
          shared.takeAway(b, target, holder);
        } else {
          fireOnSdk(hold.sdk(), shared.event, shared.data);
        }
      });
      start.arrive();
      switch (race.next) {
        case NextDoes::kGoes:
          DestroyTovuApiEngine(a);
          break;
        case NextDoes::kGoesInside:
          fireOnSdk(hold.sdk(), kConnectionLost);
          break;
        case NextDoes::kLeaves:
          shared.takeAway(a, nextTarget, next);
          break;
      }
      holderThread.join();
      AwaitTovuApiEngineDestroys();
      const int holderCalls = holder.calls.load();
      EXPECT_TRUE(eventually([&] {
        fireOnSdk(hold.sdk(), shared.event, shared.data);
        return oldest.calls.load() > 0;
      })) << "the engine still listening never heard the object again";
      EXPECT_EQ(holder.calls.load(), holderCalls) << "the holder's handler still hears";
      EXPECT_EQ(next.calls.load(), 0) << "the next in line's handler still hears";
      holder.body = nullptr;
      DestroyTovuApiEngine(c);
      if (!aGone) DestroyTovuApiEngine(a);
      if (!bGone) DestroyTovuApiEngine(b);
      AwaitTovuApiEngineDestroys();
    });
  });
}

INSTANTIATE_TEST_SUITE_P(Races, HandOverRacingTheNextInLine,
                         ::testing::Combine(::testing::ValuesIn(kLeavingPaths), ::testing::ValuesIn(kRaces)),
                         [](const ::testing::TestParamInfo<std::tuple<Listener, RaceCase>>& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// A slot handed over by a handler that then waits to hear it

// How the engine that holds the slot lets it go, from inside a handler of
// another engine.
enum class LetsGo { kItsHandlerOff, kItselfGo };

// The recorder of the engine that holds the slot.
enum class ItsRecorder {
  kNone,
  kInUse,
  kDestroyedFirst,  // by the handler, before it lets the slot go
};

struct AwaitedHandOver {
  ItsRecorder recorder;
  LetsGo lets;
};

class HandOverAwaitedInAHandler : public NoDestroyLeft, public ::testing::WithParamInterface<Row<AwaitedHandOver>> {};

// Plain engines A and C share a host's SDK engine, whose audio encoded
// frame slot both register on (A last: A's registration holds it); A may
// have a recorder in use. A handler of a third engine, on another SDK engine,
// takes A's handler off the slot or destroys A, and then waits for C's
// handler to hear the frames the SDK streams meanwhile, as a handler that
// moves a session over waits for the other side to pick it up. The slot
// goes to C soon after, on a thread of the library's, whatever A's
// recorder.
TEST_P(HandOverAwaitedInAHandler, TheOtherEngineHearsWhileTheHandlerWaits) {
  const AwaitedHandOver c = GetParam().kind;
  runWithin(60, [c] {
    auto* sdk = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* other = CreateTovuApiEngine(asSdk(sdk));
    void* mover = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && other && mover);
    HostHandler ofOther;
    HostHandler ofA;
    ASSERT_TRUE(registerEncoded(other, ofOther));
    ASSERT_TRUE(registerEncoded(a, ofA));
    HostHandler ofRecorder;
    const std::string handle = c.recorder == ItsRecorder::kNone ? "" : createRecorder(a);
    if (c.recorder != ItsRecorder::kNone) {
      ASSERT_TRUE(useRecorder(a, handle, ofRecorder));
    }

    bool heard = false;
    HostHandler moving;
    moving.body = [&](EventParam*) {
      if (c.recorder == ItsRecorder::kDestroyedFirst) {
        EXPECT_EQ(destroyRecorder(a, handle), kZero);
      }
      if (c.lets == LetsGo::kItsHandlerOff) {
        EXPECT_EQ(HostFixture::callOn(a, kUnregisterEncoded, "{}", ofA.address()).result, kZero);
      } else {
        DestroyTovuApiEngine(a);
      }
      heard = eventually([&] { return ofOther.calls.load() != 0; });
    };
    registerEngineHandler(mover, moving);
    {
      const FrameStream frames(asSdk(sdk), kEncodedFrame);
      ASSERT_EQ(fireOnSdk(asSdk(elsewhere), kConnectionLost), TOVU_OK);
    }
    EXPECT_TRUE(heard) << "the slot reached the other engine only once the handler waiting for it had returned";
    AwaitTovuApiEngineDestroys();
    moving.body = nullptr;
    expectNoRecorderMisused(*sdk);
    if (c.lets == LetsGo::kItsHandlerOff) DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(other);
    DestroyTovuApiEngine(mover);
    EXPECT_EQ(sdk->alive.load(), 0);
    delete elsewhere;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    SlotHandover, HandOverAwaitedInAHandler,
    ::testing::Values(Row<AwaitedHandOver>{"HandlerOff", {ItsRecorder::kInUse, LetsGo::kItsHandlerOff}},
                      Row<AwaitedHandOver>{"RecorderDestroyedThenHandlerOff",
                                           {ItsRecorder::kDestroyedFirst, LetsGo::kItsHandlerOff}},
                      Row<AwaitedHandOver>{"EngineWithoutRecorderGoes", {ItsRecorder::kNone, LetsGo::kItselfGo}},
                      Row<AwaitedHandOver>{"EngineWithRecorderGoes", {ItsRecorder::kInUse, LetsGo::kItselfGo}},
                      Row<AwaitedHandOver>{"RecorderDestroyedThenEngineGoes",
                                           {ItsRecorder::kDestroyedFirst, LetsGo::kItselfGo}}),
    RowName());

// ---------------------------------------------------------------------------
// Engines coming and going around shared slots on several host threads

class SharedSlotsAmongEnginesComingAndGoing : public NoDestroyLeft {};

// Three host threads, each round: make a plain engine on the shared SDK
// engine, listen to every shared slot with a handler of the round (the
// newest registration takes the slot), take half of them off again, then
// destroy the engine; the host marks each handler freed as soon as the call
// that ended its use (its unregistration, or the engine's destroy) has
// returned. Two SDK threads fire every slot's event all the while, and the
// handlers work on a little in each call, so that the SDK's attach of a
// slot handed over waits for them. Rounds go on for kChanceToShow (ten each
// at least), and on until a handler has been called (giving up after
// kConditionLimit): on a loaded machine the SDK's threads may reach none in
// that time. No handler is called once marked freed.
TEST_F(SharedSlotsAmongEnginesComingAndGoing, CallNoFreedHandler) {
  runWithin(120, [] {
    SdkEngineHold hold;
    void* sdk = hold.sdk();
    ASSERT_NE(sdk, nullptr);
    RoundHandlers handlers;
    std::atomic<bool> heard{false};
    const auto end = Clock::now() + kChanceToShow;
    const auto giveUp = Clock::now() + kConditionLimit;
    auto roundsGoOn = [&](int i) {
      if (i < 10) return true;
      if (!heard.load()) return Clock::now() < giveUp;
      return i < 100 && Clock::now() < end;
    };
    auto host = [&](int t) {
      for (int i = 0; roundsGoOn(i); ++i) {
        void* engine = CreateTovuApiEngine(nullptr);
        if (!engine) continue;
        std::vector<std::pair<HostHandler*, std::string>> listening;
        for (const Listener& path : kSharedSlots) {
          HostHandler* h = handlers.make();
          h->body = [&handlers, &heard](EventParam*) {
            heard = true;
            handlers.linger(std::chrono::microseconds(300));
          };
          listening.emplace_back(h, path.listen(engine, *h));
        }
        for (size_t k = 0; k < listening.size(); ++k) {
          if ((k + i + t) % 2 != 0) continue;
          kSharedSlots[k].takeAway(engine, listening[k].second, *listening[k].first);
          listening[k].first->freed = true;
        }
        DestroyTovuApiEngine(engine);
        for (auto& l : listening) l.first->freed = true;
      }
    };
    roundsBesideSdkThreads(3, host, 2, [sdk] {
      for (const Listener& path : kSharedSlots) fireOnSdk(sdk, path.event, path.data);
    });
    handlers.stopLingering();
    EXPECT_GT(handlers.calls(), 0) << "no handler was called in " << kConditionLimit.count() << " s of rounds";
    EXPECT_EQ(handlers.lateCalls(), 0) << "handlers were called after the call that ended their use had returned";
  });
}

// How a round's engine goes.
enum class Goes {
  kByTheHost,             // its thread destroys it
  kByItsHandler,          // its handler, in its first call, unless its thread came first
  kByItsHandlerNoThread,  // the same, the system refusing the destroys' threads
};

using ComingAtOnce = std::tuple<Listener, Goes>;

class ComingAtOnceToASharedSlot : public NoDestroyLeft, public ::testing::WithParamInterface<ComingAtOnce> {};

// Rounds of four host threads, each with a plain engine of its own on the
// shared SDK engine: they meet, then listen to the slot at the same moment
// (for the music content centre: initialize and register at once). Two SDK
// threads fire the slot's event all the while; a handler, in its first
// call, takes itself off from inside (a settle left to its engine's queue,
// which may wait for the slot's turn that another engine's hand-over holds)
// or destroys its engine (as the row says), and works on a little. Then
// each thread destroys its engine unless its handler did; the host marks a
// handler freed once that destroy has returned, the others once its wait
// for the destroys, at the end, has returned. Rounds go on for kChanceToShow
// (eight at least). Every round ends (the waits for the slot's turn give up
// as the bridges close, and end as the turns end), and no handler is called
// once marked freed.
TEST_P(ComingAtOnceToASharedSlot, EveryRoundEndsAndNoFreedHandlerIsCalled) {
  const Listener& path = std::get<0>(GetParam());
  const Goes goes = std::get<1>(GetParam());
  runWithin(120, [&path, goes] {
    SdkEngineHold hold;
    void* sdk = hold.sdk();
    ASSERT_NE(sdk, nullptr);
    if (goes == Goes::kByItsHandlerNoThread) velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    constexpr int kThreads = 4;
    constexpr int kLeastRounds = 8;
    constexpr int kRounds = 60;
    RoundHandlers handlers;
    const auto end = Clock::now() + kChanceToShow;
    std::vector<std::unique_ptr<Meeting>> meetings;
    for (int r = 0; r < kRounds; ++r) meetings.emplace_back(new Meeting(kThreads));
    std::atomic<bool> timeUp{false};
    auto host = [&](int t) {
      for (int r = 0; r < kRounds; ++r) {
        meetings[static_cast<size_t>(r)]->arrive();
        // Every thread meets at every round; once the time is up, they
        // meet for nothing.
        if (r >= kLeastRounds && (timeUp.load() || Clock::now() > end)) {
          timeUp = true;
          continue;
        }
        void* engine = CreateTovuApiEngine(nullptr);
        if (!engine) continue;
        HostHandler* h = handlers.make();
        // What the handler calls the engine with, and whether the engine
        // is going: no call into it starts once its destroy is near.
        struct Use {
          std::mutex mutex;
          std::string target;
          bool going = false;
        };
        auto use = std::make_shared<Use>();
        const bool acts = (r + t) % 2 == 0;
        h->body = [h, engine, &path, use, acts, goes](EventParam*) {
          if (h->calls.load() != 1) return;
          if (acts) {
            std::lock_guard<std::mutex> lock(use->mutex);
            if (!use->going && !use->target.empty()) {
              if (goes == Goes::kByTheHost) {
                path.takeAway(engine, use->target, *h);
              } else {
                use->going = true;
                DestroyTovuApiEngine(engine);
              }
            }
          }
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        };
        const std::string named = path.listen(engine, *h);
        {
          std::lock_guard<std::mutex> lock(use->mutex);
          use->target = named;
        }
        // The newest registration holds the slot: one of the round's hears.
        fireOnSdk(sdk, path.event, path.data);
        bool mine = false;
        {
          std::lock_guard<std::mutex> lock(use->mutex);
          mine = !use->going;
          use->going = true;
        }
        if (mine) {
          DestroyTovuApiEngine(engine);
          h->freed = true;
        }
      }
    };
    roundsBesideSdkThreads(kThreads, host, 2, [sdk, &path] { fireOnSdk(sdk, path.event, path.data); });
    AwaitTovuApiEngineDestroys();
    handlers.markAllFreed();
    fireOnSdk(sdk, path.event, path.data);
    EXPECT_GT(handlers.calls(), 0);
    EXPECT_EQ(handlers.lateCalls(), 0)
        << "handlers were called after their engine's destroy, or the host's wait, had returned";
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
  });
}

INSTANTIATE_TEST_SUITE_P(SlotHandover, ComingAtOnceToASharedSlot,
                         ::testing::Combine(::testing::ValuesIn(kSharedSlots),
                                            ::testing::Values(Goes::kByTheHost, Goes::kByItsHandler,
                                                              Goes::kByItsHandlerNoThread)),
                         [](const ::testing::TestParamInfo<ComingAtOnce>& info) {
                           const Goes goes = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  (goes == Goes::kByTheHost      ? "ByTheHost"
                                   : goes == Goes::kByItsHandler ? "ByItsHandler"
                                                                 : "ByItsHandlerNoThread");
                         });

}  // namespace slot_handover
}  // namespace tovu_media_objects_test
