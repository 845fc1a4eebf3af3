// The process's end while the library's own work is under way: the library
// unloaded or the process ended right after handlers let engines go (and
// after the host's waits for what they left to both pools), the process's
// exit while a handed-off destroy waits for a handler's delivery, while the
// host's SDK engine destroys engines from the destroys that the exit waits
// for, while every pool thread waits for a handler, while the line of
// handed-off destroys is full, and while handlers are held at it (the exit,
// or the unload after the host's waits). Each runs in a process of its own, which ends
// with 0: the exit runs through, and what an unloaded library started has
// gone before its code is unmapped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c_api_fixture.h"
#include "ending_recorder_support.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace process_end {

using tovu_test::EndingRecorderEngine;

#if defined(__linux__)

// ---------------------------------------------------------------------------
// The library unloaded, or the process ended, right after handlers let
// engines go

// What each handler destroys of its own engine's before that engine.
enum class First { kNothing, kItsRecorder, kItsPlayer };
// What each of the other engines a handler destroys has: nothing, a player
// that goes with it, or a player that the handler destroys first (left to
// that engine's queue, which the engine's destroy drains).
enum class OthersHave { kNothing, kAPlayer, kAPlayerDestroyedFirst };
// How the host ends once the events have returned.
enum class End { kUnload, kExit };

struct Ending {
  End end;
  // The times the host loads, uses and unloads the library.
  int cycles;
  // The host's threads, each firing one event at a debug engine of its own.
  size_t threads;
  First first;
  // Whether the first handler also destroys the player of an engine that
  // the host keeps (left to that engine's queue), the host then destroying
  // that engine itself and waiting for the destroys from two threads at once.
  bool keptPlayer;
  // Whether each handler destroys its own engine (else the host does, once
  // the events have returned).
  bool ownEngine;
  // The other engines each handler destroys after its own.
  int others;
  OthersHave othersHave;
};

// The loaded library's exports this host uses, the engines of each firing
// thread and what its handler destroys: the handler is a C function, which
// finds them here.
struct LoadedLibrary : LoadedExports {
  Ending ending{};
  std::vector<void*> own;
  std::vector<std::string> firsts;
  std::vector<std::vector<void*>> others;
  std::vector<std::vector<int>> otherPlayers;
  void* kept = nullptr;
  int keptPlayer = -1;
};
LoadedLibrary g_loaded;

// The firing thread's index, for the one C handler that all of them share.
thread_local size_t t_index = 0;

json callLoaded(void* engine, const char* api, const std::string& params) {
  return g_loaded.call(engine, api, params);
}

// A player made on `engine` through the loaded library; -1 when none was.
int loadedPlayer(void* engine) {
  const json made = callLoaded(engine, kCreatePlayer, "{}");
  return made.is_object() && made["result"].is_number() ? made["result"].get<int>() : -1;
}

// The handler: the kept engine's player, its own engine's recorder or player
// and that engine, then each other engine (after its player).
void letEnginesGo(EventParam*) {
  const size_t t = t_index;
  const Ending& ending = g_loaded.ending;
  if (ending.keptPlayer && t == 0) callLoaded(g_loaded.kept, kDestroyPlayer, player(g_loaded.keptPlayer));
  if (ending.first != First::kNothing) {
    callLoaded(g_loaded.own[t], ending.first == First::kItsRecorder ? kDestroyRecorder : kDestroyPlayer,
               g_loaded.firsts[t]);
  }
  if (ending.ownEngine) g_loaded.destroyDebugApiEngine(g_loaded.own[t]);
  for (size_t i = 0; i < g_loaded.others[t].size(); ++i) {
    if (ending.othersHave == OthersHave::kAPlayerDestroyedFirst) {
      callLoaded(g_loaded.others[t][i], kDestroyPlayer, player(g_loaded.otherPlayers[t][i]));
    }
    g_loaded.destroyDebugApiEngine(g_loaded.others[t][i]);
  }
}

