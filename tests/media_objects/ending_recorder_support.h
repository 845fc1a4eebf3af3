// What the tests of recorders that the SDK really ends share: a recorder
// used by its handle, the ways its use ends, and the check of what the SDK
// saw.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ending_recorders.h"
#include "fake_rtc_engine.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {

constexpr const char kStartRecording[] = "MediaRecorder_startRecording_94480b3";
constexpr const char kStopRecording[] = "MediaRecorder_stopRecording";

// The answer of a call by a handle that names nothing.
inline const json kNoSuchRecorder{{"result", -2}};

// Whether `handle`, a create's answer, names a recorder.
inline bool aRecorder(const std::string& handle) { return !handle.empty() && handle != "0"; }

// Starts the recorder `handle` names.
inline Answer startRecorder(void* engine, const std::string& handle) {
  return HostFixture::callOn(engine, kStartRecording, json{{"nativeHandle", handle}, {"config", json::object()}}.dump());
}

// Sets `handler` on the recorder `handle` names, starts and stops it: true
// when each answered 0.
inline bool useRecorder(void* engine, const std::string& handle, HostHandler& handler) {
  const std::string target = recorder(handle);
  return aRecorder(handle) &&
         HostFixture::callOn(engine, kSetRecorderObserver, target, handler.address()).result == kZero &&
         startRecorder(engine, handle).result == kZero &&
         HostFixture::callOn(engine, kStopRecording, target).result == kZero;
}

// Engines A and B use the stream's recorder, each with its handler set on
// it, B last (B's bridge holds the recorder's observer slot). Answers the
// recorder's handle, empty when a step did not answer as it should.
inline std::string shareRecorder(void* a, HostHandler& ofA, void* b, HostHandler& ofB) {
  const std::string handle = createRecorder(a);
  if (createRecorder(b) != handle || !useRecorder(a, handle, ofA) || !useRecorder(b, handle, ofB)) return "";
  return handle;
}

// The answer of a destroy of the recorder `handle` names.
inline json destroyRecorder(void* engine, const std::string& handle) {
  return HostFixture::callOn(engine, kDestroyRecorder, recorder(handle)).result;
}

// No call reached a recorder the SDK had ended, and none was destroyed twice.
inline void expectNoRecorderMisused(const tovu_test::EndingRecorderEngine& sdk) {
  EXPECT_EQ(sdk.lateCalls.load(), 0) << "calls reached a recorder the SDK had ended";
  EXPECT_EQ(sdk.destroyedAgain.load(), 0) << "the SDK was asked to destroy an ended recorder";
}

// Whether no call reached a recorder the SDK had ended, none was destroyed
// twice, and the library holds none of `sdk`'s recorders: how a case run in
// a process of its own, once its engines have gone, tells that it ended
// cleanly.
inline bool recordersEndedCleanly(const tovu_test::EndingRecorderEngine& sdk) {
  return sdk.lateCalls.load() == 0 && sdk.destroyedAgain.load() == 0 && sdk.alive.load() == 0;
}

// Fires the engine event on `sdk` `rounds` times, one delivery after
// another, each time running what the handlers left to `engine`'s thread
// before the next; whether every event reached a handler.
inline bool fireRounds(void* sdk, void* engine, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    if (fireOnSdk(sdk, kConnectionLost) != TOVU_OK) return false;
    drainDeferredSdkCalls(engine);
  }
  return true;
}

// Destroys `engine`, the last user of the stream's recorder, after uses in
// which each create took back the recorder that a destroy had let go: until
// then the SDK destroyed none, and as the engine goes it destroys the
// recorder once; nothing is misused, and the library holds no recorder.
inline void expectTakenBackUntilItsEngineGoes(tovu_test::EndingRecorderEngine& sdk, void* engine) {
  EXPECT_EQ(sdk.destroys.load(), 0) << "the SDK destroyed a recorder that a create took back";
  expectNoRecorderMisused(sdk);
  DestroyTovuApiEngine(engine);
  EXPECT_EQ(sdk.destroys.load(), 1);
  expectNoRecorderMisused(sdk);
  EXPECT_EQ(sdk.alive.load(), 0) << "the library still holds a recorder of a gone engine";
}

