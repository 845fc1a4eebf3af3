// The recorder manager and wrapper over SDK doubles: what reaches the SDK,
// and the faults the wrapper guards against (a refused destroy, recorder
// events raised inside recorder calls, a recorder that outlives its wrapper).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "impl/IMediaRecorder_Manager.h"
#include "tovu_async.h"
#include "sdk_doubles.h"
#include "test_deferred_calls.h"
#include "tovu_test_support.h"

namespace tovu_media_objects_test {
namespace {

using tovu_test::runWithin;
using tovu_test::testLater;

using velmo::tovu::rtc::DeferredSdkCalls;
using velmo::tovu::rtc::IMediaRecorderManager;

constexpr const char kCreate[] = "RtcEngine_createMediaRecorder_f779617";
constexpr const char kDestroy[] = "RtcEngine_destroyMediaRecorder_95cdef5";
constexpr const char kStart[] = "MediaRecorder_startRecording_94480b3";
constexpr const char kStop[] = "MediaRecorder_stopRecording";
constexpr const char kSet[] = "MediaRecorder_setMediaRecorderObserver_e1f7340";

class RecorderManager : public ::testing::Test {
 protected:
  void SetUp() override { engine_.recorder = &recorder_; }

  std::string create(IMediaRecorderManager& manager) {
    const WrapperAnswer a = callApi(manager, kCreate, json{{"info", json::object()}});
    EXPECT_EQ(a.code, 0);
    return a.result.value("result", std::string());
  }

  TestRecorder recorder_;
  TestEngine engine_;
  // What handlers leave to the SDK runs here; a test drains it to see it done.
  std::shared_ptr<DeferredSdkCalls> later_{std::make_shared<DeferredSdkCalls>()};
};

TEST_F(RecorderManager, HandleIsTheRecordersAddressInDecimal) {
  IMediaRecorderManager manager(&engine_, testLater());
  const std::string handle = create(manager);
  EXPECT_EQ(handle, std::to_string(reinterpret_cast<uintptr_t>(static_cast<velmo::rtc::IMediaRecorder*>(&recorder_))));
}

TEST_F(RecorderManager, StartPassesTheConfigurationsStartValues) {
  IMediaRecorderManager manager(&engine_, testLater());
  const std::string handle = create(manager);
  // The path the SDK got points into the parameters: they stay alive here.
  const json params = {{"nativeHandle", handle}, {"config", {{"storagePath", "/r"}}}};
  const WrapperAnswer a = callApi(manager, kStart, params);
  EXPECT_EQ(a.code, 0);
  EXPECT_STREQ(recorder_.config.storagePath, "/r");
  EXPECT_EQ(recorder_.config.containerFormat, 1);
  EXPECT_EQ(recorder_.config.streamType, 3);
  EXPECT_EQ(recorder_.config.maxDurationMs, 120000);
  EXPECT_EQ(recorder_.config.width, 1280);
  EXPECT_EQ(recorder_.config.height, 720);
  EXPECT_EQ(recorder_.config.fps, 30);
  EXPECT_EQ(recorder_.config.sample_rate, 48000);
  EXPECT_EQ(recorder_.config.channel_num, 1);
}

TEST_F(RecorderManager, NoRecorderAndNoEngine) {
  engine_.recorder = nullptr;
  IMediaRecorderManager manager(&engine_, testLater());
  WrapperAnswer a = callApi(manager, kCreate, json{{"info", json::object()}});
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, (json{{"result", "0"}}));
  a = callApi(manager, kStop, json{{"nativeHandle", "0"}});
  EXPECT_EQ(a.result, (json{{"result", -2}}));

