// A host's SDK engine that calls back into the library from inside the SDK
// calls the library makes (an observer's attach or detach in its slot's
// turn, a call through a recorder, a handed-off destroy's unregistration of
// an engine's handler), and recorder calls that race the recorder's destroy,
// tried from the host's side through the exports, over SDK engines whose
// recorders really end, with the sanitizers watching.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace attack9 {

using tovu_test::EndingRecorder;
using tovu_test::EndingRecorderEngine;
using velmo::rtc::IMediaRecorderObserver;

// Every test leaves no engine destroy under way.
class Attack9 : public ::testing::Test {
 protected:
  void TearDown() override {
    runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

template <typename Kind>
class Table : public Attack9, public ::testing::WithParamInterface<Row<Kind>> {};

// Where the host's SDK engine calls back into the library.
enum class At {
  kObserverSet,      // a recorder took a (non-null) observer
  kObserverCleared,  // a recorder let its observer go (a null one set)
  kStart,            // a recorder was asked to start
  kUnregister,       // an engine's handler was taken back
};

class CallingBackEngine;

// A recorder that ends as EndingRecorder's do and tells its engine of what
// it was asked, once it has done it.
class CallingBackRecorder : public EndingRecorder {
 public:
  explicit CallingBackRecorder(CallingBackEngine& engine);
  int setMediaRecorderObserver(IMediaRecorderObserver* callback) override;
  int startRecording(const velmo::rtc::MediaRecorderConfiguration& config) override;

 private:
  CallingBackEngine& engine_;
};

// A host's SDK engine whose recorders end, and which, once armed, runs the
// host's `then` from inside its next call of the armed kind, on the thread
// that made it, as a host that tells its application of each change at once
// does (and the application calls the library from there).
class CallingBackEngine : public EndingRecorderEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    const bool ok = EndingRecorderEngine::unregisterEventHandler(handler);
    callBack(At::kUnregister);
    return ok;
  }

  // The next call at `at` runs `then`, once.
  void arm(At at, std::function<void()> then) {
    std::lock_guard<std::mutex> lock(mutex_);
    armedAt_ = at;
    then_ = std::move(then);
  }

  void callBack(At at) {
    std::function<void()> then;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (armedAt_ == at) then.swap(then_);
    }
    if (then) then();
    if (at == At::kStart && everyStart) everyStart();
  }

  // Set, every start runs it after an armed `then`. Set and cleared only
  // while no start can run.
  std::function<void()> everyStart;

 protected:
  EndingRecorder* newRecorder() override;

 private:
  std::mutex mutex_;  // guards what is armed; nothing is called under it
  At armedAt_ = At::kObserverSet;
  std::function<void()> then_;
};

CallingBackRecorder::CallingBackRecorder(CallingBackEngine& engine) : EndingRecorder(engine), engine_(engine) {}

EndingRecorder* CallingBackEngine::newRecorder() { return new CallingBackRecorder(*this); }

int CallingBackRecorder::setMediaRecorderObserver(IMediaRecorderObserver* callback) {
  const int code = EndingRecorder::setMediaRecorderObserver(callback);
  if (code == 0) engine_.callBack(callback ? At::kObserverSet : At::kObserverCleared);
  return code;
}

int CallingBackRecorder::startRecording(const velmo::rtc::MediaRecorderConfiguration& config) {
  const int code = EndingRecorder::startRecording(config);
  engine_.callBack(At::kStart);
  return code;
}

// The exit codes of the cases run in a process of their own, but for
// Watchdog::kDeadlocked.
constexpr int kSetUpFailed = 2;
constexpr int kMisused = 4;
constexpr int kNeverCalledBack = 5;

Answer setObserver(void* engine, const std::string& handle, HostHandler& handler) {
  return HostFixture::callOn(engine, kSetRecorderObserver, recorder(handle), handler.address());
}

// ---------------------------------------------------------------------------
// A slot's hand-over whose attach the host's SDK engine answers by
// destroying the engine that takes the slot over

