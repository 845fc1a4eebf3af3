// Registrations on shared objects, tried from the host's side through the
// exports:
// - a registration that answered 0 holds the slot: an older one left to an
//   engine's thread never takes it back, and one made from inside a debug
//   engine's handler through a plain engine is that plain engine's, and
//   stays once the debug engine has gone;
// - the music content centre of one engine alone on its SDK engine, from
//   the start or once the other engines went: a register never reaches the
//   SDK (with several engines, the newest registration takes the centre
//   back: see the slot hand-over tests);
// - a recorder's unset racing the destroy of that recorder (on another
//   thread, or by the handler itself, or destroys and creates on other
//   threads): once an unset made outside handlers has returned, whatever it
//   answered, its handler is not called again through that recorder and no
//   longer runs on another thread, so that the host may free it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_music_content_center.h"
#include "fake_rtc_engine.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace registration_races {

using tovu_test::EndingRecorderEngine;

// ---------------------------------------------------------------------------
// The newest registration holds a shared slot

// Plain engine A holds the media engine's audio frame slot. A handler of
// plain engine B registers on that slot; the slot holds A's bridge, so the
// attach is left to B's own thread, where it waits behind the SDK's side of
// a player destroy that waits for this very handler. Meanwhile the host
// registers again on A, outside handlers: the newest registration, answered
// 0. Once what was left to B's thread has run, A's newest handler still
// hears the slot's events.
TEST(RegistrationLeftToTheEnginesThread, NeverTakesTheSlotFromANewerOne) {
  runWithin(30, [] {
    SdkEngineHold keeper;
    void* a = CreateTovuApiEngine(nullptr);
    void* b = CreateTovuApiEngine(nullptr);
    HostHandler older;
    HostHandler newest;
    HostHandler fromInside;
    HostHandler completed;
    ASSERT_EQ(HostFixture::callOn(a, kRegisterAudioFrame, "{}", older.address()).result, kZero);
    const int id = createPlayer(b);
    ASSERT_EQ(HostFixture::callOn(b, kRegisterSource, player(id), completed.address()).result, kZero);
    std::mutex mutex;
    std::condition_variable cv;
    bool registeredInside = false;
    bool hostRegistered = false;
    completed.body = [&](EventParam*) {
      if (completed.calls.load() != 1) return;
      EXPECT_EQ(HostFixture::callOn(b, kDestroyPlayer, player(id)).result, kZero);
      EXPECT_EQ(HostFixture::callOn(b, kRegisterAudioFrame, "{}", fromInside.address()).result, kZero);
      std::unique_lock<std::mutex> lock(mutex);
      registeredInside = true;
      cv.notify_all();
      cv.wait_for(lock, kConditionLimit, [&] { return hostRegistered; });
    };
    std::thread sdkThread([&] { fireOnSdk(keeper.sdk(), kCompleted); });
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait_for(lock, kConditionLimit, [&] { return registeredInside; });
    }
    EXPECT_EQ(HostFixture::callOn(a, kRegisterAudioFrame, "{}", newest.address()).result, kZero);
    {
      std::lock_guard<std::mutex> lock(mutex);
      hostRegistered = true;
      cv.notify_all();
    }
    sdkThread.join();
    // B's attach has run, whatever B's thread has done so far.
    drainDeferredSdkCalls(b);
    fireOnSdk(keeper.sdk(), kAudioFrame);
    EXPECT_EQ(newest.calls.load(), 1) << "an older registration, left to an engine's thread, took the slot";
    DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(b);
  });
}

// A debug engine's handler makes a plain engine's first call on the media
// engine (a registration). The plain engine's media engine is the SDK
// engine's own, not the debug engine's: once the debug engine has gone, the
// plain engine's handler still hears the media engine's events.
TEST(RegistrationFromADebugEnginesHandler, KeepsHearingOnceTheDebugEngineWent) {
  runWithin(30, [] {
    SdkEngineHold keeper;
    void* debug = CreateDebugApiEngine();
    void* plain = CreateTovuApiEngine(nullptr);
    HostHandler debugHandler;
    HostHandler plainHandler;
    const int id = createPlayer(debug);
    ASSERT_EQ(HostFixture::callOn(debug, kRegisterSource, player(id), debugHandler.address()).result, kZero);
    debugHandler.body = [&](EventParam*) {
      if (debugHandler.calls.load() != 1) return;
      EXPECT_EQ(HostFixture::callOn(plain, kRegisterAudioFrame, "{}", plainHandler.address()).result, kZero);
    };
    ASSERT_EQ(fire(debug, kCompleted), TOVU_OK);
    debugHandler.body = nullptr;
    DestroyDebugApiEngine(debug);
    EXPECT_EQ(fireOnSdk(keeper.sdk(), kAudioFrame), TOVU_OK);
    EXPECT_EQ(plainHandler.calls.load(), 1) << "the plain engine's registration went with the debug engine";
    EXPECT_EQ(HostFixture::callOn(plain, kUnregisterAudioFrame, "{}", plainHandler.address()).result, kZero);
    DestroyTovuApiEngine(plain);
  });
}

