// Ends of uses by a player's id that the SDK gives out again, recorder
// handles whose SDK destroy a hand-over or a delivery holds, and engines
// destroyed while another engine hands them a shared slot, tried from the
// host's side through the exports, with the sanitizers watching.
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
#include <utility>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace attack11 {

using tovu_test::EndingRecorderEngine;

// Every test leaves no engine destroy under way.
class Attack11 : public ::testing::Test {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

template <typename Kind>
class Table : public Attack11, public ::testing::WithParamInterface<Row<Kind>> {};

// ---------------------------------------------------------------------------
// A handler of the engine a slot is handed to takes itself off meanwhile

// The shared slots of plain engines on one SDK engine (teardown_support.h).
const auto& kSlots = kSharedSlots;

// What A's handler does as the SDK delivers to A's bridge in the middle of
// the hand-over.
enum class AsHandler { kOnlyHears, kTakesItselfOff };

// Whether an engine C listened to the slot before A and B.
enum class Before { kNobody, kEngineC };

using HandOverCase = std::tuple<Listener, AsHandler, Before>;

class HandlerLeavesDuringAHandOverToItsEngine : public Attack11, public ::testing::WithParamInterface<HandOverCase> {};

// Plain engines A and B listen to the slot, B last (B's bridge holds it),
// after C or nobody. An SDK thread delivers the slot's event to B's
// handler, which works on. B's last handler leaves, from the host: the slot
// goes to A's bridge (the newest other), and the SDK's attach of it waits
// for B's handler. The SDK delivers the slot's event to A's bridge
// meanwhile; A's handler only hears it, or takes itself off from inside
// (what that leaves to the SDK goes to A's thread, which finds the slot's
// turn held by B's hand-over). The host then destroys A, outside handlers:
// that destroy does not wait for another engine handing the slot over to
// it, so it returns while B's handler still runs, and no handler of A is
// called once it has. Once B's handler has returned, the slot is C's, the
// newest engine still registered there.
TEST_P(HandlerLeavesDuringAHandOverToItsEngine, TheEnginesDestroyWaitsForNoHandlerOfTheOther) {
  const Listener& path = std::get<0>(GetParam());
  const AsHandler as = std::get<1>(GetParam());
  const bool withC = std::get<2>(GetParam()) == Before::kEngineC;
  runWithin(60, [&] {
    SdkEngineHold hold;
    void* sdk = hold.sdk();
    ASSERT_NE(sdk, nullptr);
    void* c = withC ? CreateTovuApiEngine(nullptr) : nullptr;
    void* a = CreateTovuApiEngine(nullptr);
    void* b = CreateTovuApiEngine(nullptr);
    ASSERT_TRUE(a && b && (c || !withC));
    HostHandler ofC;
    HostHandler ofA;
    HostHandler ofB;
    if (withC) path.listen(c, ofC);
    const std::string targetOfA = path.listen(a, ofA);
    const std::string targetOfB = path.listen(b, ofB);
    ASSERT_EQ(fireOnSdk(sdk, path.event, path.data), TOVU_OK);
    ASSERT_EQ(ofB.calls.load(), 1) << "the newest registration holds the slot";
    ofB.calls = 0;
    std::atomic<bool> leftInside{false};
    ofA.body = [&](EventParam*) {
      if (leftInside.exchange(true)) return;
      if (as == AsHandler::kTakesItselfOff) path.takeAway(a, targetOfA, ofA);
    };
    std::thread leaving;
    const Lingered lingered = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, ofB, [] {}, [&] { EXPECT_EQ(fireOnSdk(sdk, path.event, path.data), TOVU_OK); },
        [&] {
          leaving = std::thread([&] { path.takeAway(b, targetOfB, ofB); });
          EXPECT_TRUE(eventually([&] {
            fireOnSdk(sdk, path.event, path.data);
            return leftInside.load();
          })) << "B's handler leaving never handed the slot to A";
          DestroyTovuApiEngine(a);
          return Answer{TOVU_OK, json(), ""};
        });
    leaving.join();
    ofA.freed = true;
    EXPECT_FALSE(lingered.handlerEndedFirst)
        << "A's destroy waited for B's handler, through B's hand-over of the slot to A";
    ofC.calls = 0;
    ofB.calls = 0;
    const int fired = fireOnSdk(sdk, path.event, path.data);
    EXPECT_EQ(ofA.lateCalls.load(), 0) << "a handler of A was called once A's destroy had returned";
    EXPECT_EQ(ofB.calls.load(), 0) << "B's handler, taken off, still hears";
    if (withC) {
      EXPECT_EQ(fired, TOVU_OK);
      EXPECT_EQ(ofC.calls.load(), 1) << "the slot is not C's, the newest engine still registered there";
    }
    ofA.body = nullptr;
    DestroyTovuApiEngine(b);
    if (withC) DestroyTovuApiEngine(c);
  });
}