// How engine A's use of the recorder ends, handing the slot to B's bridge.
enum class ALetsGo {
  kUnsetsItsLastHandler,  // the bridge yields to B's, which has a handler
  kDestroysItsHandle,     // A's wrapper lets go: the slot goes to B's
  kIsDestroyed,           // the host destroys A outside handlers
  // B's last handler left first, so B's bridge takes the slot from nobody:
  // A's wrapper lets go, the hand-over looks at B's and passes it over,
  // and A's bridge is detached.
  kDestroysItsHandleAfterBsHandlerLeft,
};

// Engines A and B use the stream's recorder, each with a handler set on it,
// A last (A's bridge holds the recorder). A's use of it ends as the row
// says: the library hands the recorder's observer slot over to B's bridge,
// in the slot's turn (or, in the last row, looks at B's, passes it over
// and detaches A's). The host's SDK engine, as it takes B's bridge (or lets
// A's go), tells the host, which destroys engine B from there, outside
// handlers: nothing calls B any more. The header: what the host's SDK engine calls back from
// the library's own work (an observer's attach) waits for no destroy, and
// an engine's destroy outside handlers waits for its own handlers and for
// its wrappers that a hand-over elsewhere holds. The hand-over here is on
// the very thread of B's destroy: were B's destroy to wait for it, it would
// wait for itself. Ends with 0 when everything returned and the SDK saw no
// misuse.
[[noreturn]] void handOverAnsweredByDestroyingTheTaker(ALetsGo how) {
  Watchdog dog("B's destroy, made from the hand-over's SDK call, waited for the hand-over it was made in");
  auto* sdk = new CallingBackEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  void* b = CreateTovuApiEngine(asSdk(sdk));
  if (!a || !b) std::_Exit(kSetUpFailed);
  HostHandler ofA;
  HostHandler ofB;
  const std::string handle = createRecorder(a);
  if (!aRecorder(handle) || createRecorder(b) != handle) std::_Exit(kSetUpFailed);
  if (setObserver(b, handle, ofB).result != kZero || setObserver(a, handle, ofA).result != kZero) {
    std::_Exit(kSetUpFailed);
  }
  const bool bLeft = how == ALetsGo::kDestroysItsHandleAfterBsHandlerLeft;
  if (bLeft && HostFixture::callOn(b, kUnsetRecorderObserver, recorder(handle), ofB.address()).result != kZero) {
    std::_Exit(kSetUpFailed);
  }
  std::atomic<bool> bDestroyed{false};
  sdk->arm(bLeft ? At::kObserverCleared : At::kObserverSet, [&] {
    DestroyTovuApiEngine(b);
    bDestroyed = true;
  });
  switch (how) {
    case ALetsGo::kUnsetsItsLastHandler:
      HostFixture::callOn(a, kUnsetRecorderObserver, recorder(handle), ofA.address());
      break;
    case ALetsGo::kDestroysItsHandle:
    case ALetsGo::kDestroysItsHandleAfterBsHandlerLeft:
      destroyRecorder(a, handle);
      break;
    case ALetsGo::kIsDestroyed:
      DestroyTovuApiEngine(a);
      a = nullptr;
      break;
  }
  if (!bDestroyed.load()) std::_Exit(kNeverCalledBack);
  DestroyTovuApiEngine(a);
  AwaitTovuApiEngineDestroys();
  dog.finish();
  const bool clean = recordersEndedCleanly(*sdk);
  std::_Exit(clean ? 0 : kMisused);
}

class HandOverAnsweredByDestroyingTheTaker : public ::testing::TestWithParam<Row<ALetsGo>> {};