// Makes thread `t`'s engine, with `handler` registered on it and what the
// handler destroys first, and the other engines its handler destroys;
// false when a step did not answer as it should.
bool makeEngines(size_t t, const Ending& ending, void* handler) {
  const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handler));
  void* own = g_loaded.createDebugApiEngine();
  if (!own) return false;
  g_loaded.own.push_back(own);
  callLoaded(own, kInitializeEngine, R"({"context":{}})");
  if (callLoaded(own, kRegisterEngineHandler, json{{"event", address}}.dump()) != kZero) return false;
  std::string first;
  if (ending.first == First::kItsRecorder) {
    const json made = callLoaded(own, kCreateRecorder, R"({"info":{"channelId":"c","uid":7}})");
    if (!made.is_object() || !made["result"].is_string()) return false;
    const std::string handle = made["result"].get<std::string>();
    first = recorder(handle);
    if (callLoaded(own, kSetRecorderObserver, json{{"nativeHandle", handle}, {"event", address}}.dump()) != kZero) {
      return false;
    }
  } else if (ending.first == First::kItsPlayer) {
    const int id = loadedPlayer(own);
    if (id < 0) return false;
    first = player(id);
  }
  g_loaded.firsts.push_back(first);
  g_loaded.others.emplace_back();
  g_loaded.otherPlayers.emplace_back();
  for (int i = 0; i < ending.others; ++i) {
    void* other = g_loaded.createDebugApiEngine();
    if (!other) return false;
    g_loaded.others.back().push_back(other);
    if (ending.othersHave != OthersHave::kNothing) {
      const int id = loadedPlayer(other);
      if (id < 0) return false;
      g_loaded.otherPlayers.back().push_back(id);
    }
  }
  return true;
}

// In a process of its own, as many times as the ending says: loads the
// library, makes the engines, fires from threads of the host's (joined then)
// the events whose handlers let them go (the SDK's side of all of them goes
// to the library's threads), then, as the ending says, destroys the engines
// the handlers left and waits; frees the handler and at once unloads the
// library or exits. Ends with 0 once the library's threads have all gone, 2
// when a step failed, 3 when a thread is left or something hangs.
[[noreturn]] void endRightAfterHandlersLetEnginesGo(const std::string& path, Ending ending) {
  Watchdog dog("a cycle of load, handlers and unload never ended", std::chrono::seconds(60));
  const int before = threadCount();
  for (int cycle = 0; cycle < ending.cycles; ++cycle) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) std::_Exit(2);
    g_loaded.lookUp(lib);
    g_loaded.ending = ending;
    g_loaded.own.clear();
    g_loaded.firsts.clear();
    g_loaded.others.clear();
    g_loaded.otherPlayers.clear();
    if (ending.keptPlayer) {
      g_loaded.kept = g_loaded.createDebugApiEngine();
      g_loaded.keptPlayer = loadedPlayer(g_loaded.kept);
      if (g_loaded.keptPlayer < 0) std::_Exit(2);
    }
    CEventHandler c{&letEnginesGo};
    void* handler = g_loaded.createEventHandler(&c);
    for (size_t t = 0; t < ending.threads; ++t) {
      if (!makeEngines(t, ending, handler)) std::_Exit(2);
    }
    std::vector<std::thread> firing;
    for (size_t t = 0; t < ending.threads; ++t) {
      firing.emplace_back([t] {
        t_index = t;
        EventParam e = eventParam(kConnectionLost, "{}");
        if (g_loaded.trigger(g_loaded.own[t], &e) != TOVU_OK) std::_Exit(2);
      });
    }
    for (std::thread& t : firing) t.join();
    if (!ending.ownEngine) {
      for (void* e : g_loaded.own) g_loaded.destroyDebugApiEngine(e);
    }
    if (ending.keptPlayer) {
      g_loaded.destroyDebugApiEngine(g_loaded.kept);
      std::thread otherWait([] { g_loaded.awaitDestroys(); });
      g_loaded.awaitDestroys();
      otherWait.join();
    }
    g_loaded.destroyEventHandler(handler);
    if (ending.end == End::kExit) std::exit(0);
    if (dlclose(lib) != 0) std::_Exit(2);
  }
  // What the unloaded library left running shows here: it runs code that is
  // no longer mapped.
  std::_Exit(eventually([before] { return threadCount() <= before; }) ? 0 : Watchdog::kDeadlocked);
}