INSTANTIATE_TEST_SUITE_P(Attack11, HandlerLeavesDuringAHandOverToItsEngine,
                         ::testing::Combine(::testing::ValuesIn(kSlots),
                                            ::testing::Values(AsHandler::kOnlyHears, AsHandler::kTakesItselfOff),
                                            ::testing::Values(Before::kNobody, Before::kEngineC)),
                         [](const ::testing::TestParamInfo<HandOverCase>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == AsHandler::kOnlyHears ? "HandlerOnlyHears"
                                                                                    : "HandlerTakesItselfOff") +
                                  (std::get<2>(info.param) == Before::kEngineC ? "AfterC" : "");
                         });


// ---------------------------------------------------------------------------
// A recorder's SDK destroy made by an engine's destroy while a handler of
// another engine has a call through the recorder in the SDK

// Which engine's destroy makes the recorder's SDK destroy.
enum class MadeBy {
  // B's: B's destroy hands the recorder's slot to A's bridge (the SDK
  // holds that attach), A's use, the last, ends meanwhile by A's handle, and
  // its SDK destroy is left to B's hand-over.
  kTheHandOverOfTheEngineGoing,
  // A's: B's use ended by B's handle before; A's destroy ends the last use.
  kTheLastUsersEngineGoing,
};

class RecorderDestroyBesideAnotherEnginesCall : public Table<MadeBy> {};