// Ends, the way `round` picks, the use of the recorder `handle` names
// through `engine` with `handler` set on it: an unset and then a destroy, a
// destroy, or a destroy and a second destroy (which answers -2).
// `handlerGone` runs as soon as the call that ended the handler's use has
// returned: the host may free the handler there.
inline void endRecorderUse(void* engine, const std::string& handle, HostHandler& handler, int round,
                           const std::function<void()>& handlerGone) {
  switch (round % 3) {
    case 0:
      HostFixture::callOn(engine, kUnsetRecorderObserver, recorder(handle), handler.address());
      handlerGone();
      destroyRecorder(engine, handle);
      break;
    case 1:
      destroyRecorder(engine, handle);
      handlerGone();
      break;
    default:
      destroyRecorder(engine, handle);
      EXPECT_EQ(destroyRecorder(engine, handle), kNoSuchRecorder);
      handlerGone();
      break;
  }
}

// A host's SDK engine whose recorders end, and which counts the engine
// event handlers taken back from it: an API engine's destroy takes its own
// back once its wrappers have gone.
class CountingEngine : public tovu_test::EndingRecorderEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    const bool ok = EndingRecorderEngine::unregisterEventHandler(handler);
    unregistered.fetch_add(1);
    return ok;
  }
  std::atomic<int> unregistered{0};
};

// Engines A and B on a host's SDK engine whose recorders end (`sdk`) use
// the stream's recorder, each with its handler set on it, B last (B's
// bridge holds the recorder); engine C is on another SDK engine
// (`elsewhere`). A test that destroys an engine clears its pointer; the
// engines left, and then both SDK engines, go with the object.
struct TwoEnginesShareARecorder {
  TwoEnginesShareARecorder()
      : a(CreateTovuApiEngine(asSdk(sdk))), b(CreateTovuApiEngine(asSdk(sdk))), c(CreateTovuApiEngine(asSdk(elsewhere))) {
    if (a && b && c) handle = shareRecorder(a, ofA, b, ofB);
  }
  ~TwoEnginesShareARecorder() {
    for (void* engine : {a, b, c}) DestroyTovuApiEngine(engine);
    AwaitTovuApiEngineDestroys();
    delete elsewhere;
    delete sdk;
  }
  TwoEnginesShareARecorder(const TwoEnginesShareARecorder&) = delete;
  TwoEnginesShareARecorder& operator=(const TwoEnginesShareARecorder&) = delete;

  // Whether each step answered as it should.
  bool made() const { return a && b && c && aRecorder(handle); }

  CountingEngine* const sdk = new CountingEngine();
  velmo::rtc::FakeIRtcEngine* const elsewhere = new velmo::rtc::FakeIRtcEngine();
  void* a;
  void* b;
  void* c;
  HostHandler ofA;
  HostHandler ofB;
  std::string handle;
};

// A handler's hold on the thread it runs on, until the test lets it go:
// what a handler that waits for the host's thread does.
class Linger {
 public:
  // In the handler: says it is there, then waits to be let go (giving up
  // after kConditionLimit).
  void stay() {
    staying_.raise();
    released_.await(kConditionLimit);
  }
  bool awaitStaying() { return staying_.await(kConditionLimit); }
  void release() { released_.raise(); }

 private:
  Signal staying_;
  Signal released_;
};

// What a create made later in the delivery of a handler that let the
// recorder's last use go met.
struct CreatedLater {
  bool destroyBegan;   // the SDK's destroy of the recorder had begun (it is held there)
  std::string handle;  // what the create answered
  bool working;        // the set, start and stop on it answered 0
};

// From inside a handler that let the recorder's last use go, the SDK's
// destroys held (holdDestroys): gives the SDK's destroy `chance` to begin,
// creates the stream's recorder through `engine`, lets held destroys go, and
// uses what the create answered with `handler` set on it.
inline CreatedLater createLaterInTheDelivery(tovu_test::EndingRecorderEngine& sdk, void* engine, HostHandler& handler,
                                             std::chrono::milliseconds chance = kChanceToShow) {
  CreatedLater later;
  later.destroyBegan = sdk.destroyHeld.awaitEntered(chance);
  later.handle = createRecorder(engine);
  sdk.holdDestroys = false;
  sdk.destroyHeld.open();
  later.working = useRecorder(engine, later.handle, handler);
  return later;
}

// Every way a use of the stream's recorder ends, at once and for a while,
// over one SDK engine whose recorders end (see run()). It makes its engines
// as it is made: two host engines and a keeper on that SDK engine, and a
// goer on another one.
class EveryEndingAtOnce {
 public:
  // Makes a round's handler; the host hands it back to `gone` as soon as
  // the call that ended its use has returned.
  struct Handlers {
    std::function<HostHandler*()> make;
    std::function<void(HostHandler*)> gone;
  };