class EndRightAfterHandlersLetEnginesGo : public ::testing::TestWithParam<Row<Ending>> {};

// The destroys that the handlers began end before the library goes (or at
// least run on in no unmapped code), and the process goes on or ends well.
TEST_P(EndRightAfterHandlersLetEnginesGo, TheProcessEndsWell) {
  const std::string path = sharedLibrary();
  if (path.empty()) GTEST_SKIP() << "no shared library beside this program";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(endRightAfterHandlersLetEnginesGo(path, GetParam().kind), ::testing::ExitedWithCode(0), "");
}

// Rows: end, cycles, firing threads, first, kept player, own engine, others.
INSTANTIATE_TEST_SUITE_P(
    ProcessEnd, EndRightAfterHandlersLetEnginesGo,
    ::testing::Values(
        Row<Ending>{"Unload", {End::kUnload, 1, 1, First::kNothing, false, true, 0, OthersHave::kNothing}},
        Row<Ending>{"UnloadAfterRecorder",
                    {End::kUnload, 1, 1, First::kItsRecorder, false, true, 0, OthersHave::kNothing}},
        Row<Ending>{"UnloadAfterPlayer", {End::kUnload, 1, 1, First::kItsPlayer, false, true, 0, OthersHave::kNothing}},
        Row<Ending>{"ExitAfterRecorder", {End::kExit, 1, 1, First::kItsRecorder, false, true, 0, OthersHave::kNothing}},
        Row<Ending>{"UnloadsAfterRecorderAndEngines",
                    {End::kUnload, 40, 1, First::kItsRecorder, false, true, 3, OthersHave::kNothing}},
        // The host waits from two threads at once for destroys and deferred
        // work that the handler left to both pools.
        Row<Ending>{"UnloadsRightAfterTwoWaitsForWhatHandlersLeftToBothPools",
                    {End::kUnload, 30, 1, First::kNothing, true, true, 4, OthersHave::kAPlayerDestroyedFirst}},
        // Eight handlers each destroy 40 engines, five times the line in
        // all: later handlers are held until it has room.
        Row<Ending>{"UnloadsWhileTheLineIsFull",
                    {End::kUnload, 2, 8, First::kNothing, false, false, 40, OthersHave::kAPlayer}}),
    RowName());

#endif

// ---------------------------------------------------------------------------
// The process ending while a handed-off destroy waits for a delivery

// A host's SDK engine whose recorders end, and which says so on the error
// stream as each destroy of one returns: a process that ends shows there
// whether the destroy was made before it ended.
class TellingEngine : public EndingRecorderEngine {
 public:
  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    const int code = EndingRecorderEngine::destroyMediaRecorder(std::move(recorder));
    std::fprintf(stderr, "the SDK destroyed a recorder\n");
    std::fflush(stderr);
    return code;
  }
};

// Raised as the process's exit begins (before the library's own ends run);
// never freed, as threads may still wait on it while the process ends.
Signal* g_exiting = nullptr;
void sayExiting() { g_exiting->raise(); }

