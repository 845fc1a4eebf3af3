// What the teardown tests share: a host's handler that counts its calls,
// calls and triggers by API name, and the time limits that turn a deadlock
// into a failure instead of a hang.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

#include "c_api_fixture.h"
#include "fake_rtc_engine.h"
#include "impl/api_engine_teardowns.h"
#include "sdk_engine_hold.h"
#include "tovu_test_support.h"
#include "tovu_event_handler.h"
#include "tovu_rtc_api_engine.h"

namespace tovu_media_objects_test {

using Clock = std::chrono::steady_clock;

constexpr const char kCreatePlayer[] = "RtcEngine_createMediaPlayer";
constexpr const char kDestroyPlayer[] = "RtcEngine_destroyMediaPlayer_328a49b";
constexpr const char kRegisterSource[] = "MediaPlayer_registerPlayerSourceObserver_15621d7";
constexpr const char kUnregisterSource[] = "MediaPlayer_unregisterPlayerSourceObserver_15621d7";
constexpr const char kCompleted[] = "MediaPlayerSourceObserver_onCompleted";
constexpr const char kCreateRecorder[] = "RtcEngine_createMediaRecorder_f779617";
constexpr const char kDestroyRecorder[] = "RtcEngine_destroyMediaRecorder_95cdef5";
constexpr const char kSetRecorderObserver[] = "MediaRecorder_setMediaRecorderObserver_e1f7340";
constexpr const char kUnsetRecorderObserver[] = "MediaRecorder_unsetMediaRecorderObserver";
constexpr const char kRecorderState[] = "MediaRecorderObserver_onRecorderStateChanged_c38849f";
constexpr const char kRecorderStateData[] = R"({"channelId":"c","uid":7,"state":1,"reason":2})";
constexpr const char kRegisterAudioFrame[] = "MediaEngine_registerAudioFrameObserver_d873a64";
constexpr const char kUnregisterAudioFrame[] = "MediaEngine_unregisterAudioFrameObserver";
constexpr const char kAudioFrame[] = "AudioFrameObserver_onRecordAudioFrame_4c8de15";
constexpr const char kRegisterTranscoderObserver[] = "H265Transcoder_registerTranscoderObserver_e1ee996";
constexpr const char kUnregisterTranscoderObserver[] = "H265Transcoder_unregisterTranscoderObserver_e1ee996";
constexpr const char kEnableTranscode[] = "H265TranscoderObserver_onEnableTranscode_6ba6646";
constexpr const char kInitializeCentre[] = "MusicContentCenter_initialize_df70304";
constexpr const char kRegisterCentreHandler[] = "MusicContentCenter_registerEventHandler_ae49451";
constexpr const char kChartsResult[] = "MusicContentCenterEventHandler_onMusicChartsResult_fb18135";
constexpr const char kRegisterEncoded[] = "RtcEngine_registerAudioEncodedFrameObserver_ed4a177";
constexpr const char kUnregisterEncoded[] = "RtcEngine_unregisterAudioEncodedFrameObserver";
constexpr const char kEncodedParams[] = R"({"config":{}})";
constexpr const char kEncodedFrame[] = "AudioEncodedFrameObserver_onRecordAudioEncodedFrame_d930ddc";
constexpr const char kOpenWithSource[] = "MediaPlayer_openWithMediaSource_3c11499";
constexpr const char kProviderSeek[] = "MediaPlayerCustomDataProvider_onSeek_624d569";

// The answer of a call that succeeded.
inline const json kZero{{"result", 0}};

// A host's handler: counts its calls, those after the host freed it among
// them, and runs `body` on each.
class HostHandler : public velmo::tovu::TovuEventHandler {
 public:
  void onEvent(EventParam* p) override {
    calls.fetch_add(1);
    if (freed.load()) lateCalls.fetch_add(1);
    if (body) body(p);
  }
  void* address() { return static_cast<velmo::tovu::TovuEventHandler*>(this); }

