// Engine destroys handed off from handlers, the fake SDK engine destroyed
// around them, and shared slots handed over as handlers leave, tried from
// the host's side through the exports: threads that race the hand-offs, the
// waits for them and the hand-overs, with the sanitizers watching. (The
// library unloaded right after a handler destroyed its engine is tried in
// attack4_c_api_test.cpp, among the other ways a host ends then.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace attack3 {

class HostRaces : public NoDestroyLeft {};

// Loops `step` until `budget` has passed, `rounds` times at least once.
void forAWhile(std::chrono::milliseconds budget, int rounds, const std::function<void()>& step) {
  const auto end = Clock::now() + budget;
  for (int i = 0; i < rounds && (i == 0 || Clock::now() < end); ++i) step();
}

template <typename Kind>
class Table : public HostRaces, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// DestroyFakeRtcEngine while the fake's owner is still going

enum class Next { kPlain, kDebug, kHostsFake };

class FakeTakenWhileItsOwnerGoes : public Table<Next> {};

// A plain engine owns the fake. One of its handlers lingers on one thread;
// another, on a second thread, destroys the engine and then the fake, so the
// engine's destroy (which waits for the lingering handler) lets go of the old
// fake late. Meanwhile the host makes its next engine: a plain one (a new
// owner), a debug one, or one on the fake that CreateFakeRtcEngine answers.
// That engine's fake is fresh and stays once the old owner's release has
// run, and the old fake is gone.
TEST_P(FakeTakenWhileItsOwnerGoes, TheNextEnginesFakeStays) {
  const Next kind = GetParam().kind;
  runWithin(30, [kind] {
    void* old = CreateTovuApiEngine(nullptr);
    ASSERT_NE(old, nullptr);
    void* oldSdk = sdkEngineOf(old);
    ASSERT_TRUE(isLiveFake(oldSdk));
    HostHandler handler;
    registerEngineHandler(old, handler);
    std::mutex mutex;
    std::condition_variable cv;
    bool lingering = false;
    bool released = false;
    handler.body = [&](EventParam*) {
      if (handler.calls.load() == 1) {
        std::unique_lock<std::mutex> lock(mutex);
        lingering = true;
        cv.notify_all();
        cv.wait_for(lock, kConditionLimit, [&] { return released; });
        return;
      }
      DestroyTovuApiEngine(old);
      DestroyFakeRtcEngine();
    };
    tovu_test::ThreadGroup linger;
    linger.add([oldSdk] { fireOnSdk(oldSdk, kConnectionLost); });
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return lingering; });
    }
    std::thread([oldSdk] { fireOnSdk(oldSdk, kConnectionLost); }).join();
    ASSERT_EQ(handler.calls.load(), 2);

    void* next = nullptr;
    void* nextSdk = nullptr;
    if (kind == Next::kPlain) {
      next = CreateTovuApiEngine(nullptr);
      nextSdk = sdkEngineOf(next);
    } else if (kind == Next::kDebug) {
      next = CreateDebugApiEngine();
      nextSdk = sdkEngineOf(next);
    } else {
      nextSdk = CreateFakeRtcEngine();
      next = CreateTovuApiEngine(nextSdk);
    }
    ASSERT_NE(next, nullptr);
    EXPECT_NE(nextSdk, oldSdk) << "an engine made after DestroyFakeRtcEngine gets a fresh fake";
    HostHandler listener;
    registerEngineHandler(next, listener);
    auto hears = [&] {
      const int before = listener.calls.load();
      const int code = kind == Next::kDebug ? fire(next, kConnectionLost) : fireOnSdk(nextSdk, kConnectionLost);
      return code == TOVU_OK && listener.calls.load() == before + 1;
    };
    EXPECT_TRUE(hears());

    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    cv.notify_all();
    linger.join();
    AwaitTovuApiEngineDestroys();
    EXPECT_FALSE(isLiveFake(oldSdk)) << "the old fake outlived the destroy that used it";
    EXPECT_TRUE(isLiveFake(nextSdk)) << "the old owner's late release took the new fake";
    EXPECT_TRUE(hears());
    DestroyTovuApiEngine(next);
    if (kind != Next::kPlain) DestroyFakeRtcEngine();
  });
}