  EveryEndingAtOnce(tovu_test::EndingRecorderEngine& sdk, velmo::rtc::FakeIRtcEngine& elsewhere)
      : sdk_(sdk),
        elsewhere_(elsewhere),
        hosts_{CreateTovuApiEngine(asSdk(&sdk)), CreateTovuApiEngine(asSdk(&sdk))},
        keeper_(CreateTovuApiEngine(asSdk(&sdk))),
        goer_(CreateTovuApiEngine(asSdk(&elsewhere))) {}
  ~EveryEndingAtOnce() { destroyEngines(); }
  EveryEndingAtOnce(const EveryEndingAtOnce&) = delete;
  EveryEndingAtOnce& operator=(const EveryEndingAtOnce&) = delete;

  bool made() const { return hosts_[0] && hosts_[1] && keeper_ && goer_; }

  // At once, until each host thread has had its rounds:
  // - two host threads, each on a host engine, create the recorder, set a
  //   handler made for the round, start and stop, then end their use
  //   (endRecorderUse), for kChanceToShow, at least 20 rounds and at most
  //   200;
  // - a third host thread makes an engine that uses the recorder with a
  //   handler of its own, and a handler of the goer, on the other SDK
  //   engine's thread, destroys it and creates the recorder through the
  //   keeper in the same delivery (the keeper's handler `ofKeeper` set on
  //   it); the host hands the going engine's handler back once
  //   AwaitTovuApiEngineDestroys has returned, for kChanceToShow, at least 10
  //   rounds and at most 100;
  // - the SDK delivers the recorder's events all the while.
  // Answers how many creates outside handlers answered no recorder.
  int run(const Handlers& handlers) {
    std::atomic<int> none{0};
    std::atomic<int> running{3};
    std::mutex goingMutex;
    void* going = nullptr;
    std::string keptHandle;
    letting_.body = [&](EventParam*) {
      std::lock_guard<std::mutex> lock(goingMutex);
      if (going) DestroyTovuApiEngine(going);
      going = nullptr;
      if (aRecorder(keptHandle)) destroyRecorder(keeper_, keptHandle);
      keptHandle = createRecorder(keeper_);
      if (aRecorder(keptHandle)) {
        HostFixture::callOn(keeper_, kSetRecorderObserver, recorder(keptHandle), ofKeeper.address());
      }
    };
    registerEngineHandler(goer_, letting_);

    std::vector<std::thread> threads;
    for (void* host : hosts_) {
      threads.emplace_back([&, host] {
        const auto end = Clock::now() + kChanceToShow;
        for (int i = 0; i < 200 && (i < 20 || Clock::now() < end); ++i) {
          const std::string handle = createRecorder(host);
          if (!aRecorder(handle)) {
            none.fetch_add(1);
            continue;
          }
          HostHandler* handler = handlers.make();
          useRecorder(host, handle, *handler);
          endRecorderUse(host, handle, *handler, i, [&] { handlers.gone(handler); });
        }
        running.fetch_sub(1);
      });
    }
    threads.emplace_back([&] {
      const auto end = Clock::now() + kChanceToShow;
      for (int i = 0; i < 100 && (i < 10 || Clock::now() < end); ++i) {
        void* engine = CreateTovuApiEngine(asSdk(&sdk_));
        HostHandler* handler = handlers.make();
        const std::string handle = createRecorder(engine);
        if (!aRecorder(handle)) none.fetch_add(1);
        useRecorder(engine, handle, *handler);
        {
          std::lock_guard<std::mutex> lock(goingMutex);
          going = engine;
        }
        fireOnSdk(asSdk(&elsewhere_), kConnectionLost);
        AwaitTovuApiEngineDestroys();
        handlers.gone(handler);
      }
      running.fetch_sub(1);
    });
    threads.emplace_back([&] {
      while (running.load() != 0) sdk_.deliverRecorderState();
    });
    for (std::thread& t : threads) t.join();
    letting_.body = nullptr;
    return none.load();
  }

  // Destroys the engines it made, outside handlers.
  void destroyEngines() {
    for (void*& host : hosts_) DestroyTovuApiEngine(std::exchange(host, nullptr));
    DestroyTovuApiEngine(std::exchange(keeper_, nullptr));
    DestroyTovuApiEngine(std::exchange(goer_, nullptr));
  }

  HostHandler ofKeeper;

 private:
  tovu_test::EndingRecorderEngine& sdk_;
  velmo::rtc::FakeIRtcEngine& elsewhere_;
  void* hosts_[2];
  void* keeper_;
  void* goer_;
  HostHandler letting_;  // the goer's handler: kept until the goer has gone
};

}  // namespace tovu_media_objects_test