  std::function<void(EventParam*)> body;
  std::atomic<int> calls{0};
  std::atomic<bool> freed{false};
  std::atomic<int> lateCalls{0};
};

// An event described as a trigger takes it; `data` must outlive it.
inline EventParam eventParam(const char* event, const char* data) {
  EventParam p{};
  p.event = event;
  p.data = data;
  p.data_size = static_cast<uint32_t>(std::string(data).size());
  return p;
}

// Fires `event` through a debug API engine: it reaches that engine's bridges.
inline int fire(void* engine, const char* event, const char* data = "{}") {
  EventParam p = eventParam(event, data);
  return TriggerEventWithFakeApiEngine(engine, &p);
}

// Fires `event` on the fake SDK engine itself, as its own threads would: it
// reaches whatever the SDK holds last in that slot, plain engines' bridges
// among them.
inline int fireOnSdk(void* sdk, const char* event, const char* data = "{}") {
  EventParam p = eventParam(event, data);
  return TriggerEventWithFakeRtcEngine(sdk, &p);
}

using tovu_test::SdkEngineHold;
using tovu_test::sdkEngineOf;

inline int createPlayer(void* engine) {
  const Answer a = HostFixture::callOn(engine, kCreatePlayer, "{}");
  EXPECT_EQ(a.code, TOVU_OK);
  return a.result.is_object() ? a.result.value("result", -1) : -1;
}

inline std::string player(int id) { return "{\"playerId\":" + std::to_string(id) + "}"; }

// The parameters of kOpenWithSource: player `id` opens `url`.
inline std::string playerSource(int id, const char* url) {
  return "{\"playerId\":" + std::to_string(id) + ",\"source\":{\"url\":\"" + url + "\"}}";
}

inline std::string createRecorder(void* engine) {
  const Answer a = HostFixture::callOn(engine, kCreateRecorder, R"({"info":{"channelId":"c","uid":7}})");
  EXPECT_EQ(a.code, TOVU_OK);
  return a.result.is_object() && a.result["result"].is_string() ? a.result["result"].get<std::string>() : "";
}

inline std::string recorder(const std::string& handle) { return json{{"nativeHandle", handle}}.dump(); }

using tovu_test::runWithin;

// Tests that put the system's start of the destroys' threads back and leave
// no engine destroy under way.
class NoDestroyLeft : public ::testing::Test {
 protected:
  void TearDown() override {
    velmo::tovu::setApiEngineTeardownThreadStart(nullptr);
    runWithin(60, [] { AwaitTovuApiEngineDestroys(); });
  }
};

using tovu_test::Meeting;
using tovu_test::Signal;

constexpr const char kInitializeEngine[] = "RtcEngine_initialize_0320339";
constexpr const char kRegisterEngineHandler[] = "RtcEngine_registerEventHandler_5fc0465";
constexpr const char kConnectionLost[] = "RtcEngineEventHandler_onConnectionLost";
constexpr const char kUnregisterCentreHandler[] = "MusicContentCenter_unregisterEventHandler";

// A fake SDK engine that a test made, as the exports take an SDK engine (a
// host's own).
inline void* asSdk(velmo::rtc::FakeIRtcEngine* engine) { return static_cast<velmo::rtc::IRtcEngine*>(engine); }

// Registers `handler` on the SDK engine's audio encoded frame slot through
// `engine`; whether the registration answered 0.
inline bool registerEncoded(void* engine, HostHandler& handler) {
  return HostFixture::callOn(engine, kRegisterEncoded, kEncodedParams, handler.address()).result == kZero;
}

// Fires `event` on `sdk` from a thread of its own, over and over, as an
// SDK's thread delivers a stream of frames, until the object goes.
class FrameStream {
 public:
  FrameStream(void* sdk, const char* event)
      : thread_([this, sdk, event] {
          while (!stop_.load()) {
            fireOnSdk(sdk, event);
            std::this_thread::yield();
          }
        }) {}
  ~FrameStream() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether `sdk` is a live fake SDK engine: a name that no trigger serves
// answers -10086 on one, -7 on anything else.
inline bool isLiveFake(void* sdk) { return fireOnSdk(sdk, "NoSuchObserver_onNothing") == TOVU_ERR_NO_TRIGGER; }

// Initialises `engine` and registers `handler` as an event handler of it.
inline void registerEngineHandler(void* engine, HostHandler& handler) {
  ASSERT_EQ(HostFixture::callOn(engine, kInitializeEngine, R"({"context":{}})").code, TOVU_OK);
  ASSERT_EQ(HostFixture::callOn(engine, kRegisterEngineHandler, "{}", handler.address()).code, TOVU_OK);
}

// Engines to be destroyed from any thread, each once: the last added goes
// first.
class EngineStack {
 public:
  void add(void* engine) {
    std::lock_guard<std::mutex> lock(mutex_);
    engines_.push_back(engine);
  }
  // The next engine, null once none is left.
  void* take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (engines_.empty()) return nullptr;
    void* e = engines_.back();
    engines_.pop_back();
    return e;
  }
  size_t left() {
    std::lock_guard<std::mutex> lock(mutex_);
    return engines_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<void*> engines_;
};

// Fires a connection loss `times` over (fewer once `group` stops) at a debug
// engine of the calling thread's own, whose handler runs `body` on each; the
// engine is destroyed, with the handler's body gone, before it returns.
constexpr long kUntilStopped = std::numeric_limits<long>::max();
inline void handleOnOwnEngine(std::function<void(EventParam*)> body, long times,
                              const tovu_test::ThreadGroup& group) {
  void* own = CreateDebugApiEngine();
  HostHandler handler;
  handler.body = std::move(body);
  registerEngineHandler(own, handler);
  for (long n = 0; n < times && !group.stopping(); ++n) fire(own, kConnectionLost);
  handler.body = nullptr;
  DestroyDebugApiEngine(own);
}

// What a handler listens to: `listen` gets `engine` the object (or a
// wrapper of one that several engines share, whose bridge the object then
// holds), sets `handler` on it and answers the parameters that name the
// object in calls; `takeAway` takes the handler off or destroys the object.
// `event` (with `data`) is the object's event.
struct Listener {
  const char* name;
  std::string (*listen)(void* engine, HostHandler& handler);
  void (*takeAway)(void* engine, const std::string& target, HostHandler& handler);
  const char* event;
  const char* data;
};

inline void PrintTo(const Listener& listener, std::ostream* os) { *os << listener.name; }

// The engine creates the recorder of the tests' stream (the SDK hands every
// plain engine the same one) and sets `handler` on it.
inline std::string listenToTheRecorder(void* engine, HostHandler& handler) {
  const std::string target = recorder(createRecorder(engine));
  EXPECT_EQ(HostFixture::callOn(engine, kSetRecorderObserver, target, handler.address()).result, kZero);
  return target;
}

// The ways an engine's last handler leaves an object that plain engines
// share (the SDK engine's recorder of a stream, its music content centre)
// while the engine stays.
const Listener kLeavingPaths[] = {
    {"RecorderUnset", listenToTheRecorder,
     [](void* engine, const std::string& target, HostHandler& handler) {
       EXPECT_EQ(HostFixture::callOn(engine, kUnsetRecorderObserver, target, handler.address()).result, kZero);
     },
     kRecorderState, kRecorderStateData},
    {"RecorderCreatedAgain", listenToTheRecorder,
     [](void* engine, const std::string& target, HostHandler&) {
       // The SDK hands back the live recorder: the engine's handlers go.
       EXPECT_EQ(recorder(createRecorder(engine)), target);
     },
     kRecorderState, kRecorderStateData},
    {"CentreUnregister",
     [](void* engine, HostHandler& handler) {
       // The centre takes a bridge through initialize; the handler only
       // joins the bridge's list.
       EXPECT_EQ(HostFixture::callOn(engine, kInitializeCentre, R"({"configuration":{}})").result, kZero);
       EXPECT_EQ(HostFixture::callOn(engine, kRegisterCentreHandler, "{}", handler.address()).result, kZero);
       return std::string("{}");
     },
     [](void* engine, const std::string& target, HostHandler& handler) {
       EXPECT_EQ(HostFixture::callOn(engine, kUnregisterCentreHandler, target, handler.address()).result, kZero);
     },
     kChartsResult, "{}"},
};


// The shared slots of plain engines on one SDK engine, each with the way a
// handler leaves it.
const Listener kSharedSlots[] = {
    kLeavingPaths[0],  // the recorder's, by an unset
    kLeavingPaths[2],  // the music content centre's, by an unregister
    {"EngineAudioEncodedFrame",
     [](void* engine, HostHandler& handler) {
       EXPECT_TRUE(registerEncoded(engine, handler));
       return std::string("{}");
     },
     [](void* engine, const std::string& target, HostHandler& handler) {
       EXPECT_EQ(HostFixture::callOn(engine, kUnregisterEncoded, target, handler.address()).result, kZero);
     },
     kEncodedFrame, "{}"},
    {"MediaEngineAudioFrame",
     [](void* engine, HostHandler& handler) {
       EXPECT_EQ(HostFixture::callOn(engine, kRegisterAudioFrame, "{}", handler.address()).result, kZero);
       return std::string("{}");
     },
     [](void* engine, const std::string& target, HostHandler& handler) {
       EXPECT_EQ(HostFixture::callOn(engine, kUnregisterAudioFrame, target, handler.address()).result, kZero);
     },
     kAudioFrame, "{}"},
    {"Transcoder",
     [](void* engine, HostHandler& handler) {
       EXPECT_EQ(HostFixture::callOn(engine, kRegisterTranscoderObserver, "{}", handler.address()).result, kZero);
       return std::string("{}");
     },
     [](void* engine, const std::string& target, HostHandler& handler) {
       EXPECT_EQ(HostFixture::callOn(engine, kUnregisterTranscoderObserver, target, handler.address()).result,
                 kZero);
     },
     kEnableTranscode, "{}"},
};

// A host's SDK engine that says when an engine's handler has been taken
// back from it (the fake's removal first waits for the deliveries through
// that handler on other threads): the last step of that engine's destroy
// that a host sees.
class UnregisterSeenEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    const bool answer = velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
    unregistered.raise();
    return answer;
  }
  Signal unregistered;
};