// ---------------------------------------------------------------------------
// The music content centre: a register of an engine alone on its SDK engine

constexpr const char kCentreConfiguration[] = R"({"configuration":{}})";

// The centre a host's SDK engine hands out: the fake engine's own, through
// a layer that counts the calls made on it that put a handler into it or
// take one out.
class CountedCentre : public velmo::rtc::DefaultIMusicContentCenter {
 public:
  explicit CountedCentre(velmo::rtc::IMusicContentCenter* real) : real_(real) {}
  int initialize(const velmo::rtc::MusicContentCenterConfiguration& configuration) override {
    initializes.fetch_add(1);
    return real_->initialize(configuration);
  }
  int registerEventHandler(velmo::rtc::IMusicContentCenterEventHandler* handler) override {
    registers.fetch_add(1);
    return real_->registerEventHandler(handler);
  }
  int unregisterEventHandler() override {
    unregisters.fetch_add(1);
    return real_->unregisterEventHandler();
  }
  void release() override {}
  int handlerCalls() const { return initializes.load() + registers.load() + unregisters.load(); }
  // Whether the SDK's centre holds a handler (a bridge of the library's).
  bool holdsABridge() const {
    return static_cast<velmo::rtc::FakeIMusicContentCenter*>(real_)->getIMusicContentCenterEventHandler() != nullptr;
  }

  std::atomic<int> initializes{0};
  std::atomic<int> registers{0};
  std::atomic<int> unregisters{0};

 private:
  velmo::rtc::IMusicContentCenter* real_;
};

// A host's own fake SDK engine whose centre counts (see CountedCentre); an
// event fired on it still reaches what its fake centre holds.
class CentreCountingSdk : public velmo::rtc::FakeIRtcEngine {
 public:
  CentreCountingSdk() : centre(realCentre()) {}
  int queryInterface(velmo::rtc::InterfaceId iid, void** inter) override {
    if (iid == velmo::rtc::MusicContentCenter && inter) {
      *inter = static_cast<velmo::rtc::IMusicContentCenter*>(&centre);
      return 0;
    }
    return velmo::rtc::FakeIRtcEngine::queryInterface(iid, inter);
  }
  CountedCentre centre;

 private:
  velmo::rtc::IMusicContentCenter* realCentre() {
    void* real = nullptr;
    velmo::rtc::FakeIRtcEngine::queryInterface(velmo::rtc::MusicContentCenter, &real);
    return static_cast<velmo::rtc::IMusicContentCenter*>(real);
  }
};

// What happened on the centre before engine A was left alone on it.
enum class Before {
  kNothing,               // A alone from the start
  kAnOlderEngineWent,     // B registered before A did, then went
  kTheHoldingEngineWent,  // B registered after A did (it held the centre), then went
};

class CentreOfALoneEngine : public NoDestroyLeft, public ::testing::WithParamInterface<Row<Before>> {};

