// Handler and observer registration APIs.
#include <gtest/gtest.h>

#include <string>

#include "engine_test_support.h"

namespace {

using namespace tovu_engine_test;
using velmo::tovu::rtc::IRtcEngineWrapper;

// One observer bridge: its APIs, the SDK operations that attach and detach
// it, and how to make it emit an event through what the SDK was given.
struct ObserverCase {
  // Suffix of the parameterised test names.
  const char* name;
  const char* registerApi;
  const char* unregisterApi;
  const char* attachOp;
  const char* detachOp;
  // Keys besides "event" that the register API requires, such as "config" or "type".
  json extraKeys;
};

class ObserverRegistration : public ::testing::TestWithParam<ObserverCase> {
 protected:
  // Registers the handler by its address, together with the bridge's required keys.
  Answer reg(RecordingHandler& h) {
    json params = GetParam().extraKeys;
    params["event"] = h.address();
    return callApi(wrapper_, GetParam().registerApi, params);
  }
  Answer unreg(RecordingHandler& h) {
    return callApi(wrapper_, GetParam().unregisterApi, json{{"event", h.address()}});
  }
  // Counts the real attaches; when detaching reuses the attach operation, calls with a null
  // observer are subtracted. Example: three recorded attach-op calls, one with observer 0, give 2
  // attaches.
  size_t attaches() const { return engine_.count(GetParam().attachOp) - detachesThroughAttach(); }
  // When the two ops are the same, count(detachOp) minus attaches() leaves only the null-observer
  // calls. In the example above, 3 - 2 = 1 detach.
  size_t detaches() const { return engine_.count(GetParam().detachOp) - (sameOp() ? attaches() : 0); }
  // The audio encoded frame bridge is detached through its attach operation
  // with a null observer.
  bool sameOp() const { return std::string(GetParam().attachOp) == GetParam().detachOp; }
  size_t detachesThroughAttach() const {
    if (!sameOp()) return 0;
    size_t n = 0;
    // The bool adds 1 for each attach-op call that carried a zero observer.
    for (const auto& c : engine_.calls) n += c.op == GetParam().attachOp && c.args["observer"] == 0;
    return n;
  }