  IMediaRecorderManager orphan(nullptr, testLater());
  a = callApi(orphan, kCreate, json{{"info", json::object()}});
  EXPECT_EQ(a.code, TOVU_ERR_NOT_AVAILABLE);
  EXPECT_TRUE(a.result.is_null());
}

TEST_F(RecorderManager, ObserverIsSetOnceAndRetriedAfterARefusal) {
  IMediaRecorderManager manager(&engine_, testLater());
  const std::string handle = create(manager);
  Handler a, b;
  recorder_.log.codes["setMediaRecorderObserver"] = -3;
  WrapperAnswer r = callApi(manager, kSet, json{{"nativeHandle", handle}, {"event", a.address()}});
  EXPECT_EQ(r.result, (json{{"result", -3}}));
  recorder_.log.codes.clear();
  r = callApi(manager, kSet, json{{"nativeHandle", handle}, {"event", b.address()}});
  EXPECT_EQ(r.result, (json{{"result", 0}}));
  r = callApi(manager, kSet, json{{"nativeHandle", handle}, {"event", b.address()}});
  EXPECT_EQ(recorder_.log.count("setMediaRecorderObserver"), 2u);
  ASSERT_NE(recorder_.observer, nullptr);
  recorder_.observer->onRecorderStateChanged("c", 1, 2, 3);
  EXPECT_EQ(a.events.size(), 1u) << "the refused set kept its handler";
  EXPECT_EQ(b.events.size(), 1u);
}

// A destroy the SDK refuses: the caller gets the code, the handle is gone,
// and the recorder is handed to the SDK for destruction exactly once.
TEST_F(RecorderManager, RefusedDestroyIsNotRepeated) {
  {
    IMediaRecorderManager manager(&engine_, testLater());
    const std::string handle = create(manager);
    engine_.log.codes["destroyMediaRecorder"] = -5;
    WrapperAnswer a = callApi(manager, kDestroy, json{{"nativeHandle", handle}});
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.result, (json{{"result", -5}}));
    a = callApi(manager, kStop, json{{"nativeHandle", handle}});
    EXPECT_EQ(a.result, (json{{"result", -2}}));
  }
  EXPECT_EQ(engine_.log.count("destroyMediaRecorder"), 1u);
  EXPECT_EQ(recorder_.refs, 0) << "every reference given back";
}

// Whatever ends a wrapper, its bridge leaves the recorder before the recorder
// is handed to the SDK engine, and only once per wrapper. A second create of
// the same recorder replaces its wrapper, which lets go of the recorder
// without destroying it: the handle names it again.
TEST_F(RecorderManager, BridgeLeavesTheRecorderBeforeItIsDestroyed) {
  struct Case {
    const char* label;
    std::function<void(IMediaRecorderManager&, const std::string&)> end;
  };
  const Case cases[] = {
      {"destroy", [](IMediaRecorderManager& m, const std::string& h) {
         callApi(m, kDestroy, json{{"nativeHandle", h}});
       }},
      {"manager goes", [](IMediaRecorderManager&, const std::string&) {}},
      {"second create", [this](IMediaRecorderManager& m, const std::string&) { create(m); }},
  };
  for (const Case& c : cases) {
    TestRecorder recorder;
    engine_.recorder = &recorder;
    engine_.log.ops.clear();
    {
      IMediaRecorderManager manager(&engine_, testLater());
      const std::string handle = create(manager);
      Handler h;
      callApi(manager, kSet, json{{"nativeHandle", handle}, {"event", h.address()}});
      c.end(manager, handle);
      if (std::string(c.label) == "second create") {
        // The same recorder: its wrapper stays, and so does its bridge.
        EXPECT_NE(recorder.observer, nullptr) << c.label;
        EXPECT_EQ(engine_.log.count("destroyMediaRecorder"), 0u) << c.label;
      }
    }
    EXPECT_EQ(recorder.observer, nullptr) << c.label;
    EXPECT_EQ(recorder.log.count("setMediaRecorderObserver(null)"), 1u) << c.label;
    EXPECT_EQ(engine_.log.count("destroyMediaRecorder"), 1u) << c.label;
    EXPECT_EQ(recorder.refs, 0) << c.label;
  }
}

// An SDK that raises a recorder event inside a recorder call: the handler
// calls the recorder again, even destroys it, without waiting on the manager.
// The destroy takes effect at once; the SDK's side of it follows outside the
// handler.
TEST_F(RecorderManager, HandlerCallsInFromAnEventRaisedDuringACall) {
  IMediaRecorderManager manager(&engine_, *later_);
  const std::string handle = create(manager);
  Handler handler;
  WrapperAnswer nested{-100, json()};
  WrapperAnswer destroyed{-100, json()};
  handler.action = [&] {
    nested = callApi(manager, kStop, json{{"nativeHandle", handle}});
    destroyed = callApi(manager, kDestroy, json{{"nativeHandle", handle}});
  };
  ASSERT_EQ(callApi(manager, kSet, json{{"nativeHandle", handle}, {"event", handler.address()}}).code, 0);
  recorder_.log.during["startRecording"] = [&] { recorder_.observer->onRecorderStateChanged("c", 1, 1, 0); };
  const WrapperAnswer a = callApi(manager, kStart, json{{"nativeHandle", handle}, {"config", json::object()}});
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, (json{{"result", 0}}));
  EXPECT_EQ(nested.code, 0);
  EXPECT_EQ(nested.result, (json{{"result", 0}}));
  EXPECT_EQ(destroyed.result, (json{{"result", 0}}));
  EXPECT_EQ(handler.events.size(), 1u);
  EXPECT_EQ(recorder_.log.count("stopRecording"), 1u);
  EXPECT_EQ(callApi(manager, kStop, json{{"nativeHandle", handle}}).result, (json{{"result", -2}}));
  later_->drain();
  EXPECT_EQ(engine_.log.count("destroyMediaRecorder"), 1u);
}