// In a process of its own: engine A alone uses a recorder; a handler on an
// SDK thread destroys A (its recorder's SDK destroy is held for that
// handler's delivery) and works on until the process's exit has begun,
// which the host's main thread makes meanwhile. Ending the process outside
// handlers waits for the engine destroys that handlers began, as
// AwaitTovuApiEngineDestroys does, and so for the delivery's end. Ends with
// 0 once the exit has run, having made the recorder's SDK destroy; 3 when
// it hangs.
[[noreturn]] void exitWhileADestroyWaitsForADelivery(bool refused) {
  // Never finished: the process ends first, unless it hangs.
  Watchdog dog("the process's exit, or what led to it, never ended", std::chrono::seconds(30));
  auto* sdk = new TellingEngine();
  auto* elsewhere = new velmo::rtc::FakeIRtcEngine();
  void* a = CreateTovuApiEngine(asSdk(sdk));
  void* x = CreateTovuApiEngine(asSdk(elsewhere));
  if (!a || !x) std::_Exit(2);
  auto* ofRecorder = new HostHandler();
  if (!useRecorder(a, createRecorder(a), *ofRecorder)) std::_Exit(2);
  auto* destroyed = new Signal();
  g_exiting = new Signal();
  auto* destroying = new HostHandler();
  destroying->body = [a, destroyed](EventParam*) {
    DestroyTovuApiEngine(a);
    destroyed->raise();
    g_exiting->await(kConditionLimit);
  };
  registerEngineHandler(x, *destroying);
  if (refused) velmo::tovu::setApiEngineTeardownThreadStart(&refuseThread);
  std::thread([elsewhere] { fireOnSdk(asSdk(elsewhere), kConnectionLost); }).detach();
  if (!destroyed->await(kConditionLimit)) std::_Exit(2);
  // Runs first as the process ends: registered after the library's own ends.
  std::atexit(&sayExiting);
  std::exit(0);
}

class ExitWhileADestroyWaitsForADelivery : public ::testing::TestWithParam<Row<bool>> {};

TEST_P(ExitWhileADestroyWaitsForADelivery, TheDestroyEndsFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileADestroyWaitsForADelivery(GetParam().kind), ::testing::ExitedWithCode(0),
              "the SDK destroyed a recorder");
}

INSTANTIATE_TEST_SUITE_P(ProcessEnd, ExitWhileADestroyWaitsForADelivery,
                         ::testing::Values(Row<bool>{"SystemsThreads", false}, Row<bool>{"RefusedThreads", true}),
                         RowName());

// ---------------------------------------------------------------------------
// The process ended outside handlers while the host's SDK engine destroys
// engines from the destroys that the exit waits for

// In a process of its own: engine W, on a host's SDK engine, is destroyed by
// its handler; engine U's handler runs on a thread of U's SDK engine and
// works on a while. The host ends the process with exit(0) from its main
// thread: the exit waits for W's destroy, and as that destroy takes W's
// handler back, W's SDK engine destroys U. Ending the process outside
// handlers waits for the engine destroys that handlers began, as
// AwaitTovuApiEngineDestroys does. Ends with 0 once the exit ran through
// (U's destroy, begun within the exit's wait, going on or not); anything
// else when it crashes, 3 when it hangs.
[[noreturn]] void exitWhileTheSdkDestroysFromTheExitsWait() {
  Watchdog dog("the process's exit never ended", std::chrono::seconds(20));
  auto* sdkOfW = new ArmedSdkEngine();
  auto* sdkOfU = new velmo::rtc::FakeIRtcEngine();
  void* w = CreateTovuApiEngine(asSdk(sdkOfW));
  void* u = CreateTovuApiEngine(asSdk(sdkOfU));
  if (!w || !u) std::_Exit(2);
  auto* ofU = new HostHandler();
  auto* uRunning = new Signal();
  ofU->body = [ofU, uRunning](EventParam*) {
    if (ofU->calls.load() != 1) return;
    uRunning->raise();
    // Spreads the moment the handler returns over the exit's wait; nothing
    // waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  registerEngineHandler(u, *ofU);
  std::thread([sdkOfU] { fireOnSdk(asSdk(sdkOfU), kConnectionLost); }).detach();
  if (!uRunning->await(kConditionLimit)) std::_Exit(2);
  sdkOfW->arm(sdkOfW->onUnregister, [u] { DestroyTovuApiEngine(u); });
  auto* ofW = new HostHandler();
  ofW->body = [w](EventParam*) { DestroyTovuApiEngine(w); };
  registerEngineHandler(w, *ofW);
  std::thread wsSdkThread([sdkOfW] { fireOnSdk(asSdk(sdkOfW), kConnectionLost); });
  wsSdkThread.join();
  std::exit(0);
}

TEST(ExitOutsideHandlers, WhileTheSdkDestroysAnEngineFromTheExitsWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileTheSdkDestroysFromTheExitsWait(), ::testing::ExitedWithCode(0), "");
}