// Once engine A is alone on the centre and its bridge is there, its
// registers join the bridge's list and reach the SDK never: after the
// initialize, and once its last handler has left (the centre keeps the
// bridge: no other engine wants it). Alone from the start, a register
// before the initialize does not either, and only the initialize calls the
// centre.
TEST_P(CentreOfALoneEngine, RegistersMakeNoSdkCall) {
  const Before before = GetParam().kind;
  runWithin(30, [before] {
    auto* sdk = new CentreCountingSdk();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(a, nullptr);
    void* b = before == Before::kNothing ? nullptr : CreateTovuApiEngine(asSdk(sdk));
    CountedCentre& centre = sdk->centre;
    const Listener& path = kLeavingPaths[2];
    HostHandler first;
    HostHandler second;
    HostHandler ofB;
    auto registerOn = [a](HostHandler& h) {
      EXPECT_EQ(HostFixture::callOn(a, kRegisterCentreHandler, "{}", h.address()).result, kZero);
    };

    if (before == Before::kNothing) {
      registerOn(first);
      EXPECT_EQ(centre.handlerCalls(), 0) << "a register before the initialize called the SDK's centre";
      EXPECT_EQ(HostFixture::callOn(a, kInitializeCentre, kCentreConfiguration).result, kZero);
      ASSERT_EQ(centre.initializes.load(), 1);
      ASSERT_EQ(centre.handlerCalls(), 1);
    } else {
      if (before == Before::kAnOlderEngineWent) path.listen(b, ofB);
      path.listen(a, first);
      if (before == Before::kTheHoldingEngineWent) path.listen(b, ofB);
      DestroyTovuApiEngine(b);
      ofB.freed = true;
    }
    const int settled = centre.handlerCalls();
    const int initializes = centre.initializes.load();
    const int unregisters = centre.unregisters.load();
    ASSERT_GT(settled, 0) << "the centre never had the engine's initialize";

    registerOn(second);
    EXPECT_EQ(centre.handlerCalls(), settled) << "a register after the initialize called the SDK's centre";
    EXPECT_EQ(fireOnSdk(asSdk(sdk), kChartsResult, "{}"), TOVU_OK);
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(second.calls.load(), 1);

    path.takeAway(a, "{}", first);
    path.takeAway(a, "{}", second);
    EXPECT_EQ(centre.handlerCalls(), settled) << "the last handler leaving called the SDK's centre";
    registerOn(first);
    EXPECT_EQ(centre.handlerCalls(), settled) << "a register after the last handler left called the SDK's centre";
    EXPECT_EQ(centre.initializes.load(), initializes);
    EXPECT_EQ(centre.unregisters.load(), unregisters);
    EXPECT_TRUE(centre.holdsABridge()) << "the centre lost the engine's bridge";
    EXPECT_EQ(fireOnSdk(asSdk(sdk), kChartsResult, "{}"), TOVU_OK);
    EXPECT_EQ(first.calls.load(), 2) << "the handler registered again hears nothing";
    EXPECT_EQ(second.calls.load(), 1);
    EXPECT_EQ(ofB.lateCalls.load(), 0) << "the handler of the engine that went still hears";

    DestroyTovuApiEngine(a);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Before, CentreOfALoneEngine,
                         ::testing::Values(Row<Before>{"FromTheStart", Before::kNothing},
                                           Row<Before>{"AfterAnOlderEngineWent", Before::kAnOlderEngineWent},
                                           Row<Before>{"AfterTheHoldingEngineWent", Before::kTheHoldingEngineWent}),
                         RowName());

// ---------------------------------------------------------------------------
// A recorder's unset racing the destroy of that recorder

// How long each call of a round's handler works, so that the window in which
// a destroy waits for it is wide.
constexpr std::chrono::microseconds kHandlerWork(500);
// The least time the race is given; a library without the fault spends it
// whole.
constexpr std::chrono::milliseconds kRaceBudget(kChanceToShow);
// The rounds whose handler must have been called before the race ends: only
// those race an unset against a call of the handler. On a loaded machine the
// SDK's threads may reach no handler in the time above, so the rounds go on
// until this many were heard, and give up only after kConditionLimit.
constexpr int kRoundsHeard = 5;
// Host threads that destroy the recorder and create it again: with two, a
// create may put a new wrapper under the handle while the other thread's
// destroy of the old one still waits for a handler.
constexpr int kDestroyers = 2;

// What one round's handler did, kept outside the handler, which the host
// frees once its unset has returned.
struct Round {
  std::atomic<int> calls{0};
  std::atomic<int> running{0};      // its calls running now
  std::atomic<bool> freed{false};   // the host freed the handler
  std::atomic<int> lateCalls{0};    // calls that began once the host had freed it
  std::atomic<int> endedFreed{0};   // calls that found it freed at their end
};

// A host's handler that works a while in each call, noting its calls in its
// round. At the end of its work it reads itself: a call that is still
// running when the host frees the handler reads freed memory then (a
// heap-use-after-free under ASan; the plain build sees the mark of its
// destructor).
class WorkingHandler : public velmo::tovu::TovuEventHandler {
 public:
  static constexpr uint32_t kAlive = 0x0a11feu;
  static constexpr uint32_t kFreed = 0xdeadu;

  explicit WorkingHandler(Round* round) : round_(round) {}
  ~WorkingHandler() override { state_.store(kFreed); }

  void onEvent(EventParam*) override {
    // Taken while the handler is surely alive; read again at the end.
    Round* r = round_;
    const std::atomic<uint32_t>* state = &state_;
    r->calls.fetch_add(1);
    if (r->freed.load()) r->lateCalls.fetch_add(1);
    r->running.fetch_add(1);
    const auto end = Clock::now() + kHandlerWork;
    while (Clock::now() < end) std::this_thread::yield();
    if (state->load() != kAlive) r->endedFreed.fetch_add(1);
    r->running.fetch_sub(1);
  }
  void* address() { return static_cast<velmo::tovu::TovuEventHandler*>(this); }

 private:
  Round* round_;
  std::atomic<uint32_t> state_{kAlive};
};

int resultOf(const Answer& a) {
  return a.result.is_object() && a.result["result"].is_number_integer() ? a.result["result"].get<int>() : 99999;
}

// One host thread, round after round: creates the stream's recorder, sets a
// fresh handler on it, lets the handler be called, unsets it, and frees it
// at once, whatever the unset answered. Two other host threads each destroy
// that recorder by its handle and create it again, over and over; SDK
// threads deliver the recorder's events all the while. Each unset that
// returned must leave its handler with no call running and none to come. An
// unset that finds the recorder's destroy under way (the handle names
// nothing: it answers -2) returns only once that destroy, which waits for
// the handler, is over; one that finds a wrapper made by a create after the
// destroy took the handle (it answers 0) likewise. A call still running when
// the host frees its handler reads freed memory (ASan reports it); the plain
// build counts it. (A call that began after the free would go through a
// freed object: ASan reports it, the plain build may crash.)
TEST(RegistrationRacesRecorder, NoHandlerRunsOnceItsUnsetHasReturned) {
  runWithin(60, [] {
    SdkEngineHold hold;
    void* engine = CreateTovuApiEngine(nullptr);
    ASSERT_NE(engine, nullptr);
    const std::string handle = createRecorder(engine);
    ASSERT_FALSE(handle.empty());
    ASSERT_NE(handle, "0");
    const std::string target = recorder(handle);

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {  // the SDK's threads
      threads.emplace_back([&] {
        while (!done.load()) {
          if (fireOnSdk(hold.sdk(), kRecorderState, kRecorderStateData) != TOVU_OK) std::this_thread::yield();
        }
      });
    }
    std::atomic<int> destroys{0};
    // The destroys and creates of those threads that have returned: once it
    // has grown past a set, the wrapper that set reached may be gone.
    std::atomic<int> wrapperChanges{0};
    for (int i = 0; i < kDestroyers; ++i) {
      threads.emplace_back([&, i] {
        std::mt19937 random(7 + i);
        std::uniform_int_distribution<int> pause(0, 2 * static_cast<int>(kHandlerWork.count()));
        while (!done.load()) {
          HostFixture::callOn(engine, kDestroyRecorder, target);
          destroys.fetch_add(1);
          wrapperChanges.fetch_add(1);
          EXPECT_EQ(createRecorder(engine), handle);
          wrapperChanges.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        }
      });
    }

    std::deque<Round> rounds;
    int heard = 0;
    int runningAfterMinus2 = 0;
    int runningAfterZero = 0;
    int runningAfterOther = 0;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pause(0, static_cast<int>(kHandlerWork.count()) / 2);
    auto round = [&] {
      rounds.emplace_back();
      Round& r = rounds.back();
      EXPECT_EQ(createRecorder(engine), handle);
      auto* handler = new WorkingHandler(&r);
      const int changesBeforeSet = wrapperChanges.load();
      const Answer set = HostFixture::callOn(engine, kSetRecorderObserver, target, handler->address());
      if (resultOf(set) == 0) {
        // Until the handler runs, or the wrapper it was set on may have gone
        // (then no call may come). A short spin first, to catch a call in
        // the middle of its work; past it, on a loaded machine where the
        // SDK's threads have not had their turn yet, a wait that leaves them
        // the CPU, however long they take.
        const auto spin = Clock::now() + 4 * kHandlerWork;
        while (r.running.load() == 0 && Clock::now() < spin) std::this_thread::yield();
        eventually([&] { return r.calls.load() > 0 || wrapperChanges.load() != changesBeforeSet; });
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      }
      const Answer unset = HostFixture::callOn(engine, kUnsetRecorderObserver, target, handler->address());
      const int stillRunning = r.running.load();
      const int answer = resultOf(unset);
      if (stillRunning > 0) {
        if (answer == TOVU_ERR_INVALID_PARAMS) {
          ++runningAfterMinus2;
        } else if (answer == 0) {
          ++runningAfterZero;
        } else {
          ++runningAfterOther;
        }
      }
      heard += r.calls.load() > 0;
      r.freed.store(true);
      delete handler;
    };
    // The chance whole, and on until enough rounds were heard.
    const auto start = Clock::now();
    auto raced = [&] { return heard >= kRoundsHeard && Clock::now() - start >= kRaceBudget; };
    while (!raced() && Clock::now() - start < kConditionLimit) round();
    done.store(true);
    for (std::thread& t : threads) t.join();
    DestroyTovuApiEngine(engine);

    int late = 0;
    int endedFreed = 0;
    for (const Round& r : rounds) {
      late += r.lateCalls.load();
      endedFreed += r.endedFreed.load();
    }
    EXPECT_GE(heard, kRoundsHeard) << "only " << heard << " of " << rounds.size()
                                   << " rounds' handlers were called: the race was not run";
    EXPECT_EQ(runningAfterMinus2 + runningAfterZero + runningAfterOther, 0)
        << "an unset returned while its handler was still running on another thread, in " << rounds.size()
        << " rounds (" << destroys.load() << " destroys): " << runningAfterMinus2 << " times after answering -2, "
        << runningAfterZero << " after answering 0, " << runningAfterOther << " after another answer";
    EXPECT_EQ(endedFreed, 0) << "handler calls still ran when the host freed their handler";
    EXPECT_EQ(late, 0) << "handlers were called after their unset had returned and the host freed them";
  });
}

// Where the destroy that races the unset is made.
enum class Racer { kTheHost, kTheHandlerItself };

class UnsetRacingItsRecorderDestroy : public NoDestroyLeft, public ::testing::WithParamInterface<Row<Racer>> {};

// The SDK delivers the recorder's events all the while, round after round.
// A host thread unsets a handler and frees it as soon as the unset has
// returned, whatever it answered, while the recorder is destroyed by
// another host thread or by that very handler from inside its event. The
// freed handler is never called again (the sanitizer watches the memory),
// and the SDK never sees its recorder misused.
TEST_P(UnsetRacingItsRecorderDestroy, TheHandlerMayGoOnceTheUnsetHasReturned) {
  const Racer racer = GetParam().kind;
  runWithin(30, [racer] {
    auto* sdk = new EndingRecorderEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    const auto end = Clock::now() + kChanceToShow;
    for (int i = 0; i < 100 && (i < 10 || Clock::now() < end); ++i) {
      auto* handler = new HostHandler();
      const std::string handle = createRecorder(engine);
      ASSERT_TRUE(useRecorder(engine, handle, *handler));
      std::atomic<bool> claimed{false};
      if (racer == Racer::kTheHandlerItself) {
        handler->body = [engine, handle, &claimed](EventParam*) {
          if (!claimed.exchange(true)) destroyRecorder(engine, handle);
        };
      }
      std::atomic<bool> freed{false};
      Meeting start(racer == Racer::kTheHost ? 3 : 2);
      std::thread sdkThread([&] {
        start.arrive();
        // Some deliveries after the handler is freed, too.
        for (int after = 0; after < 20; after += freed.load()) sdk->deliverRecorderState();
      });
      std::thread destroyer;
      if (racer == Racer::kTheHost) {
        destroyer = std::thread([&] {
          start.arrive();
          destroyRecorder(engine, handle);
        });
      }
      start.arrive();
      HostFixture::callOn(engine, kUnsetRecorderObserver, recorder(handle), handler->address());
      delete handler;
      freed = true;
      sdkThread.join();
      if (destroyer.joinable()) destroyer.join();
      // The recorder of the next round is a new one.
      if (racer == Racer::kTheHandlerItself && !claimed.load()) destroyRecorder(engine, handle);
    }
    expectNoRecorderMisused(*sdk);
    DestroyTovuApiEngine(engine);
    EXPECT_EQ(sdk->alive.load(), 0);
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(RegistrationRaces, UnsetRacingItsRecorderDestroy,
                         ::testing::Values(Row<Racer>{"DestroyedByTheHost", Racer::kTheHost},
                                           Row<Racer>{"DestroyedByTheHandlerItself", Racer::kTheHandlerItself}),
                         RowName());

}  // namespace registration_races
}  // namespace tovu_media_objects_test