// The same, with a handler on another thread calling the recorder while the
// SDK takes the bridge off (as an SDK would while it waits for that thread's
// callback to end): nothing holds a lock that the other call needs. The
// other call runs to its end inside the SDK's unset, and finds the handle
// gone already.
TEST_F(RecorderManager, NoLockIsHeldWhileTheSdkDetachesInsideARecorderCall) {
  IMediaRecorderManager manager(&engine_, *later_);
  const std::string handle = create(manager);
  Handler handler;
  handler.action = [&] { callApi(manager, kDestroy, json{{"nativeHandle", handle}}); };
  ASSERT_EQ(callApi(manager, kSet, json{{"nativeHandle", handle}, {"event", handler.address()}}).code, 0);
  WrapperAnswer other{-100, json()};
  recorder_.log.during["setMediaRecorderObserver(null)"] = [&] {
    std::thread caller([&] { other = callApi(manager, kStop, json{{"nativeHandle", handle}}); });
    caller.join();
  };
  recorder_.log.during["startRecording"] = [&] { recorder_.observer->onRecorderStateChanged("c", 1, 1, 0); };
  EXPECT_EQ(callApi(manager, kStart, json{{"nativeHandle", handle}, {"config", json::object()}}).code, 0);
  later_->drain();
  EXPECT_EQ(other.code, 0);
  EXPECT_EQ(other.result, (json{{"result", -2}}));
  EXPECT_EQ(recorder_.log.count("setMediaRecorderObserver(null)"), 1u);
  EXPECT_EQ(engine_.log.count("destroyMediaRecorder"), 1u);
}

// A destroy that runs while the SDK is still setting the bridge (here from
// inside the set, on the same thread, in the slot's turn) cannot detach a
// bridge that is not yet attached: the set takes it off again once the
// SDK's call has returned, so the recorder, which outlives the wrapper,
// keeps no freed bridge. The destroy answers 0 at once; its SDK side, which
// takes the slot's turn, follows on the deferred queue.
TEST_F(RecorderManager, ADestroyDuringTheSetLeavesNoBridgeOnTheRecorder) {
  {
    IMediaRecorderManager manager(&engine_, testLater());
    const std::string handle = create(manager);
    Handler handler;
    WrapperAnswer destroyed{-100, json()};
    recorder_.log.during["setMediaRecorderObserver"] = [&] {
      destroyed = callApi(manager, kDestroy, json{{"nativeHandle", handle}});
    };
    EXPECT_EQ(callApi(manager, kSet, json{{"nativeHandle", handle}, {"event", handler.address()}}).code, 0);
    EXPECT_EQ(destroyed.result, (json{{"result", 0}}));
    testLater().drain();
    EXPECT_EQ(recorder_.observer, nullptr);
  }
  EXPECT_EQ(recorder_.observer, nullptr);
  EXPECT_EQ(recorder_.refs, 0);
}