#if defined(__linux__)

// ---------------------------------------------------------------------------
// The process ended from inside a handler while both pools are past their
// bound, every thread waiting for a handler

// A debug engine with a player, whose player's handler hands work to both
// pools and then waits.
struct WaitingPlayer {
  void* engine = nullptr;
  int playerId = -1;
  HostHandler ofPlayer;
};

// Never freed: lingering handlers still wait on it as the process ends.
Signal* g_never = nullptr;

// In a process of its own: twenty players' handlers each destroy their
// player and their engine and then wait (for a flag nobody raises, with a
// limit beyond the watchdog's), so that both pools keep a thread for each;
// then a handler of another engine ends the process with exit(0). From
// inside a handler nothing waits: the threads still running are let go.
// Ends with 0 when the exit ran through; 3 when it hangs.
[[noreturn]] void exitFromAHandlerWhileEveryThreadWaits() {
  Watchdog dog("the process's exit from inside a handler never ended", std::chrono::seconds(20));
  g_never = new Signal();
  constexpr int kWaiting = 20;
  auto* inTheirWait = new std::atomic<int>(0);
  for (int i = 0; i < kWaiting; ++i) {
    auto* w = new WaitingPlayer();
    w->engine = CreateDebugApiEngine();
    if (!w->engine) std::_Exit(2);
    w->playerId = createPlayer(w->engine);
    if (HostFixture::callOn(w->engine, kRegisterSource, player(w->playerId), w->ofPlayer.address()).result != kZero) {
      std::_Exit(2);
    }
    w->ofPlayer.body = [w, inTheirWait](EventParam*) {
      if (w->ofPlayer.calls.load() != 1) return;
      HostFixture::callOn(w->engine, kDestroyPlayer, player(w->playerId));
      DestroyDebugApiEngine(w->engine);
      inTheirWait->fetch_add(1);
      g_never->await(std::chrono::seconds(60));
    };
    std::thread([w] { fire(w->engine, kCompleted); }).detach();
  }
  if (!eventually([inTheirWait] { return inTheirWait->load() == kWaiting; })) std::_Exit(2);
  void* y = CreateDebugApiEngine();
  auto* ending = new HostHandler();
  ending->body = [](EventParam*) { std::exit(0); };
  registerEngineHandler(y, *ending);
  fire(y, kConnectionLost);
  std::_Exit(2);
}