// Engines A and B, on a host's SDK engine whose recorders end, use the
// stream's recorder, each with a handler set on it, B last (B's bridge holds
// it). A handler of the other engine (A's in the first row, B's in the
// second) starts the recorder through its engine's handle, and the SDK
// holds that start. Then the host destroys an engine, outside handlers, as
// the row says, and that destroy brings about the recorder's SDK destroy,
// which waits for the calls through the recorder under way: the handler's
// start. The SDK's destroy of a recorder never runs under a call through it,
// whoever makes the call: the engine's destroy returns once the start has
// returned and the SDK has destroyed the recorder, once.
TEST_P(RecorderDestroyBesideAnotherEnginesCall, TheSdkDestroyWaitsForTheOtherEnginesCall) {
  const MadeBy madeBy = GetParam().kind;
  runWithin(60, [madeBy] {
    auto* sdk = new EndingRecorderEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* b = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_TRUE(a && b);
    HostHandler ofA;
    HostHandler ofB;
    const std::string handle = shareRecorder(a, ofA, b, ofB);
    ASSERT_FALSE(handle.empty());
    const bool handOver = madeBy == MadeBy::kTheHandOverOfTheEngineGoing;
    void* const starter = handOver ? a : b;  // whose handler starts the recorder
    void* const going = handOver ? b : a;    // whose destroy the host makes
    HostHandler starting;
    registerEngineHandler(starter, starting);
    json started;
    starting.body = [&](EventParam*) {
      if (starting.calls.load() == 1) started = startRecorder(starter, handle).result;
    };
    sdk->holdStarts = true;
    tovu_test::ThreadGroup sdkThread;
    sdkThread.add([sdk] { fireOnSdk(asSdk(sdk), kConnectionLost); });
    ASSERT_TRUE(sdk->startHeld.awaitEntered(kConditionLimit)) << "the handler never started the recorder";

    if (handOver) {
      sdk->heldAttachAnswer = 0;
      sdk->holdAttach = true;
    } else {
      EXPECT_EQ(destroyRecorder(b, handle), kZero);
    }
    std::atomic<bool> gone{false};
    std::thread goingThread([&] {
      DestroyTovuApiEngine(going);
      gone = true;
    });
    json destroyedByA = kZero;
    std::atomic<bool> aReturned{false};
    std::thread destroyingA;
    if (handOver) {
      EXPECT_TRUE(sdk->attachHeld.awaitEntered(kConditionLimit)) << "B's destroy never offered the recorder to A";
      destroyingA = std::thread([&] {
        destroyedByA = destroyRecorder(a, handle);
        aReturned = true;
      });
      // A's handle names nothing once its destroy has begun; the rest of it,
      // up to leaving the SDK's destroy to the hand-over, makes no wait, and
      // it returns only once that SDK destroy has been made.
      EXPECT_TRUE(
          eventually([&] { return HostFixture::callOn(a, kStopRecording, recorder(handle)).result != kZero; }));
      EXPECT_FALSE(eventually([&] { return aReturned.load(); }, kChanceToShow))
          << "A's destroy returned while its SDK destroy was left to the hand-over";
      sdk->attachHeld.open();
    }
    EXPECT_FALSE(eventually([&] { return gone.load(); }, kChanceToShow))
        << "the engine's destroy returned while a call through the recorder it destroys was in the SDK";
    EXPECT_EQ(sdk->destroys.load(), 0) << "the SDK destroyed the recorder under a call through it";
    sdk->holdStarts = false;
    sdk->startHeld.open();
    sdkThread.join();
    goingThread.join();
    if (destroyingA.joinable()) destroyingA.join();
    EXPECT_EQ(started, kZero);
    EXPECT_EQ(destroyedByA, kZero);
    EXPECT_EQ(sdk->destroys.load(), 1);
    expectNoRecorderMisused(*sdk);
    starting.body = nullptr;
    DestroyTovuApiEngine(starter);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Attack11, RecorderDestroyBesideAnotherEnginesCall,
    ::testing::Values(Row<MadeBy>{"TheHandOverOfTheEngineGoing", MadeBy::kTheHandOverOfTheEngineGoing},
                      Row<MadeBy>{"TheLastUsersEngineGoing", MadeBy::kTheLastUsersEngineGoing}),
    RowName());

// ---------------------------------------------------------------------------
// One player id given out again and again, on several host threads at once

// A host's SDK engine that gives every player the same id, and keeps the
// players it made so that its own threads deliver their events, as a real
// SDK's do, also to a player the library is destroying.
class OneIdEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  static constexpr int kId = 1000;

  velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> createMediaPlayer() override {
    velmo::rtc::RefPtr<velmo::rtc::FakeIMediaPlayer> made(new velmo::rtc::FakeIMediaPlayer(kId));
    std::lock_guard<std::mutex> lock(mutex_);
    players_.push_back(made);
    if (players_.size() > 8) players_.erase(players_.begin());
    return velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer>(made);
  }

  // Delivers the source's and the data provider's events to every player
  // kept; whether any reached an observer.
  bool deliverToAll() {
    std::vector<velmo::rtc::RefPtr<velmo::rtc::FakeIMediaPlayer>> players;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      players = players_;
    }
    bool reached = false;
    for (const auto& p : players) {
      if (const auto use = p->useSourceObserver()) {
        use.get()->onCompleted();
        reached = true;
      }
      if (const auto use = p->useCustomDataProvider()) {
        use.get()->onSeek(0, 0);
        reached = true;
      }
    }
    return reached;
  }

  void forgetPlayers() {
    std::lock_guard<std::mutex> lock(mutex_);
    players_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<velmo::rtc::RefPtr<velmo::rtc::FakeIMediaPlayer>> players_;
};

// How a round puts its handler on the player the id names, and ends that use.
struct IdUse {
  const char* put;
  std::string (*params)(int id);
  const char* end;
  bool endNamesTheHandler;
};

const IdUse kIdUses[] = {
    {kRegisterSource, player, kUnregisterSource, true},
    {kOpenWithSource, [](int id) { return playerSource(id, "clip.mp4"); }, "MediaPlayer_unOpenWithMediaSource", true},
    {kRegisterSource, player, kDestroyPlayer, false},
    {kOpenWithSource, [](int id) { return playerSource(id, "clip.mp4"); }, kDestroyPlayer, false},
};

// Three host threads, each round: make a player (the SDK gives it the id
// of every other player, so a player made while another holds the id
// replaces it, whose destroy begins), put a handler of the round on it by
// the id, and end that use by the id (an unregistration, the provider's
// removal, a destroy and, every other time, a second destroy); the host
// marks the handler freed as soon as that call has returned. Every fourth
// handler destroys the player by the id from inside its first call and
// then works on a little. Two SDK threads deliver to every player the SDK
// made all the while. No handler is called once marked freed.
TEST_F(Attack11, APlayerIdGivenOutAgainOnSeveralThreadsEndsEveryUseBeforeTheCallReturns) {
  runWithin(120, [] {
    auto* sdk = new OneIdEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    std::atomic<bool> stop{false};
    std::mutex lingerMutex;
    std::condition_variable lingerCv;
    std::mutex handlersMutex;
    std::vector<std::unique_ptr<HostHandler>> handlers;
    std::atomic<int> running{3};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        const auto end = Clock::now() + kChanceToShow;
        for (int i = 0; i < 300 && (i < 40 || Clock::now() < end); ++i) {
          const IdUse& use = kIdUses[(i + t) % 4];
          HostHandler* h = nullptr;
          {
            std::lock_guard<std::mutex> lock(handlersMutex);
            handlers.emplace_back(new HostHandler());
            h = handlers.back().get();
          }
          if ((i + t) % 4 == 3) {
            h->body = [&, h](EventParam*) {
              if (h->calls.load() != 1) return;
              HostFixture::callOn(engine, kDestroyPlayer, player(OneIdEngine::kId));
              std::unique_lock<std::mutex> lock(lingerMutex);
              lingerCv.wait_for(lock, std::chrono::milliseconds(2), [&] { return stop.load(); });
            };
          }
          if (createPlayer(engine) != OneIdEngine::kId) continue;
          HostFixture::callOn(engine, use.put, use.params(OneIdEngine::kId), h->address());
          HostFixture::callOn(engine, use.end, player(OneIdEngine::kId), use.endNamesTheHandler ? h->address() : nullptr);
          if (use.end == kDestroyPlayer && i % 2 == 0) {
            HostFixture::callOn(engine, kDestroyPlayer, player(OneIdEngine::kId));
          }
          h->freed = true;
        }
        running.fetch_sub(1);
      });
    }
    for (int d = 0; d < 2; ++d) {
      threads.emplace_back([&] {
        while (running.load() != 0) sdk->deliverToAll();
      });
    }
    for (std::thread& th : threads) th.join();
    {
      std::lock_guard<std::mutex> lock(lingerMutex);
      stop = true;
      lingerCv.notify_all();
    }
    int late = 0;
    for (const auto& h : handlers) late += h->lateCalls.load();
    EXPECT_EQ(late, 0) << "handlers were called after the call that ended their use by the id had returned";
    DestroyTovuApiEngine(engine);
    sdk->forgetPlayers();
    delete sdk;
  });
}


