// Registrations on shared objects, tried from the host's side through the
// exports:
// - the music content centre of one engine alone on its SDK engine: a
//   register never reaches the SDK (with several engines, the newest
//   registration takes the centre back: see the slot hand-over tests);
// - a recorder's unset racing the destroy of that recorder on another
//   thread: once an unset made outside handlers has returned, whatever it
//   answered, its handler is not called again through that recorder and no
//   longer runs on another thread, so that the host may free it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace registration_races {

// ---------------------------------------------------------------------------
// The music content centre: a register alone on its SDK engine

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

// One engine alone on its SDK engine: its registers join the bridge's list
// and reach the SDK never, before the initialize, after it, and once its
// last handler has left (the centre keeps its bridge: no other engine wants
// it). Only the initialize calls the centre.
TEST(RegistrationRacesCentre, ARegisterOfTheOnlyEngineMakesNoSdkCall) {
  runWithin(30, [] {
    auto* sdk = new CentreCountingSdk();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    CountedCentre& centre = sdk->centre;
    HostHandler first;
    HostHandler second;
    auto registerOn = [engine](HostHandler& h) {
      EXPECT_EQ(HostFixture::callOn(engine, kRegisterCentreHandler, "{}", h.address()).result, kZero);
    };
    auto unregisterOn = [engine](HostHandler& h) {
      EXPECT_EQ(HostFixture::callOn(engine, kUnregisterCentreHandler, "{}", h.address()).result, kZero);
    };

    registerOn(first);
    EXPECT_EQ(centre.handlerCalls(), 0) << "a register before the initialize called the SDK's centre";
    EXPECT_EQ(HostFixture::callOn(engine, kInitializeCentre, kCentreConfiguration).result, kZero);
    ASSERT_EQ(centre.initializes.load(), 1);
    ASSERT_EQ(centre.handlerCalls(), 1);

    registerOn(second);
    EXPECT_EQ(centre.handlerCalls(), 1) << "a register after the initialize called the SDK's centre";
    EXPECT_EQ(fireOnSdk(asSdk(sdk), kChartsResult, "{}"), TOVU_OK);
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(second.calls.load(), 1);

    unregisterOn(first);
    unregisterOn(second);
    EXPECT_EQ(centre.handlerCalls(), 1) << "the last handler leaving called the SDK's centre";
    registerOn(first);
    EXPECT_EQ(centre.handlerCalls(), 1) << "a register after the last handler left called the SDK's centre";
    EXPECT_EQ(centre.initializes.load(), 1);
    EXPECT_EQ(centre.unregisters.load(), 0);
    EXPECT_EQ(fireOnSdk(asSdk(sdk), kChartsResult, "{}"), TOVU_OK);
    EXPECT_EQ(first.calls.load(), 2) << "the handler registered again hears nothing";
    EXPECT_EQ(second.calls.load(), 1);

    DestroyTovuApiEngine(engine);
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// A recorder's unset racing the destroy of that recorder

// How long each call of a round's handler works, so that the window in which
// a destroy waits for it is wide.
constexpr std::chrono::microseconds kHandlerWork(500);
// The least time the race is given; a library without the fault spends it
// whole.
constexpr std::chrono::milliseconds kRaceBudget(5 * kChanceToShow);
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

}  // namespace registration_races
}  // namespace tovu_media_objects_test