TEST(ExitFromAHandler, WhileEveryPoolThreadWaitsForAHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitFromAHandlerWhileEveryThreadWaits(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// The process's exit while the line of handed-off destroys is full

// Never freed: the handler threads may still run as the process ends.
std::vector<std::thread>* g_firing = nullptr;

// Where the process is ended from.
enum class ExitFrom { kAHostThread, kAHandler, kAHandlerWhileOthersRunOn };

// In a process of its own: the destroys' threads are held (so that the line
// fills); eight handler threads each destroy 24 engines with a player
// (three times the line in all: the later handlers are held), and once the
// line has filled the process ends with exit(0): from the host's main
// thread, whose exit hook lets the threads go and joins the handler threads
// (as a host stops its SDK's threads), or from inside another engine's
// handler, which lets the threads go first (the hook joins the handler
// threads, or they run on as the process ends). Ends with 0 when the exit
// ran through.
[[noreturn]] void exitWhileTheLineIsFull(ExitFrom from) {
  Watchdog dog("the process's exit while the line was full never ended", std::chrono::seconds(60));
  using Start = SteeredTeardownStarts::Start;
  SteeredTeardownStarts::use(Start::kHold, 0, Start::kHold);
  constexpr size_t kThreads = 8;
  constexpr int kEach = 24;
  auto* engines = new std::vector<std::vector<void*>>(kThreads);
  for (auto& mine : *engines) {
    for (int i = 0; i < kEach; ++i) {
      void* e = CreateDebugApiEngine();
      if (!e) std::_Exit(2);
      createPlayer(e);
      mine.push_back(e);
    }
  }
  auto* own = new std::vector<void*>();
  for (size_t t = 0; t < kThreads; ++t) {
    own->push_back(CreateDebugApiEngine());
    auto* h = new HostHandler();
    h->body = [engines, t](EventParam*) {
      for (void* e : (*engines)[t]) DestroyDebugApiEngine(e);
    };
    registerEngineHandler(own->back(), *h);
  }
  velmo::tovu::takeApiEngineTeardownLinePeak();
  g_firing = new std::vector<std::thread>();
  for (size_t t = 0; t < kThreads; ++t) g_firing->emplace_back([own, t] { fire((*own)[t], kConnectionLost); });
  if (!lineFills(std::chrono::seconds(20))) std::_Exit(2);
  if (from == ExitFrom::kAHandlerWhileOthersRunOn) {
    for (std::thread& t : *g_firing) t.detach();
  } else {
    std::atexit([] {
      SteeredTeardownStarts::open();
      for (std::thread& t : *g_firing) t.join();
    });
  }
  if (from == ExitFrom::kAHostThread) std::exit(0);
  void* y = CreateDebugApiEngine();
  auto* ending = new HostHandler();
  ending->body = [](EventParam*) {
    SteeredTeardownStarts::open();
    std::exit(0);
  };
  registerEngineHandler(y, *ending);
  fire(y, kConnectionLost);
  std::_Exit(2);
}

class ExitWhileTheLineIsFull : public ::testing::TestWithParam<Row<ExitFrom>> {};

TEST_P(ExitWhileTheLineIsFull, EndsWell) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileTheLineIsFull(GetParam().kind), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(ProcessEnd, ExitWhileTheLineIsFull,
                         ::testing::Values(Row<ExitFrom>{"FromAHostThread", ExitFrom::kAHostThread},
                                           Row<ExitFrom>{"FromAHandler", ExitFrom::kAHandler},
                                           Row<ExitFrom>{"FromAHandlerWhileOthersRunOn",
                                                         ExitFrom::kAHandlerWhileOthersRunOn}),
                         RowName());

#endif

#if defined(__linux__)

// ---------------------------------------------------------------------------
// The process's end, and the library's unload, while handlers are held


// A host that loads the library itself: eighty handlers whose destroys wait
// for them at a gate (the pool's sixteen threads and the line's room), 24
// more that each destroy their own engine and are held, each fired from a
// host thread of its own and left running, and one more engine whose
// handler may end the process. One C handler serves them all, by the
// firing thread's engine. Never freed: the threads still run as the process
// ends.
struct LoadedHeldScene : LoadedExports {
  static constexpr size_t kBlocking = 16 + kLine;  // the pool's sixteen and the line
  static constexpr size_t kHeld = 24;
  std::vector<void*> engines;  // the blocking ones, the held ones, the ending one
  tovu_test::Gate gate;
  std::atomic<size_t> atTheGate{0};
  std::atomic<size_t> handingOff{0};
  std::atomic<size_t> heldReturned{0};
};
LoadedHeldScene* g_scene = nullptr;

// The firing thread's engine, for the one C handler that all share.
thread_local size_t t_engine = 0;

void inTheScene(EventParam*) {
  LoadedHeldScene& scene = *g_scene;
  const size_t i = t_engine;
  if (i == LoadedHeldScene::kBlocking + LoadedHeldScene::kHeld) std::exit(0);
  const bool blocking = i < LoadedHeldScene::kBlocking;
  if (!blocking) scene.handingOff.fetch_add(1);
  scene.destroyDebugApiEngine(scene.engines[i]);
  if (blocking) {
    scene.atTheGate.fetch_add(1);
    scene.gate.pass(3 * kConditionLimit);
  } else {
    scene.heldReturned.fetch_add(1);
  }
}

// A debug engine of the loaded library with the scene's handler
// registered; ends the process with 2 when a step fails.
void* sceneEngine(void* handler) {
  void* engine = g_scene->createDebugApiEngine();
  if (!engine) std::_Exit(2);
  g_scene->call(engine, kInitializeEngine, R"({"context":{}})");
  const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handler));
  if (g_scene->call(engine, kRegisterEngineHandler, json{{"event", address}}.dump()) != kZero) std::_Exit(2);
  return engine;
}