// A start of handed-off destroys' threads that the system refuses: the
// next engine creation or destroy outside handlers runs those destroys.
inline bool refuseThread(void* (*)(void*), void*) { return false; }

// Who runs the rest of a destroy begun inside a handler.
enum class TeardownThreads { kSystems, kRefused };

#if defined(__linux__)
// The count of the process's threads.
inline int threadCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

// The count of the process's memory mappings (lines of /proc/self/maps).
inline long mappingCount() {
  std::ifstream maps("/proc/self/maps");
  if (!maps) return -1;
  long lines = 0;
  std::string line;
  while (std::getline(maps, line)) ++lines;
  return lines;
}

// The fields of the stat line of the process's thread `id` past its name:
// its state first, then ppid, pgrp, session, tty, tpgid, flags and so on;
// empty once it has gone.
inline std::string threadStatPastName(const std::string& id) {
  std::ifstream stat("/proc/self/task/" + id + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return "";
  return line.substr(line.rfind(')') + 1);
}

// The resident set, in kB.
inline long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Whether freed memory is kept from reuse for a while (the sanitizers'
// quarantines): the resident set then grows with what is freed.
constexpr bool kFreedMemoryLingers = tovu_test::kAddressSanitizer || tovu_test::kThreadSanitizer;

// The shared library beside this program, as a host loads it; empty when
// the build made none.
inline std::string sharedLibrary() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return "";
  std::string path(exe, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + "libvelmo_tovu.so";
  return access(path.c_str(), R_OK) == 0 ? path : "";
}

// The exports that a host which loads the library itself uses.
struct LoadedExports {
  void* (*createDebugApiEngine)(void);
  void (*destroyDebugApiEngine)(void*);
  int (*callTovuApi)(void*, ApiParam*);
  int (*trigger)(void*, EventParam*);
  void* (*createEventHandler)(CEventHandler*);
  void (*destroyEventHandler)(void*);
  void (*awaitDestroys)(void);

  // Looks them up in the loaded `lib`; ends the process with 2 (in a death
  // test's process) when one is missing.
  void lookUp(void* lib) {
    auto sym = [lib](const char* name) {
      void* f = dlsym(lib, name);
      if (!f) std::_Exit(2);
      return f;
    };
    createDebugApiEngine = reinterpret_cast<void* (*)(void)>(sym("CreateDebugApiEngine"));
    destroyDebugApiEngine = reinterpret_cast<void (*)(void*)>(sym("DestroyDebugApiEngine"));
    callTovuApi = reinterpret_cast<int (*)(void*, ApiParam*)>(sym("CallTovuApi"));
    trigger = reinterpret_cast<int (*)(void*, EventParam*)>(sym("TriggerEventWithFakeApiEngine"));
    createEventHandler = reinterpret_cast<void* (*)(CEventHandler*)>(sym("CreateTovuEventHandler"));
    destroyEventHandler = reinterpret_cast<void (*)(void*)>(sym("DestroyTovuEventHandler"));
    awaitDestroys = reinterpret_cast<void (*)(void)>(sym("AwaitTovuApiEngineDestroys"));
  }
  // A call through the loaded library: its answer, null when it failed.
  json call(void* engine, const char* api, const std::string& params) const {
    char result[TOVU_RESULT_BUFFER_SIZE] = {};
    ApiParam p{};
    p.api_name = api;
    p.params = params.c_str();
    p.params_size = static_cast<uint32_t>(params.size());
    p.result = result;
    if (callTovuApi(engine, &p) != TOVU_OK) return json();
    json answer;
    return velmo::tovu::jsonParse(result, std::strlen(result), answer) ? answer : json();
  }
};

// The first `n` cores this process may run on (fewer where it may use
// fewer, none when the system does not say).
inline std::vector<int> allowedCores(size_t n) {
  std::vector<int> cores;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cores;
  for (int core = 0; core < CPU_SETSIZE && cores.size() < n; ++core) {
    if (CPU_ISSET(core, &set)) cores.push_back(core);
  }
  return cores;
}

// The first core this process may run on, -1 when the system does not say.
inline int firstAllowedCore() {
  const std::vector<int> cores = allowedCores(1);
  return cores.empty() ? -1 : cores.front();
}

// Keeps the calling thread (and the threads it starts from now on) on `core`.
inline bool pinTo(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

// The highest counts of the process's threads and memory mappings, read on
// a thread of its own every millisecond or so until stop() (a mapping that
// stays is what a thread that ended unjoined leaves; it no longer counts as
// a thread).
class Peaks {
 public:
  Peaks() : sampler_([this] { sample(); }) {}
  ~Peaks() { stop(); }
  Peaks(const Peaks&) = delete;
  Peaks& operator=(const Peaks&) = delete;

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    if (sampler_.joinable()) sampler_.join();
  }
  int threads() const { return threads_.load(); }
  long mappings() const { return mappings_.load(); }
  // The resident set's peak in kB, since the start or the last restart (the
  // set now counts too: the sampler may not have looked yet).
  long resident() const { return std::max(resident_.load(), residentKb()); }
  // Answers resident(), and starts its peak again from now.
  long restartResident() {
    const long now = residentKb();
    return std::max(resident_.exchange(now), now);
  }

 private:
  void sample() {
    std::unique_lock<std::mutex> lock(mutex_);
    do {
      threads_.store(std::max(threads_.load(), threadCount()));
      mappings_.store(std::max(mappings_.load(), mappingCount()));
      tovu_test::raiseTo(resident_, residentKb());
    } while (!changed_.wait_for(lock, std::chrono::milliseconds(1), [this] { return stopped_; }));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  std::atomic<int> threads_{0};
  std::atomic<long> mappings_{0};
  std::atomic<long> resident_{0};
  std::thread sampler_;  // last: it reads the members above
};

// A core shared by two host threads: one that never stops working until
// stop(), and one that fire() starts to fire events one after another. What
// the events start (threads of the library's among it) shares the core
// with both, and gets only what the busy one leaves.
class BusyCore {
 public:
  explicit BusyCore(int core)
      : core_(core), busy_([this] {
          pinned_.fetch_add(pinTo(core_));
          while (!done_.load(std::memory_order_relaxed)) {
          }
        }) {}
  ~BusyCore() { stop(); }
  BusyCore(const BusyCore&) = delete;
  BusyCore& operator=(const BusyCore&) = delete;

  // Calls `event` `rounds` times from a thread of its own on the core.
  void fire(int rounds, const std::function<void()>& event) {
    std::thread firing([&] {
      pinned_.fetch_add(pinTo(core_));
      for (int i = 0; i < rounds; ++i) event();
    });
    firing.join();
  }
  void stop() {
    done_.store(true);
    if (busy_.joinable()) busy_.join();
  }
  // The threads that were kept on the core: 2 once fire() has run, when
  // the system let both be.
  int pinned() const { return pinned_.load(); }

 private:
  const int core_;
  std::atomic<bool> done_{false};
  std::atomic<int> pinned_{0};
  std::thread busy_;  // last: it reads the members above
};
#endif

// One row of a table: its name, and what the test does differently.
template <typename Kind>
struct Row {
  const char* name;
  Kind kind;
};

template <typename Kind>
void PrintTo(const Row<Kind>& row, std::ostream* os) {
  *os << row.name;
}

// Names a row's case after it.
struct RowName {
  template <typename Kind>
  std::string operator()(const ::testing::TestParamInfo<Row<Kind>>& info) const {
    return info.param.name;
  }
};

// The while a test gives a fault the chance to show, where nothing can tell
// that the fault will not come (a call that must wait for a handler is seen
// waiting only by its not returning). Each test that needs it spends it
// whole when there is no fault; a loaded machine can only make the fault
// miss its chance then, never make a right answer look wrong.
constexpr std::chrono::milliseconds kChanceToShow(75);

using tovu_test::eventually;
using tovu_test::kConditionLimit;

// Loops `step` until `budget` has passed, `rounds` times at least once.
inline void forAWhile(std::chrono::milliseconds budget, int rounds, const std::function<void()>& step) {
  const auto end = Clock::now() + budget;
  for (int i = 0; i < rounds && (i == 0 || Clock::now() < end); ++i) step();
}

// The line of handed-off engine destroys: past it, handlers that hand more
// off are held.
constexpr size_t kLine = velmo::tovu::kTeardownLine;

// The destroys' pool's threads at work, before any waits for a handler.
constexpr int kPoolAtWork = 16;

// The handlers held at the line, and the way outs that let them go, since
// the object was made.
class PausesSince {
 public:
  PausesSince() : before_(velmo::tovu::apiEngineTeardownPauses()) {}
  velmo::tovu::WorkPool::Pauses now() const {
    velmo::tovu::WorkPool::Pauses p = velmo::tovu::apiEngineTeardownPauses();
    p.held -= before_.held;
    p.stuck.times -= before_.stuck.times;
    p.stuck.feeders -= before_.stuck.feeders;
    p.longest.times -= before_.longest.times;
    p.longest.feeders -= before_.longest.feeders;
    return p;
  }

 private:
  const velmo::tovu::WorkPool::Pauses before_;
};

// How long the destroys' pool may stand still before held handlers go on,
// set for the object's life (the library's own put back after): a test that
// needs one way out makes the other impossible (kNever), and one that needs
// none makes both so.
constexpr std::chrono::milliseconds kNever = std::chrono::hours(24);
class PoolStillness {
 public:
  PoolStillness(std::chrono::milliseconds still, std::chrono::milliseconds stillMost) {
    velmo::tovu::setApiEngineTeardownStillness(still, stillMost);
  }
  ~PoolStillness() {
    velmo::tovu::setApiEngineTeardownStillness(velmo::tovu::kTeardownStill, velmo::tovu::kTeardownStillMost);
  }
  PoolStillness(const PoolStillness&) = delete;
  PoolStillness& operator=(const PoolStillness&) = delete;
};

// Whether the line held kLine destroys at some moment within `limit`.
inline bool lineFills(std::chrono::milliseconds limit) {
  size_t peak = 0;
  eventually(
      [&peak] {
        peak = std::max(peak, velmo::tovu::takeApiEngineTeardownLinePeak());
        return peak >= kLine;
      },
      limit);
  return peak >= kLine;
}

// The library's threads at work beside a host's, however many threads the
// host has: the destroys' pool's sixteen and the engines' queues' pool's,
// with room for an engine wrapper's worker and a thread started for a
// delivery here and there. Threads that the destroys' pool starts past its
// sixteen, while every one waits, are counted apart.
constexpr int kLibraryThreads = 44;

// Starts of the handed-off destroys' threads that a test steers: threads of
// the test's own (detached: each leaves the pool as it ends), counted while
// they live. While fewer than `few` live, a start is made as `first` says,
// from then on as `rest` says: run at once, refused, or held until open()
// (or until the gate's limit, so that a fault shows as a failure of what
// follows). A `core` of 0 or more keeps each on that core. The state is never
// freed: a thread may still pass the gate as a process ends.
struct SteeredTeardownStarts {
  enum class Start { kRun, kRefuse, kHold };

  // Puts these starts in place, the gate closed, once the threads it started
  // before have left (each leaves its count as its entry has returned).
  static void use(Start first, int few, Start rest, int core = -1,
                  std::chrono::milliseconds limit = 3 * kConditionLimit) {
    State& s = state();
    EXPECT_TRUE(eventually([&s] { return s.live.load() == 0; })) << s.live.load() << " earlier threads still live";
    s.gate.reset();
    s.first = first;
    s.few = few;
    s.rest = rest;
    s.core = core;
    s.limitMs = limit.count();
    s.started = 0;
    velmo::tovu::setApiEngineTeardownThreadStart(&start);
  }
  // Every start from now on runs its thread at once: those held go on.
  static void open() {
    State& s = state();
    s.first = Start::kRun;
    s.rest = Start::kRun;
    s.gate.open();
  }
  static int live() { return state().live.load(); }
  static int started() { return state().started.load(); }

 private:
  struct State {
    tovu_test::Gate gate;
    std::atomic<Start> first{Start::kRun};
    std::atomic<int> few{0};
    std::atomic<Start> rest{Start::kRun};
    std::atomic<int> core{-1};
    std::atomic<long long> limitMs{0};
    std::atomic<int> live{0};
    std::atomic<int> started{0};
  };
  static State& state() {
    static State* s = new State();
    return *s;
  }
  static bool start(void* (*entry)(void*), void* arg) {
    State& s = state();
    const Start how = s.live.load() < s.few.load() ? s.first.load() : s.rest.load();
    if (how == Start::kRefuse) return false;
    s.live.fetch_add(1);
    s.started.fetch_add(1);
    const int core = s.core.load();
    const std::chrono::milliseconds limit(s.limitMs.load());
    std::thread([entry, arg, how, core, limit] {
#if defined(__linux__)
      if (core >= 0) pinTo(core);
#else
      (void)core;
#endif
      if (how == Start::kHold) state().gate.pass(limit);
      entry(arg);
      state().live.fetch_sub(1);
    }).detach();
    return true;
  }
};

// In a process of its own (a death test's): ends the process with
// kDeadlocked, saying `what` on the error stream, unless finish() comes
// within `limit`, so that a deadlock fails the case instead of the
// program. A limit, not a wait for the outcome: only a hang reaches it.
class Watchdog {
 public:
  static constexpr int kDeadlocked = 3;

  explicit Watchdog(const char* what, std::chrono::milliseconds limit = kConditionLimit)
      : thread_([this, what, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!changed_.wait_for(lock, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "deadlock: %s\n", what);
            std::fflush(stderr);
            std::_Exit(kDeadlocked);
          }
        }) {}
  ~Watchdog() { finish(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  std::thread thread_;  // last: it reads the members above
};

// A host's SDK engine that runs what the test armed (once) as the library
// takes an engine's handler back from it or destroys one of its players,
// on the thread the library makes that call on.
class ArmedSdkEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    run(onUnregister);
    return velmo::rtc::FakeIRtcEngine::unregisterEventHandler(handler);
  }
  int destroyMediaPlayer(velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player) override {
    run(onPlayerDestroy);
    return velmo::rtc::FakeIRtcEngine::destroyMediaPlayer(std::move(player));
  }
  void arm(std::function<void()>& slot, std::function<void()> call) {
    std::lock_guard<std::mutex> lock(mutex_);
    slot = std::move(call);
  }

  std::function<void()> onUnregister;
  std::function<void()> onPlayerDestroy;

 private:
  void run(std::function<void()>& slot) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call.swap(slot);
    }
    if (call) call();
  }
  std::mutex mutex_;
};

