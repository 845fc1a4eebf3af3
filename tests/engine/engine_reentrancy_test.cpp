// Handlers that call back into the library from inside onEvent: on the
// thread of an API call whose SDK operation called a bridge back, on the
// worker that delivers first-frame events, and through the API engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine_test_support.h"
#include "tovu_rtc_api_engine.h"

namespace {

using namespace tovu_engine_test;
using velmo::tovu::rtc::IRtcEngineWrapper;

// An SDK that asks the metadata bridge for the maximum size while it is being
// registered, as real engines do, runs the caller's handler on the thread
// that holds the wrapper for that API call.
TEST(EngineReentrancy, HandlerCallsTheSameWrapperFromASynchronousCallback) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  RecordingHandler handler;
  int nested = -100;
  int unregistered = -100;
  handler.action = [&](EventParam* p) {
    if (std::strcmp(p->event, "MetadataObserver_getMaxMetadataSize") != 0) return;
    nested = callApi(wrapper, "RtcEngine_setMaxMetadataSize", R"({"size":700})").code;
    // ...and takes itself off the bridge that is dispatching to it.
    unregistered = callApi(wrapper, "RtcEngine_unregisterMediaMetadataObserver_8701fec",
                           json{{"event", handler.address()}})
                       .code;
  };
  engine.during["registerMediaMetadataObserver"] = [&] { engine.metadataObserver->getMaxMetadataSize(); };
  const Answer a = callApi(wrapper, "RtcEngine_registerMediaMetadataObserver_8701fec", json{{"event", handler.address()}});
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(unregistered, 0);
  engine.during.clear();
  EXPECT_EQ(engine.metadataObserver->getMaxMetadataSize(), 700);
  EXPECT_EQ(handler.events().size(), 1u);  // off the list since
}

TEST(EngineReentrancy, EngineEventHandlerLeavesFromInsideAnEventOfTheJoin) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  ASSERT_EQ(callApi(wrapper, "RtcEngine_initialize_0320339", R"({"context":{}})").code, 0);
  RecordingHandler handler;
  ASSERT_EQ(callApi(wrapper, "RtcEngine_registerEventHandler_5fc0465", json{{"event", handler.address()}}).code, 0);
  int left = -100;
  handler.action = [&](EventParam*) {
    left = callApi(wrapper, "RtcEngine_leaveChannel").code;
    callApi(wrapper, "RtcEngine_unregisterEventHandler_5fc0465", json{{"event", handler.address()}});
  };
  engine.during["joinChannel"] = [&] { engine.eventHandler->onFirstLocalVideoFrame(0, 1, 1, 0); };
  EXPECT_EQ(callApi(wrapper, "RtcEngine_joinChannel_f097389", R"({"channelId":"c","uid":1})").code, 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(engine.count("leaveChannel"), 1u);
  engine.eventHandler->onFirstLocalVideoFrame(0, 1, 1, 0);
  EXPECT_EQ(handler.events().size(), 1u);
}

// First-frame events run on the wrapper's worker; a handler there may call
// any API of the wrapper, its own removal included.
TEST(EngineReentrancy, FirstFrameHandlerUnregistersItselfFromTheWorker) {
  RecordingEngine engine;
  IRtcEngineWrapper wrapper(&engine, testLater());
  RecordingHandler handler, witness;
  handler.action = [&](EventParam*) {
    callApi(wrapper, "RtcEngine_startPreview");
    callApi(wrapper, "RtcEngine_unregisterEventHandler_5fc0465", json{{"event", handler.address()}});
  };
  callApi(wrapper, "RtcEngine_registerEventHandler_5fc0465", json{{"event", handler.address()}});
  callApi(wrapper, "RtcEngine_registerEventHandler_5fc0465", json{{"event", witness.address()}});
  TovuRtcVideoFrameConfig config{};
  wrapper.OnFirstVideoFrameReceived(&config, 1, 1);
  wrapper.OnFirstVideoFrameReceived(&config, 2, 2);
  ASSERT_TRUE(witness.waitFor(2));
  EXPECT_EQ(handler.events().size(), 1u);
  EXPECT_EQ(engine.count("startPreview"), 1u);
  // The witness may still be finishing its call on the worker: removal waits
  // for it, and only then may the handler go.
  callApi(wrapper, "RtcEngine_unregisterEventHandler_5fc0465", json{{"event", witness.address()}});
}

// The same through the C entry point: the handler calls CallTovuApi on the
// API engine whose call is still running.
class ReentrantApiEngine : public velmo::tovu::TovuRtcApiEngineImpl {
 public:
  explicit ReentrantApiEngine(velmo::rtc::IRtcEngine* engine) : TovuRtcApiEngineImpl(engine) {}
};

int callEngine(velmo::tovu::TovuApiEngine& engine, const char* api, const std::string& params, char* result,
               void* handler = nullptr) {
  ApiParam p{};
  p.api_name = api;
  p.params = params.c_str();
  p.params_size = static_cast<uint32_t>(params.size());
  p.result = result;
  void* buffers[1] = {handler};
  if (handler) {
    p.buffer = buffers;
    p.buffer_count = 1;
  }
  return engine.CallTovuApi(&p);
}

TEST(EngineReentrancy, HandlerCallsTheApiEngineFromInsideAnApiCall) {
  RecordingEngine sdk;
  ReentrantApiEngine engine(&sdk);
  RecordingHandler handler;
  static char outer[TOVU_RESULT_BUFFER_SIZE];
  static char inner[TOVU_RESULT_BUFFER_SIZE];
  int nested = -100;
  handler.action = [&](EventParam*) {
    nested = callEngine(engine, "RtcEngine_unregisterMediaMetadataObserver_8701fec", "{}", inner,
                        static_cast<velmo::tovu::TovuEventHandler*>(&handler));
  };
  sdk.during["registerMediaMetadataObserver"] = [&] { sdk.metadataObserver->getMaxMetadataSize(); };
  EXPECT_EQ(callEngine(engine, "RtcEngine_registerMediaMetadataObserver_8701fec", "{}", outer,
                       static_cast<velmo::tovu::TovuEventHandler*>(&handler)),
            0);
  EXPECT_EQ(nested, 0);
  EXPECT_STREQ(outer, R"({"result":0})");
  EXPECT_STREQ(inner, R"({"result":0})");
  // The detach the handler asked for inside the SDK's call runs once that
  // call has returned, on the engine's thread for deferred SDK calls.
  engine.drainDeferredSdkCalls();
  EXPECT_NE(sdk.last("unregisterMediaMetadataObserver"), nullptr);
  sdk.during.clear();
}

}  // namespace