// ---------------------------------------------------------------------------
// Shared slots handed over among engines that come and go on several host
// threads

// Three host threads, each round: make a plain engine on the shared SDK
// engine, listen to every shared slot with a handler of the round (the
// newest registration takes the slot), take half of them off again, then
// destroy the engine; the host marks each handler freed as soon as the call
// that ended its use (its unregistration, or the engine's destroy) has
// returned. Two SDK threads fire every slot's event all the while, and the
// handlers work on a little in each call, so that the SDK's attach of a
// slot handed over waits for them. No handler is called once marked freed.
TEST_F(Attack11, SharedSlotsHandedOverAmongEnginesComingAndGoingCallNoFreedHandler) {
  runWithin(120, [] {
    SdkEngineHold hold;
    void* sdk = hold.sdk();
    ASSERT_NE(sdk, nullptr);
    std::atomic<bool> stop{false};
    std::mutex lingerMutex;
    std::condition_variable lingerCv;
    std::mutex handlersMutex;
    std::vector<std::unique_ptr<HostHandler>> handlers;
    std::atomic<int> running{3};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        const auto end = Clock::now() + kChanceToShow;
        for (int i = 0; i < 100 && (i < 10 || Clock::now() < end); ++i) {
          void* engine = CreateTovuApiEngine(nullptr);
          if (!engine) continue;
          std::vector<std::pair<HostHandler*, std::string>> listening;
          for (const Listener& path : kSlots) {
            HostHandler* h = nullptr;
            {
              std::lock_guard<std::mutex> lock(handlersMutex);
              handlers.emplace_back(new HostHandler());
              h = handlers.back().get();
            }
            h->body = [&](EventParam*) {
              std::unique_lock<std::mutex> lock(lingerMutex);
              lingerCv.wait_for(lock, std::chrono::microseconds(300), [&] { return stop.load(); });
            };
            listening.emplace_back(h, path.listen(engine, *h));
          }
          for (size_t k = 0; k < listening.size(); ++k) {
            if ((k + i + t) % 2 != 0) continue;
            kSlots[k].takeAway(engine, listening[k].second, *listening[k].first);
            listening[k].first->freed = true;
          }
          DestroyTovuApiEngine(engine);
          for (auto& l : listening) l.first->freed = true;
        }
        running.fetch_sub(1);
      });
    }
    for (int d = 0; d < 2; ++d) {
      threads.emplace_back([&] {
        while (running.load() != 0) {
          for (const Listener& path : kSlots) fireOnSdk(sdk, path.event, path.data);
        }
      });
    }
    for (std::thread& th : threads) th.join();
    {
      std::lock_guard<std::mutex> lock(lingerMutex);
      stop = true;
      lingerCv.notify_all();
    }
    int late = 0;
    int calls = 0;
    for (const auto& h : handlers) {
      late += h->lateCalls.load();
      calls += h->calls.load();
    }
    EXPECT_GT(calls, 0);
    EXPECT_EQ(late, 0) << "handlers were called after the call that ended their use had returned";
  });
}


// ---------------------------------------------------------------------------
// A recorder's destroy by its handle whose SDK destroy is left to another
// engine's hand-over

// What the host does by A's handle while the hand-over holds A's wrapper.
enum class ByTheHandle {
  kDestroys,               // one destroy
  kDestroysTwice,          // a destroy, and a second one on another thread
  kDestroysThenCreates,    // a destroy, then a create that takes the recorder back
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
    const bool returnedMeanwhile =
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

INSTANTIATE_TEST_SUITE_P(Attack11, RecorderDestroyLeftToAHandOver,
                         ::testing::Values(Row<ByTheHandle>{"Destroys", ByTheHandle::kDestroys},
                                           Row<ByTheHandle>{"DestroysTwice", ByTheHandle::kDestroysTwice},
                                           Row<ByTheHandle>{"DestroysThenCreates", ByTheHandle::kDestroysThenCreates}),
                         RowName());

}  // namespace attack11
}  // namespace tovu_media_objects_test