// A destroy on another thread while the SDK is still setting the bridge: the
// handler is off once the destroy has returned (the host then frees it), and
// the set, once the SDK answers, leaves the bridge detached, so an event
// fired then reaches nobody.
TEST_F(RecorderManager, ADestroyRacingTheSetReturnsWithTheHandlerOff) {
  IMediaRecorderManager manager(&engine_, testLater());
  const std::string handle = create(manager);
  Handler handler;
  std::mutex mutex;
  std::condition_variable cv;
  bool destroyReturned = false;
  bool freed = false;
  int lateCalls = 0;
  handler.action = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    if (freed) ++lateCalls;
  };
  std::thread destroyer;
  recorder_.log.during["setMediaRecorderObserver"] = [&] {
    destroyer = std::thread([&] {
      callApi(manager, kDestroy, json{{"nativeHandle", handle}});
      std::lock_guard<std::mutex> lock(mutex);
      destroyReturned = true;
      freed = true;
      cv.notify_all();
    });
    // The SDK's set takes a while (a chance for the destroy to return first,
    // which it must not do while the set can still attach the bridge).
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return destroyReturned; });
  };
  recorder_.log.during["setMediaRecorderObserver(null)"] = [&] {
    if (recorder_.observer) recorder_.observer->onRecorderStateChanged("c", 1, 1, 0);
  };
  callApi(manager, kSet, json{{"nativeHandle", handle}, {"event", handler.address()}});
  destroyer.join();
  if (recorder_.observer) recorder_.observer->onRecorderStateChanged("c", 1, 1, 0);
  EXPECT_EQ(lateCalls, 0) << "the handler was called after the destroy had returned";
  EXPECT_EQ(recorder_.observer, nullptr);
  EXPECT_EQ(engine_.log.count("destroyMediaRecorder"), 1u);
}

// A create of the live recorder while a call runs in its wrapper (here from
// inside that call): before the create returns the handler set before is
// off; the bridge stays and serves the handler set after, and the recorder
// is not destroyed.
TEST_F(RecorderManager, CreatedAgainWhileACallRunsInIt) {
  IMediaRecorderManager manager(&engine_, testLater());
  const std::string handle = create(manager);
  Handler first;
  Handler second;
  ASSERT_EQ(callApi(manager, kSet, json{{"nativeHandle", handle}, {"event", first.address()}}).code, 0);
  bool once = true;
  recorder_.log.during["stopRecording"] = [&] {
    if (!once) return;
    once = false;
    EXPECT_EQ(create(manager), handle);
    if (recorder_.observer) recorder_.observer->onRecorderStateChanged("c", 1, 1, 0);
    EXPECT_TRUE(first.events.empty()) << "the handler set before the create heard an event after it";
    callApi(manager, kSet, json{{"nativeHandle", handle}, {"event", second.address()}});
  };
  EXPECT_EQ(callApi(manager, kStop, json{{"nativeHandle", handle}}).code, 0);
  ASSERT_NE(recorder_.observer, nullptr) << "the bridge was detached";
  recorder_.observer->onRecorderStateChanged("c", 1, 1, 0);
  EXPECT_EQ(second.events.size(), 1u);
  EXPECT_TRUE(first.events.empty());
  EXPECT_EQ(engine_.log.count("destroyMediaRecorder"), 0u);
}

// A worker whose thread never starts, as when the system refuses one: what
// handlers leave to the SDK waits for a caller that runs it.
class NoThreadWorker : public velmo::tovu::AsyncWorker {
 protected:
  bool startThread(pthread_t*, void* (*)(void*), void*) override { return false; }
};

// A recorder's error handler restarts it from inside its event: it destroys
// the recorder and creates it again for the same stream (the SDK hands back
// the live recorder), and perhaps destroys that one too. The SDK's side runs
// once the handler has returned; whatever the order, the SDK ends a
// recorder once, and only when no wrapper names it any more.
TEST_F(RecorderManager, RestartedFromInsideItsOwnHandler) {
  struct Case {
    const char* name;
    bool destroyAgain;
    int destroys;
  };
  for (const Case& c : {Case{"destroy, create", false, 0}, Case{"destroy, create, destroy", true, 1}}) {
    TestRecorder recorder;
    engine_.recorder = &recorder;
    DeferredSdkCalls later(std::unique_ptr<velmo::tovu::AsyncWorker>(new NoThreadWorker()));
    auto manager = std::make_shared<IMediaRecorderManager>(&engine_, later);
    const std::string handle = create(*manager);
    Handler restarting;
    restarting.action = [&] {
      EXPECT_EQ(callApi(*manager, kDestroy, json{{"nativeHandle", handle}}).result, (json{{"result", 0}})) << c.name;
      EXPECT_EQ(create(*manager), handle) << c.name;
      if (c.destroyAgain) callApi(*manager, kDestroy, json{{"nativeHandle", handle}});
    };
    ASSERT_EQ(callApi(*manager, kSet, json{{"nativeHandle", handle}, {"event", restarting.address()}}).code, 0);
    ASSERT_NE(recorder.observer, nullptr);
    recorder.observer->onRecorderStateChanged("c", 1, 1, 0);
    later.drain();
    EXPECT_EQ(recorder.destroyed.load(), c.destroys) << c.name;
    if (!c.destroyAgain) {
      // The handle names the live recorder, whose bridge takes new handlers.
      Handler next;
      EXPECT_EQ(callApi(*manager, kSet, json{{"nativeHandle", handle}, {"event", next.address()}}).result,
                (json{{"result", 0}}));
      ASSERT_NE(recorder.observer, nullptr) << c.name;
      recorder.observer->onRecorderStateChanged("c", 1, 1, 0);
      EXPECT_EQ(next.events.size(), 1u) << c.name;
      EXPECT_EQ(restarting.events.size(), 1u) << c.name << ": its handlers went with the create";
    }
    manager.reset();
    EXPECT_EQ(recorder.destroyed.load(), 1) << c.name;
    EXPECT_EQ(recorder.refs, 0) << c.name;
  }
}