void fireInTheScene(size_t i) {
  t_engine = i;
  EventParam e = eventParam(kConnectionLost, "{}");
  g_scene->trigger(g_scene->engines[i], &e);
}

// Opens the gate: the line moves, and the held handlers go on.
void letTheLineMove() { g_scene->gate.open(); }

// Waits until every held handler has gone on (at the way out, every
// thread of the pool still waiting at the gate, where they stay as the
// process ends), handed its destroy off and returned.
void letTheHeldHandlersGoOn() {
  eventually([] { return g_scene->heldReturned.load() == LoadedHeldScene::kHeld; });
}

// Where the process is ended from.
enum class EndFrom { kAHostThread, kAHandler };

// In a process of its own: loads the library and holds handlers, then ends
// the process with exit(0), from the host's main thread or from another
// engine's handler. From a host thread, an exit hook of the host's that
// runs before the library's own ends lets the line move: the exit waits
// for every destroy that handlers began, those of the held handlers among
// them. From inside a handler nothing waits: the threads still running are
// let go (those at the gate stay there), and the held handlers go on as
// the process ends, after the library's own ends (the host's hook,
// registered before the library was loaded, runs after them and waits for
// the held handlers to return): the threads that the pool starts for their
// destroys then are let go too, none is left ended and unjoined.
// Ends with 0 once the exit ran through.
[[noreturn]] void exitWhileHandlersAreHeld(const std::string& path, EndFrom from) {
  Watchdog dog("the process's exit while handlers were held never ended", 3 * kConditionLimit);
  g_scene = new LoadedHeldScene();
  if (from == EndFrom::kAHandler) std::atexit(&letTheHeldHandlersGoOn);
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::_Exit(2);
  g_scene->lookUp(lib);
  if (from == EndFrom::kAHostThread) std::atexit(&letTheLineMove);
  CEventHandler c{&inTheScene};
  void* handler = g_scene->createEventHandler(&c);
  for (size_t i = 0; i < LoadedHeldScene::kBlocking + LoadedHeldScene::kHeld + 1; ++i) {
    g_scene->engines.push_back(sceneEngine(handler));
  }
  for (size_t i = 0; i < LoadedHeldScene::kBlocking + LoadedHeldScene::kHeld; ++i) {
    if (i == LoadedHeldScene::kBlocking &&
        !eventually([] { return g_scene->atTheGate.load() == LoadedHeldScene::kBlocking; })) {
      std::_Exit(2);
    }
    std::thread([i] { fireInTheScene(i); }).detach();
  }
  if (!eventually([] { return g_scene->handingOff.load() == LoadedHeldScene::kHeld; })) std::_Exit(2);
  if (from == EndFrom::kAHostThread) std::exit(0);
  fireInTheScene(LoadedHeldScene::kBlocking + LoadedHeldScene::kHeld);
  std::_Exit(2);
}

class ExitWhileHandlersAreHeld : public ::testing::TestWithParam<Row<EndFrom>> {};