INSTANTIATE_TEST_SUITE_P(NextEngines, FakeTakenWhileItsOwnerGoes,
                         ::testing::Values(Row<Next>{"Plain", Next::kPlain}, Row<Next>{"Debug", Next::kDebug},
                                           Row<Next>{"OnCreateFakeRtcEngine", Next::kHostsFake}),
                         RowName());

// ---------------------------------------------------------------------------
// Rounds of engines going from their handlers, the fake with them

// Each round: four engines on the current fake (two debug engines, a plain
// one that owns the fake, and one on the fake that CreateFakeRtcEngine
// answered, as the host's own), and three handlers, each fired on a thread
// of its own: each debug engine's destroys its engine, and the handler of
// the host's engine destroys both plain engines (a trigger on the fake
// reaches only the newest engine handler registered there). The last
// handler to destroy an engine destroys the fake too, or the host does, as
// soon as every engine's destroy has begun. Once that has returned the host
// makes the next round's engines, on a fresh fake, while the old round's
// destroys may still run, and another thread waits for destroys over and
// over. Nothing of an old fake is used after it went (the
// sanitizers watch), the new engines hear their events, and nothing hangs.
enum class FakeDestroyedBy { kTheLastHandler, kTheHost };

class RoundsOfEnginesGoingWithTheirFake : public Table<FakeDestroyedBy> {};