// With no thread for the deferred SDK calls, a host that must wait for a
// destroy a handler began runs it itself: the second destroy returns, and
// the SDK did destroy the recorder. A create waits for nothing: it takes the
// recorder back, and the destroy is never made.
TEST_F(RecorderManager, NoThreadForDeferredCallsTheHostRunsThem) {
  for (const bool secondDestroy : {true, false}) {
    TestRecorder recorder;
    engine_.recorder = &recorder;
    DeferredSdkCalls later(std::unique_ptr<velmo::tovu::AsyncWorker>(new NoThreadWorker()));
    auto manager = std::make_shared<IMediaRecorderManager>(&engine_, later);
    const std::string handle = create(*manager);
    Handler destroying;
    destroying.action = [&] { callApi(*manager, kDestroy, json{{"nativeHandle", handle}}); };
    ASSERT_EQ(callApi(*manager, kSet, json{{"nativeHandle", handle}, {"event", destroying.address()}}).code, 0);
    recorder.observer->onRecorderStateChanged("c", 1, 1, 0);
    EXPECT_EQ(recorder.destroyed.load(), 0) << "left to the deferred queue";
    if (secondDestroy) {
      EXPECT_EQ(callApi(*manager, kDestroy, json{{"nativeHandle", handle}}).result, (json{{"result", -2}}));
    } else {
      EXPECT_EQ(create(*manager), handle);
    }
    EXPECT_EQ(recorder.destroyed.load(), secondDestroy ? 1 : 0) << secondDestroy;
    manager.reset();
  }
}

// What the SDK's create answers a create that another API engine makes
// while this engine destroys its recorder.
struct HeldCreate {
  const char* name;
  bool sameRecorder;  // the recorder being destroyed, else another one
};

void PrintTo(const HeldCreate& c, std::ostream* os) { *os << c.name; }

class RecorderDestroyBesideAHeldCreate : public RecorderManager, public ::testing::WithParamInterface<HeldCreate> {};