TEST_P(ExitWhileHandlersAreHeld, EndsWell) {
  const std::string path = sharedLibrary();
  if (path.empty()) GTEST_SKIP() << "no shared library beside this program";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileHandlersAreHeld(path, GetParam().kind), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(ProcessEnd, ExitWhileHandlersAreHeld,
                         ::testing::Values(Row<EndFrom>{"FromAHostThread", EndFrom::kAHostThread},
                                           Row<EndFrom>{"FromAHandler", EndFrom::kAHandler}),
                         RowName());

// A circle of handlers on a loaded library: each destroys its own engine
// and waits until all have handed off.
struct LoadedCircle : LoadedExports {
  std::vector<void*> own;
  std::atomic<int> handedOff{0};
  std::atomic<int> heard{0};
  int size = 0;
  Signal* all = nullptr;
};
LoadedCircle g_circle;

void inTheCircle(EventParam*) {
  g_circle.destroyDebugApiEngine(g_circle.own[t_engine]);
  if (g_circle.handedOff.fetch_add(1) + 1 == g_circle.size) g_circle.all->raise();
  if (g_circle.all->await(3 * kConditionLimit)) g_circle.heard.fetch_add(1);
}

// In a process of its own: loads the library; 96 handlers, more than the
// line and the pool's threads hold, form a circle that only the pool
// standing still breaks, while two host threads wait for the destroys
// again and again. Once every handler has returned (every one having
// heard) and the host's last wait has returned, the host frees its handler
// and unloads the library. Ends with 0 once the library's threads have all
// gone, 2 when a step failed, 4 when a handler gave up, 3 when a thread is
// left or something hangs.
[[noreturn]] void unloadAfterACircle(const std::string& path) {
  Watchdog dog("the circle, the host's waits or the unload never ended", 6 * kConditionLimit);
  constexpr int kHandlers = 96;
  const int before = threadCount();
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::_Exit(2);
  g_circle.lookUp(lib);
  g_circle.size = kHandlers;
  g_circle.all = new Signal();
  CEventHandler c{&inTheCircle};
  void* handler = g_circle.createEventHandler(&c);
  const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handler));
  for (int i = 0; i < kHandlers; ++i) {
    void* engine = g_circle.createDebugApiEngine();
    if (!engine) std::_Exit(2);
    g_circle.call(engine, kInitializeEngine, R"({"context":{}})");
    if (g_circle.call(engine, kRegisterEngineHandler, json{{"event", address}}.dump()) != kZero) std::_Exit(2);
    g_circle.own.push_back(engine);
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> waits;
  for (int i = 0; i < 2; ++i) {
    waits.emplace_back([&done] {
      while (!done.load()) g_circle.awaitDestroys();
    });
  }
  std::vector<std::thread> firing;
  for (size_t i = 0; i < g_circle.own.size(); ++i) {
    firing.emplace_back([i] {
      t_engine = i;
      EventParam e = eventParam(kConnectionLost, "{}");
      if (g_circle.trigger(g_circle.own[i], &e) != TOVU_OK) std::_Exit(2);
    });
  }
  for (std::thread& t : firing) t.join();
  done = true;
  for (std::thread& t : waits) t.join();
  if (g_circle.heard.load() != kHandlers) std::_Exit(4);
  g_circle.awaitDestroys();
  g_circle.destroyEventHandler(handler);
  if (dlclose(lib) != 0) std::_Exit(2);
  // What the unloaded library left running shows here: it runs code that is
  // no longer mapped.
  std::_Exit(eventually([before] { return threadCount() <= before; }) ? 0 : Watchdog::kDeadlocked);
}

TEST(UnloadAfterACircleOfHeldHandlers, AfterTheHostsWaitForACircleOfHeldHandlers) {
  const std::string path = sharedLibrary();
  if (path.empty()) GTEST_SKIP() << "no shared library beside this program";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(unloadAfterACircle(path), ::testing::ExitedWithCode(0), "");
}

#endif

}  // namespace process_end
}  // namespace tovu_media_objects_test
