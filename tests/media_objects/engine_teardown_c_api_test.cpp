// API engines that go while their events run, through the exported functions
// only: an engine destroyed from inside a handler (its own, after the handler
// took something away, or another engine's) never waits for what waits for
// that handler, one destroyed outside handlers returns only once its handlers
// have, also right after a handler left work to its queue, and an engine
// hears nothing once its destroy was called. A handler that waits for a
// destroy it handed off gets it done while the destroys' threads wait for
// slot turns that a player's destroy holds behind an SDK call that waits for
// that very handler. Plain engines share the SDK's one media engine,
// recorder, transcoder and music content centre, and its own observer slots
// with debug engines: one going never silences another, and the SDK never
// calls a bridge that the library has freed, however many kinds of handler
// a debug engine had when it went.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "c_api_fixture.h"
#include "fake_media_players.h"
#include "fake_rtc_engine.h"
#include "sdk/gen/velmo_event_interfaces.h"
#include "teardown_support.h"
#include "tovu_blocking_wait.h"

namespace tovu_media_objects_test {
namespace engine_teardown {

using velmo::rtc::FakeIMediaPlayer;
using velmo::rtc::RefPtr;

// ---------------------------------------------------------------------------
// Engines of either kind

enum class EngineKind { kPlain, kDebug };

void* makeEngine(EngineKind kind) {
  return kind == EngineKind::kPlain ? CreateTovuApiEngine(nullptr) : CreateDebugApiEngine();
}

void destroyEngine(EngineKind kind, void* engine) {
  if (kind == EngineKind::kPlain) {
    DestroyTovuApiEngine(engine);
  } else {
    DestroyDebugApiEngine(engine);
  }
}

// An event as the SDK would raise it for `engine`: a debug engine's through
// it, a plain engine's on the SDK engine (which delivers to the newest
// registration of plain engines).
int fireAt(EngineKind kind, void* engine, void* sdk, const char* event, const char* data = "{}") {
  return kind == EngineKind::kPlain ? fireOnSdk(sdk, event, data) : fire(engine, event, data);
}

// Called by a handler that has just taken its own handler or object away:
// returns once what it left to its engine's own thread is under way there,
// where the SDK has let go of the handler's bridge and waits for this very
// handler. `letGo` raises the handler's event again, from inside it, and
// answers whether the SDK no longer delivers it through that bridge.
void untilTheSdkSideIsUnderWay(const std::function<bool()>& letGo) {
  EXPECT_TRUE(eventually(letGo, kConditionLimit)) << "what a handler left to its engine's thread never began";
}

const Listener kListeners[] = {
    kSharedSlots[3],  // the media engine's audio frames
    {"PlayerSource",
     [](void* engine, HostHandler& handler) {
       const std::string target = player(createPlayer(engine));
       EXPECT_EQ(HostFixture::callOn(engine, kRegisterSource, target, handler.address()).result, kZero);
       return target;
     },
     [](void* engine, const std::string& target, HostHandler&) {
       EXPECT_EQ(HostFixture::callOn(engine, kDestroyPlayer, target).result, kZero);
     },
     kCompleted, "{}"},
    {"Recorder",
     [](void* engine, HostHandler& handler) {
       const std::string target = recorder(createRecorder(engine));
       EXPECT_EQ(HostFixture::callOn(engine, kSetRecorderObserver, target, handler.address()).result, kZero);
       return target;
     },
     [](void* engine, const std::string& target, HostHandler&) {
       EXPECT_EQ(HostFixture::callOn(engine, kDestroyRecorder, target).result, kZero);
     },
     kRecorderState, kRecorderStateData},
};

std::string listenerName(const ::testing::TestParamInfo<Listener>& info) { return info.param.name; }

// ---------------------------------------------------------------------------
// An engine destroyed while a handler of its own runs

enum class Removal { kDestroysItsPlayer, kUnregistersItself };
enum class Destroyer { kThatHandler, kTheHostMeanwhile };

using OwnEngineCase = std::tuple<EngineKind, Removal, Destroyer>;

class EngineGoingAfterAHandlersRemoval : public ::testing::TestWithParam<OwnEngineCase> {};

// A player's "completed" handler destroys its player, or unregisters itself
// (its player's last handler); the SDK's side of that, which waits for this
// very handler, gets under way on the engine's thread. Then the engine is
// destroyed: by that handler, which must not wait for what waits for it, or
// by the host while the handler still runs, which must return only once the
// handler has. Either way a handler of the engine that is still listening
// (the media engine's) hears nothing once the destroy was called.
TEST_P(EngineGoingAfterAHandlersRemoval, NeverHangsAndHearsNothingMore) {
  const EngineKind kind = std::get<0>(GetParam());
  const Removal removal = std::get<1>(GetParam());
  const Destroyer destroyer = std::get<2>(GetParam());
  runWithin(60, [&] {
    SdkEngineHold hold;
    void* sdk = hold.sdk();
    ASSERT_NE(sdk, nullptr);
    void* engine = makeEngine(kind);
    ASSERT_NE(engine, nullptr);
    const int id = createPlayer(engine);
    HostHandler handler;  // the player's
    HostHandler still;    // the media engine's, listening when the engine goes
    ASSERT_EQ(HostFixture::callOn(engine, kRegisterSource, player(id), handler.address()).result, kZero);
    ASSERT_EQ(HostFixture::callOn(engine, kRegisterAudioFrame, "{}", still.address()).result, kZero);
    auto removeIt = [&] {
      const Answer a = removal == Removal::kDestroysItsPlayer
                           ? HostFixture::callOn(engine, kDestroyPlayer, player(id))
                           : HostFixture::callOn(engine, kUnregisterSource, player(id), handler.address());
      EXPECT_EQ(a.result, kZero);
    };
    auto fireCompleted = [&] { EXPECT_EQ(fireAt(kind, engine, sdk, kCompleted), TOVU_OK); };

    if (destroyer == Destroyer::kThatHandler) {
      bool destroyReturned = false;
      handler.body = [&](EventParam*) {
        if (handler.calls.load() != 1) return;
        removeIt();
        untilTheSdkSideIsUnderWay([&] { return fireAt(kind, engine, sdk, kCompleted) != TOVU_OK; });
        still.freed = true;
        destroyEngine(kind, engine);
        destroyReturned = true;
        // Raised while this delivery goes on: nothing of the engine hears it.
        fireOnSdk(sdk, kAudioFrame);
        fireOnSdk(sdk, kCompleted);
      };
      std::thread sdkThread(fireCompleted);
      sdkThread.join();
      EXPECT_TRUE(destroyReturned);
    } else {
      const Lingered host = hostCallWhileAHandlerLingers(HostCall::kWaitsForTheHandler, handler, removeIt,
                                                         fireCompleted, [&] {
        destroyEngine(kind, engine);
        still.freed = true;
        return Answer{TOVU_OK, json(), ""};
      });
      EXPECT_TRUE(host.handlerEndedFirst) << "the engine's destroy returned while its handler still ran";
    }
    handler.freed = true;
    fireOnSdk(sdk, kAudioFrame);
    fireOnSdk(sdk, kCompleted);
    EXPECT_EQ(handler.calls.load(), 1);
    EXPECT_EQ(still.calls.load(), 0) << "a handler of the engine that went heard an event raised after its destroy";
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineGoingAfterAHandlersRemoval,
    ::testing::Combine(::testing::Values(EngineKind::kPlain, EngineKind::kDebug),
                       ::testing::Values(Removal::kDestroysItsPlayer, Removal::kUnregistersItself),
                       ::testing::Values(Destroyer::kThatHandler, Destroyer::kTheHostMeanwhile)),
    [](const ::testing::TestParamInfo<OwnEngineCase>& info) {
      return std::string(std::get<0>(info.param) == EngineKind::kPlain ? "Plain" : "Debug") +
             (std::get<1>(info.param) == Removal::kDestroysItsPlayer ? "DestroysItsPlayer" : "UnregistersItself") +
             (std::get<2>(info.param) == Destroyer::kThatHandler ? "ThenDestroysItsEngine"
                                                                 : "WhileTheHostDestroysItsEngine");
    });

// ---------------------------------------------------------------------------
// An engine destroyed by the host right after its handler left work to its
// queue (a run of it in line for the queues' threads, or starting)

class DestroyedRightAfterItsHandlerLeftWork : public NoDestroyLeft {};

// Host threads, each round, make a debug engine with two players, fire its
// event from a thread they join, whose handler destroys one player and
// registers and unregisters an observer on the other (work for the
// engine's queue), and destroy the engine at once, outside handlers, while
// a run of its queue may be in line or starting on the queues' threads;
// rounds go on for kChanceToShow (twenty each at least). Every round ends;
// under the sanitizers, a run that reached a queue that had gone shows.
TEST_F(DestroyedRightAfterItsHandlerLeftWork, EveryRoundEndsAndNothingIsReachedAfterItWent) {
  runWithin(120, [] {
    constexpr int kThreads = 4;
    constexpr int kLeastRounds = 20;
    constexpr int kMostRounds = 150;
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
    std::atomic<int> notMade{0};
    const auto end = Clock::now() + kChanceToShow;
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t) {
      hosts.emplace_back([&] {
        for (int round = 0; round < kMostRounds && (round < kLeastRounds || Clock::now() < end); ++round) {
          begun.fetch_add(1);
          void* engine = CreateDebugApiEngine();
          if (!engine) {
            notMade.fetch_add(1);
            return;
          }
          const int first = createPlayer(engine);
          const int second = createPlayer(engine);
          HostHandler observer;
          HostHandler handler;
          handler.body = [&](EventParam*) {
            HostFixture::callOn(engine, kDestroyPlayer, player(first));
            HostFixture::callOn(engine, kRegisterSource, player(second), observer.address());
            HostFixture::callOn(engine, kUnregisterSource, player(second), observer.address());
          };
          registerEngineHandler(engine, handler);
          std::thread sdk([engine] { fire(engine, kConnectionLost); });
          sdk.join();
          DestroyDebugApiEngine(engine);
          ended.fetch_add(1);
        }
      });
    }
    for (std::thread& t : hosts) t.join();
    EXPECT_EQ(notMade.load(), 0) << "a debug engine was not made";
    EXPECT_EQ(ended.load(), begun.load());
    EXPECT_GE(ended.load(), kThreads * kLeastRounds);
    AwaitTovuApiEngineDestroys();
  });
}

// ---------------------------------------------------------------------------
// An engine destroyed from inside another engine's handler

class PlainEngineDestroyedByAnothersHandler : public ::testing::TestWithParam<Listener> {};

// Two plain engines A and B listen to one slot of the SDK's (its one media
// engine, its one recorder, or each a player of its own). B's handler takes
// its own handler or object away, waits until the SDK's side of that (which
// waits for this handler) is under way on B's thread, and destroys A:
// nothing waits for B's handler, and A's handler hears nothing once its
// engine's destroy was called.
TEST_P(PlainEngineDestroyedByAnothersHandler, NeverHangs) {
  const Listener& l = GetParam();
  runWithin(60, [&] {
    void* a = CreateTovuApiEngine(nullptr);
    void* b = CreateTovuApiEngine(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    void* sdk = sdkEngineOf(b);
    HostHandler theirs;
    HostHandler mine;
    l.listen(a, theirs);
    const std::string target = l.listen(b, mine);
    bool destroyReturned = false;
    mine.body = [&](EventParam*) {
      if (mine.calls.load() != 1) return;
      l.takeAway(b, target, mine);
      // The SDK delivers to A's bridge, or to none.
      untilTheSdkSideIsUnderWay([&] {
        const int before = theirs.calls.load();
        return fireOnSdk(sdk, l.event, l.data) != TOVU_OK || theirs.calls.load() > before;
      });
      theirs.freed = true;
      DestroyTovuApiEngine(a);
      destroyReturned = true;
      fireOnSdk(sdk, l.event, l.data);
    };
    std::thread sdkThread([&] { EXPECT_EQ(fireOnSdk(sdk, l.event, l.data), TOVU_OK); });
    sdkThread.join();
    EXPECT_TRUE(destroyReturned);
    fireOnSdk(sdk, l.event, l.data);
    EXPECT_EQ(mine.calls.load(), 1);
    EXPECT_EQ(theirs.lateCalls.load(), 0) << "the engine that went heard an event raised after its destroy";
    DestroyTovuApiEngine(b);
  });
}

INSTANTIATE_TEST_SUITE_P(Slots, PlainEngineDestroyedByAnothersHandler, ::testing::ValuesIn(kListeners), listenerName);

class TwoEnginesDestroyingEachOther : public ::testing::TestWithParam<Listener> {};

// Two debug engines, each with a handler; their events arrive on two threads
// at once, and once both handlers run, each destroys the other's engine.
// Neither waits for the other, and neither hears anything more.
TEST_P(TwoEnginesDestroyingEachOther, NeitherWaitsForTheOther) {
  const Listener& l = GetParam();
  runWithin(60, [&] {
    void* engines[2] = {CreateDebugApiEngine(), CreateDebugApiEngine()};
    ASSERT_NE(engines[0], nullptr);
    ASSERT_NE(engines[1], nullptr);
    void* sdk = sdkEngineOf(engines[0]);
    HostHandler h[2];
    for (int i = 0; i < 2; ++i) l.listen(engines[i], h[i]);
    Meeting meeting(2);
    std::atomic<bool> destroyed[2] = {{false}, {false}};
    for (int i = 0; i < 2; ++i) {
      h[i].body = [&, i](EventParam*) {
        if (h[i].calls.load() != 1) return;
        meeting.arrive();
        h[1 - i].freed = true;
        DestroyDebugApiEngine(engines[1 - i]);
        destroyed[i] = true;
      };
    }
    int fired[2] = {-1, -1};
    std::thread sides[2];
    for (int i = 0; i < 2; ++i) sides[i] = std::thread([&, i] { fired[i] = fire(engines[i], l.event, l.data); });
    for (std::thread& t : sides) t.join();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(fired[i], TOVU_OK) << i;
      EXPECT_TRUE(destroyed[i].load()) << i;
    }
    fireOnSdk(sdk, l.event, l.data);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(h[i].calls.load(), 1) << i;
      EXPECT_EQ(h[i].lateCalls.load(), 0) << i << ": heard an event raised after its engine's destroy";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Slots, TwoEnginesDestroyingEachOther, ::testing::ValuesIn(kListeners), listenerName);

// ---------------------------------------------------------------------------
// A destroy that a handler waits for, behind the turns of a player's destroy

// The API names of a player's audio frame observer.
constexpr const char kRegisterPlayerFrames[] = "MediaPlayer_registerAudioFrameObserver_89ab9b5";
constexpr const char kUnregisterPlayerFrames[] = "MediaPlayer_unregisterAudioFrameObserver_89ab9b5";

// The threads the destroys' pool keeps at work for jobs in line, whether
// they wait or not (its `few`); past them, a job in line gets a thread only
// while more than a few jobs wait for each thread at work, or while every
// thread waits for a handler.
constexpr int kDestroyThreadsAtWorkAnyway = 4;

// The one player a host's SDK engine hands every engine, as it hands them
// the same recorder of a stream: each engine's wrapper puts its own bridges
// into the player's slots. Says when the library's removal of an audio
// frame observer has reached it (where it waits for the frame in progress).
class SharedPlayer : public FakeIMediaPlayer {
 public:
  static constexpr int kId = 1000;
  SharedPlayer() : FakeIMediaPlayer(kId) {}
  int unregisterAudioFrameObserver(velmo::rtc::IAudioPcmFrameSink* observer) override {
    framesRemoval.raise();
    return FakeIMediaPlayer::unregisterAudioFrameObserver(observer);
  }
  // A frame, delivered as the SDK's thread does, to whichever observer the
  // slot holds.
  void deliverFrame() {
    velmo::rtc::AudioPcmFrame frame;
    if (const auto use = useAudioFrameObserver()) use.get()->onFrame(&frame);
  }
  Signal framesRemoval;
};

class SharedPlayerSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  RefPtr<velmo::rtc::IMediaPlayer> createMediaPlayer() override {
    return RefPtr<velmo::rtc::IMediaPlayer>(player.get());
  }
  const RefPtr<SharedPlayer> player{new SharedPlayer()};
};

// Says when the thread it listens on begins a wait for a handler.
struct HandlerWaitSeen {
  Signal began;
  velmo::tovu::BlockingWaitListener listener{&HandlerWaitSeen::onBegan, &HandlerWaitSeen::onEnded, this};
  static void onBegan(void* self) { static_cast<HandlerWaitSeen*>(self)->began.raise(); }
  static void onEnded(void*) {}
};

// A debug engine whose handler, on its first event, destroys the engine (a
// destroy handed off, whose thread then waits for this handler) and waits
// until `released`.
struct WaitedForByItsDestroy {
  void* engine = nullptr;
  HostHandler handler;
};

class TurnsHeldByAPlayersDestroy : public NoDestroyLeft {};

// Plain engines F, D and T share the host's SDK engine and its one player.
// T's handler listens to the player's source, F's handler X to its frames.
// The threads the destroys' pool keeps at work anyway but one each run a
// destroy that waits for its engine's handler. Then, in a circle:
// - X, hearing a frame, waits for engine W's destroy, which it hands off;
// - the host takes X off: the SDK's removal, in the frame slot's turn,
//   waits for X's frame;
// - the host destroys D's player, the shared one: the destroy takes the
//   source slot's turn and waits for the frame slot's;
// - a handler destroys engine T; the pool's last thread at work anyway
//   runs that destroy, whose removal from the source slot waits for that
//   slot's turn, which the player's destroy holds.
// Every thread of the pool waits for a handler, the last one through the
// player's destroy: W's destroy gets a thread, X hears it, and the circle
// ends.
TEST_F(TurnsHeldByAPlayersDestroy, ADestroyThatTheHandlerBehindThemWaitsForGetsAThread) {
  runWithin(120, [] {
    SteeredTeardownStarts::use(SteeredTeardownStarts::Start::kRun, 0, SteeredTeardownStarts::Start::kRun);
    auto* sdk = new SharedPlayerSdk();
    SharedPlayer& shared = *sdk->player;
    void* f = CreateTovuApiEngine(asSdk(sdk));
    void* d = CreateTovuApiEngine(asSdk(sdk));
    void* t = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(f && d && t);
    constexpr int kId = SharedPlayer::kId;
    ASSERT_EQ(createPlayer(f), kId);
    ASSERT_EQ(createPlayer(d), kId);
    ASSERT_EQ(createPlayer(t), kId);
    HostHandler ofT;
    ASSERT_EQ(HostFixture::callOn(t, kRegisterSource, player(kId), ofT.address()).result, kZero);
    auto* elsewhere = new UnregisterSeenEngine();
    void* w = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_NE(w, nullptr);
    HostHandler ofW;
    registerEngineHandler(w, ofW);
    void* mover = CreateDebugApiEngine();
    ASSERT_NE(mover, nullptr);
    HostHandler moving;
    moving.body = [t](EventParam*) { DestroyTovuApiEngine(t); };
    registerEngineHandler(mover, moving);

    Signal released;
    Signal xRuns;
    Signal wDestroyMayCome;
    std::atomic<int> inTheirWait{0};
    std::atomic<bool> heard{false};
    Answer takenOff{};
    Answer destroyed{};
    HandlerWaitSeen playersDestroy;
    std::vector<std::unique_ptr<WaitedForByItsDestroy>> ahead;
    HostHandler x;
    x.body = [&](EventParam*) {
      if (x.calls.load() != 1) return;
      xRuns.raise();
      wDestroyMayCome.await(kConditionLimit);
      DestroyTovuApiEngine(w);
      heard = elsewhere->unregistered.await(kConditionLimit);
    };
    ASSERT_EQ(HostFixture::callOn(f, kRegisterPlayerFrames, player(kId), x.address()).result, kZero);
    tovu_test::ThreadGroup aheadFiring;
    tovu_test::ThreadGroup circle;
    // Whatever ends the test early lets the waiting threads go first.
    const std::shared_ptr<void> letGo(nullptr, [&](void*) {
      wDestroyMayCome.raise();
      released.raise();
    });

    for (int i = 0; i < kDestroyThreadsAtWorkAnyway - 1; ++i) {
      ahead.emplace_back(new WaitedForByItsDestroy());
      WaitedForByItsDestroy& one = *ahead.back();
      one.engine = CreateDebugApiEngine();
      ASSERT_NE(one.engine, nullptr);
      one.handler.body = [&one, &released, &inTheirWait](EventParam*) {
        if (one.handler.calls.load() != 1) return;
        DestroyDebugApiEngine(one.engine);
        inTheirWait.fetch_add(1);
        released.await(3 * kConditionLimit);
      };
      registerEngineHandler(one.engine, one.handler);
      aheadFiring.add([&one] { fire(one.engine, kConnectionLost); });
    }
    ASSERT_TRUE(eventually([&] { return inTheirWait.load() == kDestroyThreadsAtWorkAnyway - 1; }));
    ASSERT_TRUE(eventually([] { return SteeredTeardownStarts::started() >= kDestroyThreadsAtWorkAnyway - 1; }));

    circle.add([&shared] { shared.deliverFrame(); });
    ASSERT_TRUE(xRuns.await(kConditionLimit));
    circle.add([&] { takenOff = HostFixture::callOn(f, kUnregisterPlayerFrames, player(kId), x.address()); });
    ASSERT_TRUE(shared.framesRemoval.await(kConditionLimit));
    circle.add([&] {
      const velmo::tovu::BlockingWaitListening listening(&playersDestroy.listener);
      destroyed = HostFixture::callOn(d, kDestroyPlayer, player(kId));
    });
    // It holds the source slot's turn, and waits for the frame slot's.
    ASSERT_TRUE(playersDestroy.began.await(kConditionLimit));
    EXPECT_EQ(fire(mover, kConnectionLost), TOVU_OK);
    // T's destroy has the last of the threads at work anyway.
    ASSERT_TRUE(eventually([] { return SteeredTeardownStarts::started() >= kDestroyThreadsAtWorkAnyway; }));
    wDestroyMayCome.raise();
    circle.join();
    EXPECT_TRUE(heard.load()) << "W's destroy found no thread while the destroy ahead of it waited for a turn "
                                 "that the player's destroy held behind X";
    EXPECT_EQ(takenOff.result, kZero);
    EXPECT_EQ(destroyed.result, kZero);
    released.raise();
    aheadFiring.join();
    AwaitTovuApiEngineDestroys();
    moving.body = nullptr;
    DestroyDebugApiEngine(mover);
    DestroyTovuApiEngine(f);
    DestroyTovuApiEngine(d);
    delete elsewhere;
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// The music content centre initialised by two plain engines at once

// Lets a fixed party of threads pass together, round after round.
class Barrier {
 public:
  explicit Barrier(int parties) : parties_(parties) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const long generation = generation_;
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++generation_;
      cv_.notify_all();
      return;
    }
    cv_.wait(lock, [&] { return generation_ != generation; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const int parties_;
  int arrived_ = 0;
  long generation_ = 0;
};

// Both engines register a handler and initialise the centre at the same
// moment (either may come last); A goes. B's initialize answered 0, so B's
// handler hears the centre's next event, and nothing calls A's bridge. A
// hundred rounds give the race its chances (the same two threads initialise
// in every round); the stress program runs more.
TEST(CentreInitialisedByTwoPlainEnginesAtOnce, TheOneThatStaysKeepsHearing) {
  runWithin(60, [] {
    constexpr int kRounds = 100;
    void* engines[2] = {nullptr, nullptr};
    Answer initialized[2];
    bool last = false;
    Barrier start(3);
    Barrier done(3);
    std::thread initializers[2];
    for (int i = 0; i < 2; ++i) {
      initializers[i] = std::thread([&, i] {
        for (;;) {
          start.arriveAndWait();
          if (last) return;
          initialized[i] = HostFixture::callOn(engines[i], kInitializeCentre, R"({"configuration":{}})");
          done.arriveAndWait();
        }
      });
    }
    int silentRounds = 0;
    int round = 0;
    for (; round < kRounds && silentRounds == 0 && !::testing::Test::HasFailure(); ++round) {
      engines[0] = CreateTovuApiEngine(nullptr);
      engines[1] = CreateTovuApiEngine(nullptr);
      void* sdk = sdkEngineOf(engines[1]);
      HostHandler h[2];
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(HostFixture::callOn(engines[i], kRegisterCentreHandler, "{}", h[i].address()).result, kZero);
      }
      start.arriveAndWait();
      done.arriveAndWait();
      EXPECT_EQ(initialized[0].result, kZero);
      EXPECT_EQ(initialized[1].result, kZero);
      DestroyTovuApiEngine(engines[0]);
      h[0].freed = true;
      fireOnSdk(sdk, kChartsResult);
      if (h[1].calls.load() != 1) ++silentRounds;
      EXPECT_EQ(h[0].lateCalls.load(), 0) << "round " << round;
      DestroyTovuApiEngine(engines[1]);
    }
    last = true;
    start.arriveAndWait();
    for (std::thread& t : initializers) t.join();
    EXPECT_EQ(silentRounds, 0) << "the engine that stayed no longer heard the centre, in round " << round - 1;
  });
}

// ---------------------------------------------------------------------------
// Recorders: one wrapper per live recorder

class RecorderCreatedAgain : public HostFixture {};

// A handler set by the handle runs a while on an event; meanwhile another
// thread creates the recorder again (the same recorder under the same
// handle), and the host unsets the handler by the handle, then frees it. The
// unset takes the handler off whichever wrapper had it and returns only once
// the handler has ended.
TEST_F(RecorderCreatedAgain, AnUnsetByTheHandleWaitsForTheHandlerItTakesOff) {
  runWithin(60, [this] {
    const std::string handle = createRecorder(engine_);
    HostHandler handler;
    ASSERT_EQ(call(kSetRecorderObserver, recorder(handle), handler.address()).result, kZero);
    std::mutex mutex;
    std::condition_variable cv;
    bool created = false;
    std::string again;
    std::thread creator;
    const Lingered unset = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForTheHandler, handler, [] {}, [&] { fire(engine_, kRecorderState, kRecorderStateData); },
        [&] {
          creator = std::thread([&] {
            const std::string h = createRecorder(engine_);
            std::lock_guard<std::mutex> lock(mutex);
            again = h;
            created = true;
            cv.notify_all();
          });
          // The create's chance to put its wrapper under the handle first
          // (it may then wait for the handler, or not): either order passes.
          {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return created; });
          }
          return call(kUnsetRecorderObserver, recorder(handle), handler.address());
        });
    creator.join();
    handler.freed = true;
    EXPECT_EQ(again, handle);
    EXPECT_EQ(unset.answer.result, kZero);
    EXPECT_TRUE(unset.handlerEndedFirst) << "the unset returned while the handler it took off still ran";
    fire(engine_, kRecorderState, kRecorderStateData);
    EXPECT_EQ(handler.lateCalls.load(), 0);
    EXPECT_EQ(call(kDestroyRecorder, recorder(handle)).result, kZero);
  });
}

// Two debug engines each create a recorder (the SDK hands both the same one)
// and set a handler on it; A creates its recorder again. The replaced
// wrapper's bridge goes with it and the SDK never calls it; B's handler
// still hears B's events, and a handler set again on A's new wrapper hears
// A's.
TEST(RecorderOfTwoDebugEngines, CreatedAgainByOneLeavesNoFreedBridgeWithTheSdk) {
  runWithin(60, [] {
    void* engines[2] = {CreateDebugApiEngine(), CreateDebugApiEngine()};
    ASSERT_NE(engines[0], nullptr);
    ASSERT_NE(engines[1], nullptr);
    HostHandler h[2];
    std::string handles[2];
    for (int i = 0; i < 2; ++i) {
      handles[i] = createRecorder(engines[i]);
      ASSERT_EQ(HostFixture::callOn(engines[i], kSetRecorderObserver, recorder(handles[i]), h[i].address()).result,
                kZero);
    }
    EXPECT_EQ(createRecorder(engines[0]), handles[0]);
    h[0].freed = true;
    fire(engines[0], kRecorderState, kRecorderStateData);
    EXPECT_EQ(h[0].lateCalls.load(), 0) << "the replaced wrapper's handler heard an event after the create returned";
    EXPECT_EQ(fire(engines[1], kRecorderState, kRecorderStateData), TOVU_OK);
    EXPECT_EQ(h[1].calls.load(), 1) << "the other engine's recorder handler no longer hears its events";
    HostHandler anew;
    ASSERT_EQ(HostFixture::callOn(engines[0], kSetRecorderObserver, recorder(handles[0]), anew.address()).result,
              kZero);
    EXPECT_EQ(fire(engines[0], kRecorderState, kRecorderStateData), TOVU_OK);
    EXPECT_EQ(anew.calls.load(), 1);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(HostFixture::callOn(engines[i], kDestroyRecorder, recorder(handles[i])).result, kZero) << i;
      DestroyDebugApiEngine(engines[i]);
    }
  });
}

// ---------------------------------------------------------------------------
// The SDK never calls a freed bridge

struct FiredKind {
  const char* name;
  void (*listen)(void* engine, void* handler);
  const char* event;
};

const FiredKind kFiredKinds[] = {
    {"Transcoder",
     [](void* engine, void* handler) {
       EXPECT_EQ(HostFixture::callOn(engine, kRegisterTranscoderObserver, "{}", handler).result, kZero);
     },
     kEnableTranscode},
    {"MusicContentCentre",
     [](void* engine, void* handler) {
       EXPECT_EQ(HostFixture::callOn(engine, kInitializeCentre, R"({"configuration":{}})").result, kZero);
       EXPECT_EQ(HostFixture::callOn(engine, kRegisterCentreHandler, "{}", handler).result, kZero);
     },
     kChartsResult},
    {"EngineEventHandler",
     [](void* engine, void* handler) {
       EXPECT_EQ(HostFixture::callOn(engine, "RtcEngine_initialize_0320339", R"({"context":{}})").result, kZero);
       EXPECT_EQ(HostFixture::callOn(engine, "RtcEngine_registerEventHandler_5fc0465", "{}", handler).result, kZero);
     },
     "RtcEngineEventHandler_onConnectionLost"},
};

class PlainEnginesComingAndGoingUnderEvents : public ::testing::TestWithParam<FiredKind> {};

// One thread raises the kind's events on the SDK engine without pause; the
// host makes a plain engine, registers a handler, waits until it hears an
// event and destroys the engine, over and over for a fifth of a second (one
// round at least; the stress program runs longer). Once the destroy has
// returned the handler hears nothing, and the SDK calls no bridge that the
// engine freed.
TEST_P(PlainEnginesComingAndGoingUnderEvents, NoBridgeIsCalledOnceFreed) {
  const FiredKind& kind = GetParam();
  runWithin(60, [&] {
    SdkEngineHold hold;
    void* sdk = hold.sdk();
    ASSERT_NE(sdk, nullptr);
    std::atomic<bool> stop{false};
    std::thread events([&] {
      while (!stop.load()) fireOnSdk(sdk, kind.event);
    });
    const auto end = Clock::now() + std::chrono::milliseconds(200);
    int rounds = 0;
    int deafRounds = 0;
    int lateCalls = 0;
    while (rounds == 0 || Clock::now() < end) {
      void* engine = CreateTovuApiEngine(nullptr);
      HostHandler handler;
      kind.listen(engine, handler.address());
      if (!eventually([&] { return handler.calls.load() > 0; })) ++deafRounds;
      DestroyTovuApiEngine(engine);
      handler.freed = true;
      lateCalls += handler.lateCalls.load();
      ++rounds;
    }
    stop = true;
    events.join();
    EXPECT_EQ(deafRounds, 0) << "of " << rounds << " rounds, a registration that answered 0 heard nothing";
    EXPECT_EQ(lateCalls, 0) << "a handler was called after its engine's destroy had returned";
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlainEnginesComingAndGoingUnderEvents, ::testing::ValuesIn(kFiredKinds),
                         [](const ::testing::TestParamInfo<FiredKind>& info) { return info.param.name; });

// A handler registered on one of the SDK engine's own observer slots, with
// `kParams`, and taken off again.
template <const char* kRegister, const char* kParams>
std::string registerOnTheSdkEngine(void* engine, HostHandler& handler) {
  EXPECT_EQ(HostFixture::callOn(engine, kRegister, kParams, handler.address()).result, kZero);
  return "{}";
}
template <const char* kUnregister>
void unregisterFromTheSdkEngine(void* engine, const std::string& target, HostHandler& handler) {
  EXPECT_EQ(HostFixture::callOn(engine, kUnregister, target, handler.address()).result, kZero);
}

constexpr const char kRegisterSpectrum[] = "RtcEngine_registerAudioSpectrumObserver_0406ea7";
constexpr const char kUnregisterSpectrum[] = "RtcEngine_unregisterAudioSpectrumObserver_0406ea7";
constexpr const char kSpectrum[] = "AudioSpectrumObserver_onLocalAudioSpectrum_5822fed";
constexpr const char kRegisterMetadata[] = "RtcEngine_registerMediaMetadataObserver_8701fec";
constexpr const char kUnregisterMetadata[] = "RtcEngine_unregisterMediaMetadataObserver_8701fec";
constexpr const char kMetadataParams[] = R"({"type":0})";
constexpr const char kMetadata[] = "MetadataObserver_onMetadataReceived_cb7661d";
constexpr const char kNoParams[] = "{}";

// The SDK engine's own observer slots that a plain and a debug engine
// share, each with the way a handler leaves it.
const Listener kOwnSlotsOfTheSdkEngine[] = {
    {"AudioSpectrum", registerOnTheSdkEngine<kRegisterSpectrum, kNoParams>,
     unregisterFromTheSdkEngine<kUnregisterSpectrum>, kSpectrum, "{}"},
    {"Metadata", registerOnTheSdkEngine<kRegisterMetadata, kMetadataParams>,
     unregisterFromTheSdkEngine<kUnregisterMetadata>, kMetadata, "{}"},
    kSharedSlots[2],  // the audio encoded frames
};

class PlainAndDebugEngineOnOneSlot : public ::testing::TestWithParam<Listener> {};

// A plain engine registers on one of the SDK engine's own observer slots,
// then a debug engine on the same slot. The plain engine goes, and the debug
// engine unregisters its handler: nothing listens any more, and the SDK holds
// no bridge that the library freed (an event raised then finds no observer).
TEST_P(PlainAndDebugEngineOnOneSlot, NoFreedBridgeStaysWithTheSdk) {
  const Listener& slot = GetParam();
  runWithin(30, [&] {
    SdkEngineHold keeper;
    void* plain = CreateTovuApiEngine(nullptr);
    void* debug = CreateDebugApiEngine();
    HostHandler plainHandler;
    HostHandler debugHandler;
    slot.listen(plain, plainHandler);
    const std::string target = slot.listen(debug, debugHandler);
    DestroyTovuApiEngine(plain);
    plainHandler.freed = true;
    slot.takeAway(debug, target, debugHandler);
    EXPECT_EQ(fireOnSdk(keeper.sdk(), slot.event, slot.data), TOVU_ERR_NOT_AVAILABLE)
        << "the SDK still calls a bridge of the engine that went";
    EXPECT_EQ(plainHandler.lateCalls.load(), 0);
    DestroyDebugApiEngine(debug);
  });
}

INSTANTIATE_TEST_SUITE_P(Slots, PlainAndDebugEngineOnOneSlot, ::testing::ValuesIn(kOwnSlotsOfTheSdkEngine),
                         listenerName);

constexpr const char kStartCdn[] = "RtcEngine_startDirectCdnStreaming_ed8d77b";
constexpr const char kCdnParams[] = R"({"publishUrl":"rtmp://x","options":{}})";
constexpr const char kCdnStats[] = "DirectCdnStreamingEventHandler_onDirectCdnStreamingStats_d50595f";

// Events of every kind are raised through a debug engine (and on the SDK
// engine) without pause while the host makes the engine, registers one
// handler everywhere, waits until it hears a few events, destroys the engine
// and frees the handler at once; a few rounds, as many as a fifth of a
// second holds (one at least). The freed handler is never called (a
// sanitizer reports it otherwise), and nothing hangs.
TEST(HandlersOfEveryKind, FreedAsSoonAsTheirDebugEngineIsDestroyed) {
  runWithin(60, [] {
    SdkEngineHold keeper;
    static const char* const kEvents[][2] = {
        {kAudioFrame, "{}"},
        {kCompleted, "{}"},
        {kRecorderState, kRecorderStateData},
        {kChartsResult, "{}"},
        {kEnableTranscode, "{}"},
        {kConnectionLost, "{}"},
        {kSpectrum, "{}"},
        {kMetadata, "{}"},
        {kCdnStats, "{}"},
    };
    constexpr int kEventKinds = sizeof(kEvents) / sizeof(kEvents[0]);
    std::atomic<void*> current{nullptr};
    std::atomic<bool> stop{false};
    std::thread raisers[3];
    for (int k = 0; k < 3; ++k) {
      raisers[k] = std::thread([&, k] {
        for (long i = 0; !stop.load(); ++i) {
          const char* const* e = kEvents[(i + k) % kEventKinds];
          if (k == 2) {
            fireOnSdk(keeper.sdk(), e[0], e[1]);
          } else if (void* engine = current.load()) {
            fire(engine, e[0], e[1]);
          }
        }
      });
    }
    constexpr int kMostRounds = 8;
    const auto end = Clock::now() + std::chrono::milliseconds(200);
    int deafRounds = 0;
    for (int round = 0; round == 0 || (round < kMostRounds && Clock::now() < end); ++round) {
      auto handler = std::make_unique<HostHandler>();
      void* engine = CreateDebugApiEngine();
      if (!engine) break;
      void* h = handler->address();
      HostFixture::callOn(engine, kRegisterAudioFrame, "{}", h);
      HostFixture::callOn(engine, kRegisterSource, player(createPlayer(engine)), h);
      HostFixture::callOn(engine, kSetRecorderObserver, recorder(createRecorder(engine)), h);
      HostFixture::callOn(engine, kInitializeCentre, R"({"configuration":{}})");
      HostFixture::callOn(engine, kRegisterCentreHandler, "{}", h);
      HostFixture::callOn(engine, kRegisterTranscoderObserver, "{}", h);
      HostFixture::callOn(engine, kInitializeEngine, R"({"context":{}})");
      HostFixture::callOn(engine, kRegisterEngineHandler, "{}", h);
      HostFixture::callOn(engine, kRegisterSpectrum, "{}", h);
      HostFixture::callOn(engine, kRegisterMetadata, kMetadataParams, h);
      HostFixture::callOn(engine, kStartCdn, kCdnParams, h);
      current = engine;
      if (!eventually([&] { return handler->calls.load() >= 3; })) ++deafRounds;
      current = nullptr;
      DestroyDebugApiEngine(engine);
      handler.reset();
    }
    stop = true;
    for (std::thread& t : raisers) t.join();
    EXPECT_EQ(deafRounds, 0);
  });
}

}  // namespace engine_teardown
}  // namespace tovu_media_objects_test