// A start of handed-off destroys' threads that the test holds: each thread
// is the test's own and runs what it was started for only once `gate`
// opens, so that a destroy's rest runs when the test says; the starts are
// counted.
struct HeldTeardownThreads {
  static inline tovu_test::Gate gate;
  static inline std::mutex mutex;
  static inline std::vector<std::thread> threads;

  static bool start(void* (*entry)(void*), void* arg) {
    std::lock_guard<std::mutex> lock(mutex);
    threads.emplace_back([entry, arg] {
      gate.pass(kConditionLimit);
      entry(arg);
    });
    return true;
  }
  static size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.size();
  }
  static void joinAll() {
    std::vector<std::thread> started;
    {
      std::lock_guard<std::mutex> lock(mutex);
      started.swap(threads);
    }
    for (std::thread& t : started) t.join();
  }
};

// What a host's call made while a handler runs on another thread owes that
// handler.
enum class HostCall {
  // It returns only once the handler has ended. The handler works on for
  // kChanceToShow, the chance for a call that does not wait to return
  // meanwhile; a call that waits lets it end first.
  kWaitsForTheHandler,
  // It waits for no handler: the handler works on until the call has
  // returned, and gives up only after kConditionLimit.
  kWaitsForNoHandler,
};

// A handler that, in its first event, runs `inside` and then goes on
// working (see HostCall for how long); meanwhile the host's thread makes
// `hostCall`. Answers what that call answered, and whether the handler had
// ended by the time it returned.
struct Lingered {
  Answer answer;
  bool handlerEndedFirst;
};