// Another API engine's create is held inside the SDK's create call. This
// engine's destroy of its recorder does not wait for it. A create that the
// SDK then answers with the recorder just destroyed (its answer may predate
// the destroy) does not take it as it stands: it asks the SDK again, and
// gets what the SDK makes after the destroy.
TEST_P(RecorderDestroyBesideAHeldCreate, TheDestroyDoesNotWaitForTheCreate) {
  const HeldCreate& c = GetParam();
  runWithin(60, [&] {
    TestRecorder otherRecorder;
    TestEngine otherEngine;
    otherEngine.recorder = &otherRecorder;
    TestEngine& creatingEngine = c.sameRecorder ? engine_ : otherEngine;
    auto destroying = std::make_shared<IMediaRecorderManager>(&engine_, testLater());
    auto creating = std::make_shared<IMediaRecorderManager>(&creatingEngine, testLater());
    const std::string handle = create(*destroying);

    std::mutex mutex;
    std::condition_variable cv;
    bool held = false;
    bool released = false;
    bool destroyReturned = false;
    creatingEngine.log.during["createMediaRecorder"] = [&] {
      std::unique_lock<std::mutex> lock(mutex);
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    };
    std::string created;
    std::thread creator([&] { created = create(*creating); });
    {
      std::unique_lock<std::mutex> lock(mutex);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
    }
    WrapperAnswer destroyed{-100, json()};
    std::thread destroyer([&] {
      destroyed = callApi(*destroying, kDestroy, json{{"nativeHandle", handle}});
      std::lock_guard<std::mutex> lock(mutex);
      destroyReturned = true;
      cv.notify_all();
    });
    bool returnedWhileHeld = false;
    {
      std::unique_lock<std::mutex> lock(mutex);
      returnedWhileHeld = cv.wait_for(lock, std::chrono::seconds(10), [&] { return destroyReturned; });
      released = true;
      cv.notify_all();
    }
    destroyer.join();
    creator.join();
    EXPECT_TRUE(returnedWhileHeld) << "the destroy waited for another engine's create held inside the SDK";
    EXPECT_EQ(destroyed.result, (json{{"result", 0}}));
    EXPECT_EQ(recorder_.destroyed.load(), 1);
    velmo::rtc::IMediaRecorder* answered = c.sameRecorder ? &recorder_ : &otherRecorder;
    EXPECT_EQ(created, std::to_string(reinterpret_cast<uintptr_t>(answered)));
    EXPECT_EQ(creatingEngine.log.count("createMediaRecorder"), c.sameRecorder ? 3u : 1u)
        << "a create answered before the destroy took the destroyed recorder";
    creating.reset();
    destroying.reset();
    EXPECT_EQ(recorder_.refs, 0);
    EXPECT_EQ(otherRecorder.refs, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Answers, RecorderDestroyBesideAHeldCreate,
                         ::testing::Values(HeldCreate{"AnotherRecorder", false}, HeldCreate{"TheSameRecorder", true}),
                         [](const ::testing::TestParamInfo<HeldCreate>& info) { return info.param.name; });

// Only the exact text of a handle names a recorder: one that merely starts
// with it, or has the same value spelt otherwise, reaches nothing.
struct HandleCase {
  const char* name;
  std::string prefix;
  std::string suffix;
  bool served;
};

class RecorderHandleText : public RecorderManager, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(RecorderHandleText, ForwardedCallAndDestroy) {
  const HandleCase& c = GetParam();
  IMediaRecorderManager manager(&engine_, testLater());
  const std::string handle = create(manager);
  const json named = {{"nativeHandle", c.prefix + handle + c.suffix}};
  const json refused = {{"result", -2}};

  WrapperAnswer a = callApi(manager, kStop, named);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, (c.served ? json{{"result", 0}} : refused));
  EXPECT_EQ(recorder_.log.count("stopRecording"), c.served ? 1u : 0u);

  a = callApi(manager, kDestroy, named);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, (c.served ? json{{"result", 0}} : refused));
  EXPECT_EQ(engine_.log.count("destroyMediaRecorder"), c.served ? 1u : 0u);
  // The recorder is still served by its exact handle unless it was destroyed.
  a = callApi(manager, kStop, json{{"nativeHandle", handle}});
  EXPECT_EQ(a.result, (c.served ? refused : json{{"result", 0}}));
}

INSTANTIATE_TEST_SUITE_P(Handles, RecorderHandleText,
                         ::testing::Values(HandleCase{"Exact", "", "", true},
                                           HandleCase{"NulAndJunk", "", std::string("\0junk", 5), false},
                                           HandleCase{"LeadingSpace", " ", "", false},
                                           HandleCase{"LeadingZero", "0", "", false},
                                           HandleCase{"TrailingSpace", "", " ", false}),
                         [](const ::testing::TestParamInfo<HandleCase>& info) { return info.param.name; });

TEST_F(RecorderManager, TwoRecordersTellTheirEventsApart) {
  TestRecorder other;
  IMediaRecorderManager manager(&engine_, testLater());
  const std::string first = create(manager);
  engine_.recorder = &other;
  const std::string second = create(manager);
  ASSERT_NE(first, second);
  Handler h;
  callApi(manager, kSet, json{{"nativeHandle", first}, {"event", h.address()}});
  callApi(manager, kSet, json{{"nativeHandle", second}, {"event", h.address()}});
  recorder_.observer->onRecorderStateChanged("a", 1, 1, 0);
  other.observer->onRecorderStateChanged("b", 2, 1, 0);
  ASSERT_EQ(h.events.size(), 2u);
  EXPECT_EQ(h.events[0].data["nativeHandle"], first);
  EXPECT_EQ(h.events[1].data["nativeHandle"], second);
}

}  // namespace
}  // namespace tovu_media_objects_test