  RecordingEngine engine_;
  IRtcEngineWrapper wrapper_{&engine_, testLater()};
  RecordingHandler a_, b_;
};

// Registering the same handler twice, then another one, makes a single SDK attach.
TEST_P(ObserverRegistration, AttachesOnceForAnyNumberOfRegistrations) {
  EXPECT_EQ(reg(a_).result, json({{"result", 0}}));
  EXPECT_EQ(reg(a_).result, json({{"result", 0}}));
  EXPECT_EQ(reg(b_).result, json({{"result", 0}}));
  EXPECT_EQ(attaches(), 1u);
}

// The bridge stays with the SDK while any handler is left to hear it.
TEST_P(ObserverRegistration, DetachesOnlyWithTheLastHandler) {
  reg(a_);
  reg(b_);
  EXPECT_EQ(unreg(a_).result, json({{"result", 0}}));
  // One handler is still listed, so nothing is detached yet.
  EXPECT_EQ(detaches(), 0u);
  EXPECT_EQ(unreg(b_).result, json({{"result", 0}}));
  EXPECT_EQ(detaches(), 1u);
  reg(a_);
  // Once the bridge is gone, the next registration attaches it anew, making two attaches in all.
  EXPECT_EQ(attaches(), 2u);
}

TEST_P(ObserverRegistration, UnknownHandlerChangesNothing) {
  // Unregistering a handler that was never listed answers 0 and makes no SDK call.
  EXPECT_EQ(unreg(a_).result, json({{"result", 0}}));
  EXPECT_TRUE(engine_.calls.empty());
  reg(a_);
  EXPECT_EQ(unreg(b_).result, json({{"result", 0}}));
  EXPECT_EQ(detaches(), 0u);
}

TEST_P(ObserverRegistration, FailedAttachKeepsTheHandlerAndRetries) {
  engine_.codes[GetParam().attachOp] = -5;
  // A failed attach returns the SDK's code, yet the handler stays listed; every registration while
  // the bridge is unattached tries again, so three attach calls are made.
  EXPECT_EQ(reg(a_).result, json({{"result", -5}}));
  EXPECT_EQ(reg(b_).result, json({{"result", -5}}));
  engine_.codes[GetParam().attachOp] = 0;
  EXPECT_EQ(reg(b_).result, json({{"result", 0}}));
  EXPECT_EQ(attaches(), 3u);
  // Both handlers are listed: it takes both to make the bridge go.
  unreg(a_);
  EXPECT_EQ(detaches(), 0u);
  unreg(b_);
  EXPECT_EQ(detaches(), 1u);
}

TEST_P(ObserverRegistration, FailedDetachChangesNothing) {
  reg(a_);
  engine_.codes[GetParam().detachOp] = -3;
  // When the detach goes through the attach operation, that operation has to fail too.
  if (sameOp()) engine_.codes[GetParam().attachOp] = -3;
  EXPECT_EQ(unreg(a_).result, json({{"result", -3}}));
  engine_.codes.clear();
  // Still listed and still attached: the next unregister tries again, and a
  // register makes no second attach.
  reg(a_);
  EXPECT_EQ(attaches(), 1u);
  EXPECT_EQ(unreg(a_).result, json({{"result", 0}}));
  // Two detach calls: the failed one and the retry that succeeded.
  EXPECT_EQ(detaches(), 2u);
}

TEST_P(ObserverRegistration, NoHandlerAddressIsInvalidAndChangesNothing) {
  // No event key, a zero address, an address as text, and a boolean are each rejected with -2 by
  // both register and unregister.
  for (const json& event : {json(), json(0), json("1"), json(true)}) {
    json params = GetParam().extraKeys;
    if (!event.is_null()) params["event"] = event;
    const Answer r = callApi(wrapper_, GetParam().registerApi, params);
    EXPECT_EQ(r.code, -2) << params;
    EXPECT_TRUE(r.result.is_null());
    json unparams = json::object();
    if (!event.is_null()) unparams["event"] = event;
    EXPECT_EQ(callApi(wrapper_, GetParam().unregisterApi, unparams).code, -2) << unparams;
  }
  // Rejected calls leave no SDK operation behind.
  EXPECT_TRUE(engine_.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EngineRegistration, ObserverRegistration,
    ::testing::Values(ObserverCase{"AudioEncodedFrame", "RtcEngine_registerAudioEncodedFrameObserver_ed4a177",
                                   "RtcEngine_unregisterAudioEncodedFrameObserver",
                                   "registerAudioEncodedFrameObserver", "registerAudioEncodedFrameObserver",
                                   json{{"config", json::object()}}},
                      ObserverCase{"AudioSpectrum", "RtcEngine_registerAudioSpectrumObserver_0406ea7",
                                   "RtcEngine_unregisterAudioSpectrumObserver_0406ea7",
                                   "registerAudioSpectrumObserver", "unregisterAudioSpectrumObserver",
                                   json::object()},
                      ObserverCase{"Metadata", "RtcEngine_registerMediaMetadataObserver_8701fec",
                                   "RtcEngine_unregisterMediaMetadataObserver_8701fec",
                                   "registerMediaMetadataObserver", "unregisterMediaMetadataObserver",
                                   json{{"type", 5}}}),
    [](const ::testing::TestParamInfo<ObserverCase>& info) { return std::string(info.param.name); });

class EngineRegistration : public ::testing::Test {
 protected:
  RecordingEngine engine_;
  IRtcEngineWrapper wrapper_{&engine_, testLater()};
  RecordingHandler handler_;
};

TEST_F(EngineRegistration, AudioEncodedFrameConfigIsDecodedOverTheDefault) {
  json params = {{"event", handler_.address()}, {"config", {{"encodingType", 7}}}};
  ASSERT_EQ(callApi(wrapper_, "RtcEngine_registerAudioEncodedFrameObserver_ed4a177", params).code, 0);
  const SdkCall* attach = engine_.last("registerAudioEncodedFrameObserver");
  ASSERT_NE(attach, nullptr);
  // The default positionType of 2 stays as it is, while the given encodingType of 7 replaces the
  // default.
  EXPECT_EQ(attach->args["postionType"], 2);
  EXPECT_EQ(attach->args["encodingType"], 7);
  EXPECT_NE(attach->args["observer"], 0);

  // The way back always passes the default configuration and no observer.
  ASSERT_EQ(callApi(wrapper_, "RtcEngine_unregisterAudioEncodedFrameObserver", json{{"event", handler_.address()}}).code,
            0);
  EXPECT_EQ(engine_.last("registerAudioEncodedFrameObserver")->args,
            json({{"postionType", 2}, {"encodingType", 0x20302}, {"observer", 0}}));
}

TEST_F(EngineRegistration, AudioEncodedFrameWithoutConfigAddsNoHandler) {
  // Without "config" the registration is invalid and never reaches the SDK.
  const Answer a = callApi(wrapper_, "RtcEngine_registerAudioEncodedFrameObserver_ed4a177",
                           json{{"event", handler_.address()}});
  EXPECT_EQ(a.code, -2);
  EXPECT_TRUE(engine_.calls.empty());
  // Nothing was listed, so nothing is there to detach later.
  json params = {{"event", handler_.address()}, {"config", json::object()}};
  callApi(wrapper_, "RtcEngine_registerAudioEncodedFrameObserver_ed4a177", params);
  callApi(wrapper_, "RtcEngine_unregisterAudioEncodedFrameObserver", json{{"event", handler_.address()}});
  // Exactly two calls: the attach, then the detach through the same operation.
  EXPECT_EQ(engine_.count("registerAudioEncodedFrameObserver"), 2u);
}

TEST_F(EngineRegistration, MetadataObserverAlwaysGoesAsVideoMetadata) {
  json params = {{"event", handler_.address()}, {"type", 3}};
  ASSERT_EQ(callApi(wrapper_, "RtcEngine_registerMediaMetadataObserver_8701fec", params).code, 0);
  // The requested type 3 is ignored; the SDK always receives 0.
  EXPECT_EQ(engine_.last("registerMediaMetadataObserver")->args["type"], 0);
}

// The engine event bridge reaches the SDK through initialize; its handlers
// are only listed here, and hear the engine's events once it is there.
TEST_F(EngineRegistration, EngineEventHandlersNeedNoSdkCall) {
  const json params = {{"event", handler_.address()}};
  EXPECT_EQ(callApi(wrapper_, "RtcEngine_registerEventHandler_5fc0465", params).result, json({{"result", 0}}));
  EXPECT_EQ(callApi(wrapper_, "RtcEngine_registerEventHandler_5fc0465", params).result, json({{"result", 0}}));
  // Both registrations only list the handler; no SDK operation is made.
  EXPECT_TRUE(engine_.calls.empty());
  ASSERT_EQ(callApi(wrapper_, "RtcEngine_initialize_0320339", R"({"context":{}})").code, 0);
  ASSERT_NE(engine_.eventHandler, nullptr);
  // After initialize, the SDK holds the bridge, and its events reach the listed handler under the
  // event name and field names below.
  engine_.eventHandler->onFirstLocalVideoFrame(1, 2, 3, 4);
  ASSERT_EQ(handler_.events().size(), 1u);
  EXPECT_EQ(handler_.events()[0].event, "RtcEngineEventHandler_onFirstLocalVideoFrame_ebdfd19");
  EXPECT_EQ(handler_.events()[0].data, json({{"source", 1}, {"width", 2}, {"height", 3}, {"elapsed", 4}}));

  EXPECT_EQ(callApi(wrapper_, "RtcEngine_unregisterEventHandler_5fc0465", params).result, json({{"result", 0}}));
  engine_.eventHandler->onFirstLocalVideoFrame(1, 2, 3, 4);
  // Once unregistered, the handler hears no more events.
  EXPECT_EQ(handler_.events().size(), 1u);
  for (const char* api : {"RtcEngine_registerEventHandler_5fc0465", "RtcEngine_unregisterEventHandler_5fc0465"}) {
    // Both APIs reject a zero or missing handler address.
    EXPECT_EQ(callApi(wrapper_, api, R"({"event":0})").code, -2);
    EXPECT_EQ(callApi(wrapper_, api, R"({})").code, -2);
  }
}

TEST_F(EngineRegistration, DirectCdnStreamingHandsOverTheSameBridgeEveryTime) {
  const json options = {{"publishCameraTrack", true}};
  json params = {{"publishUrl", "rtmp://example/live"}, {"options", options}};
  // A start without "event" still succeeds and still hands over the bridge.
  EXPECT_EQ(callApi(wrapper_, "RtcEngine_startDirectCdnStreaming_ed8d77b", params).result, json({{"result", 0}}));
  params["event"] = handler_.address();
  callApi(wrapper_, "RtcEngine_startDirectCdnStreaming_ed8d77b", params);
  engine_.codes["startDirectCdnStreaming"] = -8;
  EXPECT_EQ(callApi(wrapper_, "RtcEngine_startDirectCdnStreaming_ed8d77b", params).result, json({{"result", -8}}));
  // The failed third start was still made, so three calls are recorded.
  ASSERT_EQ(engine_.count("startDirectCdnStreaming"), 3u);
  // The first call's bridge address is the reference that every later call must match.
  const json bridge = engine_.calls[0].args["handler"];
  EXPECT_NE(bridge, 0);
  for (const auto& c : engine_.calls) {
    EXPECT_EQ(c.args["handler"], bridge);
    EXPECT_EQ(c.args["url"], "rtmp://example/live");
    EXPECT_EQ(c.args["options"], options);  // only what was given is set
  }
  // Listed once however often it came along.
  auto* sdkSide = reinterpret_cast<velmo::rtc::IDirectCdnStreamingEventHandler*>(bridge.get<uintptr_t>());
  // The handler came along on two starts, yet one event reaches it once.
  sdkSide->onDirectCdnStreamingStateChanged(1, 0, "ok");
  EXPECT_EQ(handler_.events().size(), 1u);
}

TEST_F(EngineRegistration, DirectCdnStreamingNeedsUrlAndOptions) {
  // Rejected in turn: a missing URL, missing options, a numeric URL, and options given as an
  // array.
  for (const char* params : {R"({"options":{}})", R"({"publishUrl":"u"})", R"({"publishUrl":1,"options":{}})",
                             R"({"publishUrl":"u","options":[]})"}) {
    EXPECT_EQ(callApi(wrapper_, "RtcEngine_startDirectCdnStreaming_ed8d77b", params).code, -2) << params;
  }
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(EngineRegistration, PacketObserverIsNotOnThisPlatform) {
  for (const char* params : {"{}", "null", R"({"event":1})"}) {
    // The packet observer answers -4 with a null result for any params.
    const Answer a = callApi(wrapper_, "RtcEngine_registerPacketObserver_f8b44dd", params);
    EXPECT_EQ(a.code, -4);
    EXPECT_TRUE(a.result.is_null());
  }
}

}  // namespace