inline Lingered hostCallWhileAHandlerLingers(HostCall owes, HostHandler& handler, const std::function<void()>& inside,
                                             const std::function<void()>& fireEvent,
                                             const std::function<Answer()>& hostCall) {
  std::mutex mutex;
  std::condition_variable cv;
  bool running = false;
  bool hostReturned = false;
  bool handlerEnded = false;
  const std::chrono::milliseconds linger =
      owes == HostCall::kWaitsForTheHandler ? kChanceToShow : std::chrono::milliseconds(kConditionLimit);
  handler.body = [&](EventParam*) {
    if (handler.calls.load() != 1) return;
    inside();
    std::unique_lock<std::mutex> lock(mutex);
    running = true;
    cv.notify_all();
    cv.wait_for(lock, linger, [&] { return hostReturned; });
    handlerEnded = true;
  };
  std::thread sdk(fireEvent);
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return running; });
  }
  Lingered out{hostCall(), false};
  {
    std::lock_guard<std::mutex> lock(mutex);
    hostReturned = true;
    out.handlerEndedFirst = handlerEnded;
    cv.notify_all();
  }
  sdk.join();
  handler.body = nullptr;
  return out;
}

// Engines Q and P on one SDK engine, both registered on its audio encoded
// frame slot (P last: P's registration holds the slot), and a mover engine
// on another SDK engine, one of whose handlers moves a session over: it lets
// other engines go, destroys P, and waits for Q's handler to hear the frames
// that the shared SDK engine streams meanwhile, as a handler waits for the
// other side to pick the session up. The engines go with the object.
class SlotHandOver {
 public:
  SlotHandOver() = default;
  SlotHandOver(const SlotHandOver&) = delete;
  SlotHandOver& operator=(const SlotHandOver&) = delete;
  ~SlotHandOver() {
    if (!moved_) DestroyTovuApiEngine(p_);
    DestroyTovuApiEngine(q_);
    DestroyTovuApiEngine(mover_);
    delete elsewhere_;
    delete shared_;
  }