TEST_P(HandOverAnsweredByDestroyingTheTaker, TheTakersDestroyReturns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(handOverAnsweredByDestroyingTheTaker(GetParam().kind), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Attack9, HandOverAnsweredByDestroyingTheTaker,
                         ::testing::Values(Row<ALetsGo>{"AUnsetsItsLastHandler", ALetsGo::kUnsetsItsLastHandler},
                                           Row<ALetsGo>{"ADestroysItsHandle", ALetsGo::kDestroysItsHandle},
                                           Row<ALetsGo>{"AIsDestroyed", ALetsGo::kIsDestroyed},
                                           Row<ALetsGo>{"ADestroysItsHandleAfterBsHandlerLeft",
                                                        ALetsGo::kDestroysItsHandleAfterBsHandlerLeft}),
                         RowName());

// ---------------------------------------------------------------------------
// An engine destroyed by the host's SDK engine from a task of that engine's
// own deferred queue

// Engine A alone uses the recorder, with a handler set on it. A handler of
// engine X destroys A's recorder by its handle: the SDK's side of it goes
// to A's queue, whose thread detaches A's bridge. The host's SDK engine, as
// it lets the bridge go, tells the host, which destroys engine A from
// there, outside handlers: no call of the host's into A is under way. The
// header: what the host's SDK engine calls back from the library's own work
// (a task of an engine's deferred queue among it) waits for no destroy; an
// engine's destroy outside handlers returns once that engine's handlers
// have returned. Ends with 0 when it returned and the SDK saw no misuse.
[[noreturn]] void engineDestroyedFromItsOwnQueue() {
  Watchdog dog("A's destroy, made from a task of A's own queue, waited for that task");
  auto* sdk = new CallingBackEngine();
  auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  void* x = CreateTovuApiEngine(asSdk(elsewhere));
  if (!a || !x) std::_Exit(kSetUpFailed);
  HostHandler ofRecorder;
  const std::string handle = createRecorder(a);
  if (!useRecorder(a, handle, ofRecorder)) std::_Exit(kSetUpFailed);
  Signal aDestroyed;
  sdk->arm(At::kObserverCleared, [&] {
    DestroyTovuApiEngine(a);
    aDestroyed.raise();
  });
  HostHandler destroying;
  destroying.body = [&](EventParam*) { destroyRecorder(a, handle); };
  registerEngineHandler(x, destroying);
  fireOnSdk(asSdk(elsewhere), kConnectionLost);
  if (!aDestroyed.await(kConditionLimit)) std::_Exit(Watchdog::kDeadlocked);
  destroying.body = nullptr;
  DestroyTovuApiEngine(x);
  // A's destroy, made from the library's own work, went on a destroy thread.
  AwaitTovuApiEngineDestroys();
  dog.finish();
  const bool clean = recordersEndedCleanly(*sdk) && ofRecorder.lateCalls.load() == 0;
  std::_Exit(clean ? 0 : kMisused);
}

TEST(Attack9Process, AnEngineDestroyedFromATaskOfItsOwnQueueReturns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(engineDestroyedFromItsOwnQueue(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// A recorder destroyed by the host's SDK engine from inside the attach of
// its own observer

// Engine A alone uses the recorder. The host sets a handler on it: the
// library attaches A's bridge, and the host's SDK engine, as it takes the
// bridge, tells the host, which destroys the recorder by A's handle from
// there. The destroy answers 0 at once; made in the slot's turn, its SDK
// side follows on A's queue once that turn is over. The header: "none
// reaches a recorder that the SDK has destroyed". The set, once the SDK's
// attach has returned, detaches the bridge of the wrapper that is gone
// while the recorder lives, and nothing calls the recorder after the SDK's
// destroy.
TEST_F(Attack9, ADestroyFromTheAttachOfItsOwnObserverLeavesNoLateCall) {
  runWithin(60, [] {
    auto* sdk = new CallingBackEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(a, nullptr);
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(aRecorder(handle));
    json destroyed;
    sdk->arm(At::kObserverSet, [&] { destroyed = destroyRecorder(a, handle); });
    HostHandler first;
    const Answer set = setObserver(a, handle, first);
    first.freed = true;
    EXPECT_EQ(destroyed, kZero) << "the destroy made from the SDK's attach";
    drainDeferredSdkCalls(a);
    EXPECT_EQ(sdk->destroys.load(), 1);
    EXPECT_EQ(sdk->lateCalls.load(), 0) << "the set called the recorder that the destroy made from inside its attach "
                                         << "had ended (set answered " << set.text << ")";
    EXPECT_EQ(sdk->destroyedAgain.load(), 0);
    // A create answers a new recorder, which works and is heard.
    HostHandler second;
    const std::string again = createRecorder(a);
    EXPECT_TRUE(useRecorder(a, again, second)) << "a create afterwards answered \"" << again << "\"";
    EXPECT_TRUE(sdk->deliverRecorderState());
    EXPECT_EQ(second.calls.load(), 1);
    EXPECT_EQ(first.lateCalls.load(), 0);
    DestroyTovuApiEngine(a);
    EXPECT_EQ(sdk->destroys.load(), 2);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// A recorder destroyed by the host's SDK engine from inside an attach while
// another set through the recorder waits for that attach's turn

// Engine A alone uses the recorder. A host thread sets a handler on it: the
// library attaches A's bridge in the slot's turn, and the host's SDK engine,
// as it takes the bridge, tells the host. Meanwhile another host thread sets
// a second handler through the same handle: a call through the recorder
// already under way, which waits for that turn. From inside the attach the
// host then destroys the recorder by A's handle. The header: a destroy made
// from the library's own work (an observer's attach) returns at once; the
// recorder's SDK destroy waits for the calls through it under way on other
// threads. Here that call waits for the turn that the destroy is made in:
// the destroy must not wait for it. Ends with 0 when both sets and the
// destroy returned and the SDK saw no misuse.
[[noreturn]] void destroyFromAnAttachWhileASetWaitsForItsTurn() {
  Watchdog dog("a destroy made from an attach waited for a set through the recorder that waits for that attach");
  auto* sdk = new CallingBackEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  if (!a) std::_Exit(kSetUpFailed);
  const std::string handle = createRecorder(a);
  if (!aRecorder(handle)) std::_Exit(kSetUpFailed);
  HostHandler first;
  HostHandler second;
  std::atomic<bool> secondReturned{false};
  std::atomic<bool> destroyed{false};
  std::thread other;
  sdk->arm(At::kObserverSet, [&] {
    other = std::thread([&] {
      setObserver(a, handle, second);
      secondReturned = true;
    });
    // The second set waits for this attach's turn: it cannot return
    // meanwhile, and this is its chance to be under way when the destroy
    // is made.
    eventually([&] { return secondReturned.load(); }, kChanceToShow);
    destroyRecorder(a, handle);
    destroyed = true;
  });
  setObserver(a, handle, first);
  if (other.joinable()) other.join();
  if (!destroyed.load()) std::_Exit(kNeverCalledBack);
  DestroyTovuApiEngine(a);
  dog.finish();
  const bool clean = recordersEndedCleanly(*sdk);
  std::_Exit(clean ? 0 : kMisused);
}

TEST(Attack9Process, ADestroyFromAnAttachWaitsForNoSetThatWaitsForThatAttach) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(destroyFromAnAttachWhileASetWaitsForItsTurn(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// What the host's SDK engine destroys from inside a handed-off destroy's
// unregistration of another engine's handler

// What the host destroys there.
enum class FromTheUnregistration {
  kAnEngineUsingARecorder,  // engine B, the only user of a recorder
  kARecorderByItsHandle,    // B's recorder, by its handle
};

class DestroyFromAHandedOffDestroysUnregistration : public Table<FromTheUnregistration> {};

// Engine A, on the host's SDK engine, has an engine handler; engine B, on
// another SDK engine, alone uses a recorder. A handler of engine X destroys
// A (handed off) and then waits for the host: it works on until the host's
// destroy below has returned. A's destroy, on a thread of the library's,
// takes A's handler back from the host's SDK engine, which tells the host;
// the host destroys B, or B's recorder, from there, outside handlers. The
// header: what the host's SDK engine calls back from the library's own work
// waits for no destroy (an engine destroyed there is handed off, as from a
// handler, for no delivery); a recorder's SDK destroy waits for the
// deliveries of the handlers that brought it down, and X's handler brought
// nothing of B's down. So the host's destroy returns while X's handler
// still works, and the SDK destroys B's recorder while it still works.
TEST_P(DestroyFromAHandedOffDestroysUnregistration, WaitsForNoOtherEnginesHandler) {
  const FromTheUnregistration what = GetParam().kind;
  runWithin(60, [what] {
    auto* sdkOfA = new CallingBackEngine();
    auto* sdkOfB = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdkOfA));
    void* b = CreateTovuApiEngine(asSdk(sdkOfB));
    void* x = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && b && x);
    HostHandler ofA;
    registerEngineHandler(a, ofA);
    HostHandler ofRecorder;
    const std::string handle = createRecorder(b);
    ASSERT_TRUE(useRecorder(b, handle, ofRecorder));

    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    bool handlerEnded = false;
    bool returnedWhileTheHandlerWorked = false;
    bool destroyedWhileTheHandlerWorked = false;
    sdkOfA->arm(At::kUnregister, [&] {
      if (what == FromTheUnregistration::kAnEngineUsingARecorder) {
        DestroyTovuApiEngine(b);
        b = nullptr;
      } else {
        EXPECT_EQ(destroyRecorder(b, handle), kZero);
      }
      std::lock_guard<std::mutex> lock(mutex);
      returned = true;
      returnedWhileTheHandlerWorked = !handlerEnded;
      changed.notify_all();
    });
    HostHandler destroying;
    destroying.body = [&](EventParam*) {
      DestroyTovuApiEngine(a);
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, kConditionLimit, [&] { return returned; });
      }
      destroyedWhileTheHandlerWorked = eventually([sdkOfB] { return sdkOfB->destroys.load() == 1; });
      std::lock_guard<std::mutex> lock(mutex);
      handlerEnded = true;
    };
    registerEngineHandler(x, destroying);
    std::thread([elsewhere] { fireOnSdk(asSdk(elsewhere), kConnectionLost); }).join();
    AwaitTovuApiEngineDestroys();
    ofRecorder.freed = true;
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_TRUE(returned) << "A's destroy never took its handler back";
      EXPECT_TRUE(returnedWhileTheHandlerWorked)
          << "the host's destroy, made from A's handed-off destroy, waited for X's handler";
      EXPECT_TRUE(destroyedWhileTheHandlerWorked)
          << "the SDK's destroy of B's recorder was put off for X's handler, which did not bring it down";
    }
    destroying.body = nullptr;
    DestroyTovuApiEngine(b);
    DestroyTovuApiEngine(x);
    EXPECT_EQ(sdkOfB->destroys.load(), 1);
    expectNoRecorderMisused(*sdkOfB);
    EXPECT_EQ(sdkOfB->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    EXPECT_EQ(ofRecorder.lateCalls.load(), 0);
    delete elsewhere;
    delete sdkOfB;
    delete sdkOfA;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Attack9, DestroyFromAHandedOffDestroysUnregistration,
    ::testing::Values(
        Row<FromTheUnregistration>{"AnEngineUsingARecorder", FromTheUnregistration::kAnEngineUsingARecorder},
        Row<FromTheUnregistration>{"ARecorderByItsHandle", FromTheUnregistration::kARecorderByItsHandle}),
    RowName());

// ---------------------------------------------------------------------------
// A create that the host's SDK engine makes from the detach of the
// recorder's last use

// Engine A alone uses the recorder, with a handler set on it. The host
// destroys it by A's handle: the library detaches A's bridge, and the
// host's SDK engine, as it lets the bridge go, tells the host, which
// creates the stream's recorder again through A from there and sets a new
// handler on it. The recorder's destroy is decided but not begun: the
// create takes it back (the state table) and answers the same, working
// recorder; the SDK destroys nothing until A goes, and the handler freed
// once the destroy returned is not called again.
TEST_F(Attack9, ACreateFromTheDetachOfTheLastUseTakesTheRecorderBack) {
  runWithin(60, [] {
    auto* sdk = new CallingBackEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(a, nullptr);
    HostHandler first;
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(useRecorder(a, handle, first));
    std::string again;
    json setAgain;
    HostHandler second;
    sdk->arm(At::kObserverCleared, [&] {
      again = createRecorder(a);
      setAgain = setObserver(a, again, second).result;
    });
    EXPECT_EQ(destroyRecorder(a, handle), kZero);
    first.freed = true;
    EXPECT_EQ(again, handle) << "the create made from the detach did not take the recorder back";
    EXPECT_EQ(setAgain, kZero);
    drainDeferredSdkCalls(a);
    EXPECT_TRUE(sdk->deliverRecorderState()) << "the recorder that the create took back has no observer";
    EXPECT_EQ(second.calls.load(), 1) << "the handler set from the detach is not heard";
    EXPECT_EQ(first.lateCalls.load(), 0) << "a handler was called after its recorder's destroy had returned";
    expectTakenBackUntilItsEngineGoes(*sdk, a);
    delete sdk;
  });
}

// ---------------------------------------------------------------------------
// The wait for handed-off destroys, made by the host's SDK engine from the
// library's recorder work while a handed-off destroy waits for a delivery

// What the host's thread calls through engine A's recorder; the host's SDK
// engine waits for the handed-off destroys from inside the SDK call it
// makes.
enum class Through {
  kAStart,                // a start: a call through the recorder
  kAnAttach,              // the first set of a handler: the attach, in the slot's turn
  kTheDetachOfADestroy,   // a destroy by the handle: the detach, in the slot's turn
};

class AwaitFromRecorderWork : public Table<Through> {};

// Engine E alone uses a recorder of its own SDK engine. A handler of engine
// X destroys E and then works on until the host's call has returned: E's
// destroy, handed off, waits for that handler's delivery to end (its
// recorder's SDK destroy is held for it). Meanwhile the host's thread calls
// through engine A's recorder, and the host's SDK engine waits for the
// handed-off destroys (AwaitTovuApiEngineDestroys) from inside the SDK call
// that the library makes for it. The header: from the host's SDK engine
// while the library's own work calls it (an observer's attach or detach, a
// call through a recorder), that wait returns at once; so the host's call
// returns while X's handler works on.
TEST_P(AwaitFromRecorderWork, ReturnsAtOnce) {
  const Through through = GetParam().kind;
  runWithin(60, [through] {
    auto* sdk = new CallingBackEngine();
    auto* sdkOfE = new EndingRecorderEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* a = CreateTovuApiEngine(asSdk(sdk));
    void* e = CreateTovuApiEngine(asSdk(sdkOfE));
    void* x = CreateTovuApiEngine(asSdk(elsewhere));
    ASSERT_TRUE(a && e && x);
    HostHandler ofE;
    ASSERT_TRUE(useRecorder(e, createRecorder(e), ofE));
    HostHandler ofA;
    const std::string handle = createRecorder(a);
    ASSERT_TRUE(aRecorder(handle));
    if (through != Through::kAnAttach) {
      ASSERT_EQ(setObserver(a, handle, ofA).result, kZero);
    }
    std::atomic<bool> awaited{false};
    sdk->arm(through == Through::kAStart     ? At::kStart
             : through == Through::kAnAttach ? At::kObserverSet
                                             : At::kObserverCleared,
             [&awaited] {
               AwaitTovuApiEngineDestroys();
               awaited = true;
             });
    HostHandler lingering;
    registerEngineHandler(x, lingering);
    const Lingered out = hostCallWhileAHandlerLingers(
        HostCall::kWaitsForNoHandler, lingering, [e] { DestroyTovuApiEngine(e); },
        [elsewhere] { fireOnSdk(asSdk(elsewhere), kConnectionLost); },
        [&] {
          switch (through) {
            case Through::kAStart:
              return startRecorder(a, handle);
            case Through::kAnAttach:
              return setObserver(a, handle, ofA);
            case Through::kTheDetachOfADestroy:
              break;
          }
          return HostFixture::callOn(a, kDestroyRecorder, recorder(handle));
        });
    EXPECT_TRUE(awaited.load()) << "the host's SDK engine was never called there";
    EXPECT_FALSE(out.handlerEndedFirst) << "the wait for handed-off destroys, made by the host's SDK engine from the "
                                        << "library's recorder work, waited for another engine's handler";
    EXPECT_EQ(out.answer.result, kZero);
    AwaitTovuApiEngineDestroys();
    ofE.freed = true;
    EXPECT_EQ(sdkOfE->destroys.load(), 1);
    expectNoRecorderMisused(*sdkOfE);
    EXPECT_EQ(sdkOfE->alive.load(), 0);
    DestroyTovuApiEngine(a);
    DestroyTovuApiEngine(x);
    ofA.freed = true;
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0);
    EXPECT_EQ(ofE.lateCalls.load() + ofA.lateCalls.load(), 0);
    delete elsewhere;
    delete sdkOfE;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(Attack9, AwaitFromRecorderWork,
                         ::testing::Values(Row<Through>{"AStart", Through::kAStart},
                                           Row<Through>{"AnAttach", Through::kAnAttach},
                                           Row<Through>{"TheDetachOfADestroy", Through::kTheDetachOfADestroy}),
                         RowName());

// ---------------------------------------------------------------------------
// Every way a recorder's use ends, racing every way it is created again,
// with the host's SDK engine calling back from the starts

// Over one SDK engine whose recorders end, at once and for a while:
// - two host threads, each on an engine of its own, create the stream's
//   recorder, set a handler made for the round, start and stop, then end
//   their use by an unset, a destroy, or a destroy and a second destroy,
//   and delete the handler as soon as that has returned (so that a later
//   call of it, or one still running, is a use of freed memory that the
//   sanitizer reports);
// - every start calls back from the SDK: the host creates the recorder
//   through a keeper engine there (a create from the library's own work:
//   it may answer "0", never waits) and destroys it again by the handle it
//   got;
// - a third host thread makes an engine that uses the recorder with a
//   handler of its own; a handler of another engine, on another SDK
//   engine's thread, destroys it and creates the recorder through a second
//   keeper in the same delivery; the host deletes the going engine's
//   handler once AwaitTovuApiEngineDestroys has returned;
// - the SDK delivers the recorder's events all the while.
// Nothing deadlocks, no create outside handlers answers "0", no call
// reaches a recorder the SDK ended, none is destroyed twice, no deleted
// handler is touched, and once every engine has gone the library holds no
// recorder.
TEST_F(Attack9, EveryEndingWhileTheSdkCallsBackFromTheStarts) {
  runWithin(120, [] {
    auto* sdk = new CallingBackEngine();
    auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
    void* keeper = CreateTovuApiEngine(asSdk(sdk));
    EveryEndingAtOnce endings(*sdk, *elsewhere);
    ASSERT_TRUE(keeper && endings.made());
    std::atomic<int> fromStarts{0};
    sdk->everyStart = [&] {
      const std::string handle = createRecorder(keeper);
      if (aRecorder(handle)) destroyRecorder(keeper, handle);
      fromStarts.fetch_add(1);
    };
    const int none =
        endings.run({[] { return new HostHandler(); }, [](HostHandler* handler) { delete handler; }});
    sdk->everyStart = nullptr;
    EXPECT_EQ(none, 0) << "creates outside handlers that answered no recorder";
    EXPECT_GT(fromStarts.load(), 0);
    DestroyTovuApiEngine(keeper);
    endings.destroyEngines();
    AwaitTovuApiEngineDestroys();
    sdk->deliverRecorderState();
    EXPECT_EQ(endings.ofKeeper.lateCalls.load(), 0);
    expectNoRecorderMisused(*sdk);
    EXPECT_EQ(sdk->alive.load(), 0) << "the library still holds a recorder of a gone engine";
    delete elsewhere;
    delete sdk;
  });
}

}  // namespace attack9
}  // namespace tovu_media_objects_test