TEST_P(RoundsOfEnginesGoingWithTheirFake, NothingOfAnOldFakeRunsOn) {
  const FakeDestroyedBy by = GetParam().kind;
  runWithin(30, [by] {
    std::atomic<bool> stop{false};
    std::thread awaiter([&stop] {
      while (!stop.load()) {
        AwaitTovuApiEngineDestroys();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    forAWhile(kChanceToShow, 20, [by] {
      void* fake = CreateFakeRtcEngine();
      void* engines[4] = {CreateDebugApiEngine(), CreateDebugApiEngine(), CreateTovuApiEngine(nullptr),
                          CreateTovuApiEngine(fake)};
      for (void* e : engines) ASSERT_NE(e, nullptr);
      // The engines each handler destroys.
      const std::vector<void*> destroys[3] = {{engines[0]}, {engines[1]}, {engines[2], engines[3]}};
      void* const registeredOn[3] = {engines[0], engines[1], engines[3]};
      HostHandler handlers[3];
      std::atomic<int> gone{0};
      std::atomic<bool> fakeDestroyed{false};
      for (int i = 0; i < 3; ++i) {
        const std::vector<void*>& mine = destroys[i];
        HostHandler& self = handlers[i];
        self.body = [&mine, &self, &gone, &fakeDestroyed, by](EventParam*) {
          if (self.calls.load() != 1) return;
          for (void* e : mine) {
            DestroyTovuApiEngine(e);
            if (gone.fetch_add(1) + 1 == 4 && by == FakeDestroyedBy::kTheLastHandler) {
              DestroyFakeRtcEngine();
              fakeDestroyed = true;
            }
          }
        };
        registerEngineHandler(registeredOn[i], self);
      }
      std::vector<std::thread> firing;
      firing.emplace_back([&engines] { fire(engines[0], kConnectionLost); });
      firing.emplace_back([&engines] { fire(engines[1], kConnectionLost); });
      firing.emplace_back([fake] { fireOnSdk(fake, kConnectionLost); });
      if (by == FakeDestroyedBy::kTheHost) {
        EXPECT_TRUE(eventually([&] { return gone.load() == 4; })) << "a handler never heard its event";
        DestroyFakeRtcEngine();
        EXPECT_FALSE(isLiveFake(fake)) << "the old fake outlived the destroys that used it";
      } else {
        EXPECT_TRUE(eventually([&] { return fakeDestroyed.load(); })) << "a handler never heard its event";
      }
      // The next round's engines, made while the old ones' destroys run.
      void* next = CreateDebugApiEngine();
      void* nextPlain = CreateTovuApiEngine(nullptr);
      HostHandler listener;
      registerEngineHandler(next, listener);
      EXPECT_EQ(fire(next, kConnectionLost), TOVU_OK);
      for (std::thread& t : firing) t.join();
      AwaitTovuApiEngineDestroys();
      EXPECT_EQ(fire(next, kConnectionLost), TOVU_OK);
      EXPECT_EQ(listener.calls.load(), 2);
      for (HostHandler& h : handlers) EXPECT_EQ(h.calls.load(), 1);
      DestroyTovuApiEngine(nextPlain);
      DestroyDebugApiEngine(next);
    });
    stop = true;
    awaiter.join();
    DestroyFakeRtcEngine();
  });
}

INSTANTIATE_TEST_SUITE_P(By, RoundsOfEnginesGoingWithTheirFake,
                         ::testing::Values(Row<FakeDestroyedBy>{"TheLastHandler", FakeDestroyedBy::kTheLastHandler},
                                           Row<FakeDestroyedBy>{"TheHost", FakeDestroyedBy::kTheHost}),
                         RowName());

// ---------------------------------------------------------------------------
// The wait for destroys, racing hand-offs on other threads

class AwaitRacingHandOffs : public Table<TeardownThreads> {};

// Several host threads each, over and over: make an SDK engine of their own
// and an API engine on it, fire an event whose handler destroys that API
// engine, wait for the destroys, and delete the SDK engine and the handler
// at once. Each wait races the others' hand-offs (and, with no thread for a
// destroy, runs others' destroys or waits for another waiter running its
// own). Once it has returned, the destroy that its own handler began has
// ended: nothing of it touches the deleted SDK engine or handler (the
// sanitizers watch), and its handler was called once.
TEST_P(AwaitRacingHandOffs, EachWaitCoversItsOwnHandlersDestroy) {
  const TeardownThreads threads = GetParam().kind;
  runWithin(30, [threads] {
    if (threads == TeardownThreads::kRefused) velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
    std::atomic<int> wrongCalls{0};
    auto host = [&wrongCalls] {
      forAWhile(kChanceToShow, 30, [&wrongCalls] {
        auto* sdk = new velmo::rtc::FakeIRtcEngine();
        void* engine = CreateTovuApiEngine(asSdk(sdk));
        ASSERT_NE(engine, nullptr);
        auto* handler = new HostHandler();
        handler->body = [engine](EventParam*) {
          DestroyTovuApiEngine(engine);
          AwaitTovuApiEngineDestroys();  // at once, inside a handler
        };
        registerEngineHandler(engine, *handler);
        fireOnSdk(asSdk(sdk), kConnectionLost);
        fireOnSdk(asSdk(sdk), kConnectionLost);  // reaches no handler any more
        AwaitTovuApiEngineDestroys();
        if (handler->calls.load() != 1) wrongCalls.fetch_add(1);
        delete handler;
        delete sdk;
      });
    };
    std::vector<std::thread> hosts;
    for (int i = 0; i < 4; ++i) hosts.emplace_back(host);
    for (std::thread& t : hosts) t.join();
    EXPECT_EQ(wrongCalls.load(), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Threads, AwaitRacingHandOffs,
                         ::testing::Values(Row<TeardownThreads>{"SystemThreads", TeardownThreads::kSystems},
                                           Row<TeardownThreads>{"Refused", TeardownThreads::kRefused}),
                         RowName());

// ---------------------------------------------------------------------------
// Shared slots handed over while engines go

// What the holder's engine and the engine next in line do, at once.
enum class Holder {
  kLeaves,         // its last handler leaves, from a host thread
  kLeavesInside,   // the same from inside the object's event
  kLeavesAndGoes,  // the same, then its engine is destroyed, from inside that event
  kGoesInside,     // its engine is destroyed from inside the object's event
};
enum class NextInLine {
  kGoes,        // its engine is destroyed from a host thread
  kGoesInside,  // the same from inside an engine event of its own
  kLeaves,      // its last handler leaves, from a host thread
};

struct RaceCase {
  const char* name;
  Holder holder;
  NextInLine next;
};

const RaceCase kRaces[] = {
    {"HolderLeavesInsideNextGoes", Holder::kLeavesInside, NextInLine::kGoes},
    {"HolderLeavesAndGoesNextGoes", Holder::kLeavesAndGoes, NextInLine::kGoes},
    {"HolderLeavesNextGoesInside", Holder::kLeaves, NextInLine::kGoesInside},
    {"HolderGoesInsideNextLeaves", Holder::kGoesInside, NextInLine::kLeaves},
    {"BothLeave", Holder::kLeaves, NextInLine::kLeaves},
};

void PrintTo(const RaceCase& r, std::ostream* os) { *os << r.name; }

class HandOverRacingTheNextInLine : public HostRaces,
                                    public ::testing::WithParamInterface<std::tuple<Listener, RaceCase>> {};

// Plain engines C, A and B listen to a shared object, in that order: B's
// registration holds it, A is next in line. B's engine and A's each stop
// listening at the same time, in the ways of the table. C, still listening,
// then hears the object's events, and the handlers of A and B, which left
// or whose engines went, hear none of them.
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
      if (race.next == NextInLine::kGoesInside) {
        registerEngineHandler(a, nextEngine);
        nextEngine.body = [&](EventParam*) {
          if (nextEngine.calls.load() == 1) DestroyTovuApiEngine(a);
        };
      }
      bool aGone = race.next != NextInLine::kLeaves;
      bool bGone = race.holder == Holder::kLeavesAndGoes || race.holder == Holder::kGoesInside;
      holder.body = [&](EventParam*) {
        if (holder.calls.load() != 2) return;
        if (race.holder != Holder::kGoesInside) shared.takeAway(b, target, holder);
        if (bGone) DestroyTovuApiEngine(b);
      };
      Meeting start(2);
      std::thread holderThread([&] {
        start.arrive();
        if (race.holder == Holder::kLeaves) {
          shared.takeAway(b, target, holder);
        } else {
          fireOnSdk(hold.sdk(), shared.event, shared.data);
        }
      });
      start.arrive();
      switch (race.next) {
        case NextInLine::kGoes:
          DestroyTovuApiEngine(a);
          break;
        case NextInLine::kGoesInside:
          fireOnSdk(hold.sdk(), kConnectionLost);
          break;
        case NextInLine::kLeaves:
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
// Recorder creates racing destroys over several engines

// A host's own SDK engine that notes a recorder destroy made while an API
// engine's create has answered the recorder and its destroy has not begun.
class RecorderWatch : public velmo::rtc::FakeIRtcEngine {
 public:
  static constexpr int kEngines = 3;
  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    destroys.fetch_add(1);
    for (const auto& l : live) {
      if (l.load()) underAUser.fetch_add(1);
    }
    return velmo::rtc::FakeIRtcEngine::destroyMediaRecorder(std::move(recorder));
  }
  std::atomic<bool> live[kEngines] = {};
  std::atomic<int> destroys{0};
  std::atomic<int> underAUser{0};
};

// Three engines on one host SDK engine use the SDK's one recorder: two from
// host threads, the third from inside its own engine events, each creating
// the recorder and destroying it over and over. The SDK destroys the
// recorder only when no engine still uses it, and once every engine has let
// go a create and destroy reaches the SDK's destroy again (no engine's use
// was left counted).
TEST_F(HostRaces, RecorderCreatesRacingDestroysOverEngines) {
  runWithin(30, [] {
    auto* sdk = new RecorderWatch();
    void* engines[RecorderWatch::kEngines];
    for (void*& e : engines) {
      e = CreateTovuApiEngine(asSdk(sdk));
      ASSERT_NE(e, nullptr);
    }
    // The window in which engine `i` uses the recorder: from its create's
    // answer to its destroy, with a call between.
    auto cycle = [sdk, &engines](int i) {
      const std::string handle = createRecorder(engines[i]);
      if (handle.empty() || handle == "0") return;
      sdk->live[i] = true;
      HostFixture::callOn(engines[i], kSetRecorderObserver, recorder(handle));
      sdk->live[i] = false;
      HostFixture::callOn(engines[i], kDestroyRecorder, recorder(handle));
    };
    HostHandler inside;
    inside.body = [&cycle](EventParam*) { cycle(2); };
    registerEngineHandler(engines[2], inside);
    std::atomic<int> running{2};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&cycle, &running, i] {
        forAWhile(kChanceToShow, 200, [&cycle, i] { cycle(i); });
        running.fetch_sub(1);
      });
    }
    threads.emplace_back([sdk, &running] {
      while (running.load() != 0) fireOnSdk(asSdk(sdk), kConnectionLost);
    });
    for (std::thread& t : threads) t.join();
    for (void* e : engines) drainDeferredSdkCalls(e);
    EXPECT_EQ(sdk->underAUser.load(), 0) << "the SDK destroyed a recorder an engine still used";
    const int before = sdk->destroys.load();
    cycle(0);
    EXPECT_EQ(sdk->destroys.load(), before + 1) << "a use of the recorder was left counted";
    for (void* e : engines) DestroyTovuApiEngine(e);
    delete sdk;
  });
}

}  // namespace attack3
}  // namespace tovu_media_objects_test