  // Whether the engines were made and both registered on the slot.
  bool setUp() {
    q_ = CreateTovuApiEngine(asSdk(shared_));
    p_ = CreateTovuApiEngine(asSdk(shared_));
    mover_ = CreateTovuApiEngine(asSdk(elsewhere_));
    return q_ && p_ && mover_ && registerEncoded(q_, ofQ_) && registerEncoded(p_, ofP_);
  }

  // The mover's handler runs `first`, then destroys P and waits for Q to
  // hear; whether Q heard while the handler waited.
  bool heardWhileTheHandlerWaits(const std::function<void()>& first) {
    bool heard = false;
    moving_.body = [&](EventParam*) {
      first();
      DestroyTovuApiEngine(p_);
      moved_ = true;
      heard = eventually([this] { return ofQ_.calls.load() != 0; });
    };
    registerEngineHandler(mover_, moving_);
    {
      const FrameStream frames(asSdk(shared_), kEncodedFrame);
      EXPECT_EQ(fireOnSdk(asSdk(elsewhere_), kConnectionLost), TOVU_OK);
    }
    moving_.body = nullptr;
    return heard;
  }

 private:
  velmo::rtc::FakeIRtcEngine* const shared_ = new velmo::rtc::FakeIRtcEngine();
  velmo::rtc::FakeIRtcEngine* const elsewhere_ = new velmo::rtc::FakeIRtcEngine();
  void* q_ = nullptr;
  void* p_ = nullptr;
  void* mover_ = nullptr;
  bool moved_ = false;
  HostHandler ofQ_;
  HostHandler ofP_;
  HostHandler moving_;
};

// Runs what handlers left to the thread of plain engine `engine` (one made
// by CreateTovuApiEngine) and returns once it has run: a test that reads
// the effect of such deferred work waits for this, not for the thread.
// Outside handlers only.
inline void drainDeferredSdkCalls(void* engine) {
  static_cast<velmo::tovu::TovuRtcApiEngineImpl*>(static_cast<velmo::tovu::TovuApiEngine*>(engine))
      ->drainDeferredSdkCalls();
}

}  // namespace tovu_media_objects_test
