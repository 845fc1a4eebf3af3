// Registering caller handlers on the four media engine bridges and attaching
// the bridges to the media engine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media_test_support.h"
#include "media_wrapper_fixture.h"

namespace {

using media_test::eventParams;
using media_test::ExposedMediaEngineWrapper;
using media_test::json;
using media_test::MediaWrapperTest;
using media_test::RecordingHandler;
using media_test::RecordingMediaEngine;

// One observer kind: its API names, the media engine operation, what the
// media engine holds of it, and a way to make its bridge emit.
struct ObserverKind {
  // Each generated test name ends in this, since the instantiation's name generator returns it
  // unchanged, so it may hold only letters, digits and underscores.
  const char* name;
  const char* registerApi;
  // Takes no suffix, unlike the register name, and gets the same event-address parameter as
  // register does.
  const char* unregisterApi;
  // Attach and detach are both logged under this one name in media_.ops(); a detach is told apart
  // only by the "observer" of 0 in its recorded call.
  const char* sdkOp;
  // Reads the media engine's slot for this kind, which is nullptr while no bridge is attached.
  std::function<void*(const RecordingMediaEngine&)> held;
  // The wrapper's own bridge; it is there even while detached, so its settings can be read after
  // an unregister.
  std::function<void*(const ExposedMediaEngineWrapper&)> bridge;
  // Calls straight through the media engine's slot, so tests call it only while held() is
  // non-null; it yields one event per handler on the bridge.
  std::function<void(const RecordingMediaEngine&)> fire;
};

// Handed by reference to the fired audio and video callbacks; the tests count events and never
// look at frame content.
velmo::rtc::AudioFrame g_audioFrame;
velmo::rtc::VideoFrame g_videoFrame;

// Built once, on first call, with one entry per bridge kind; every TEST_P below runs once for each
// of the four.
const std::vector<ObserverKind>& kinds() {
  static const std::vector<ObserverKind> table = {
      {"AudioFrame", "MediaEngine_registerAudioFrameObserver_d873a64", "MediaEngine_unregisterAudioFrameObserver",
       "registerAudioFrameObserver", [](const RecordingMediaEngine& m) -> void* { return m.audioFrameObserver; },
       [](const ExposedMediaEngineWrapper& w) -> void* { return w.audioFrameBridge(); },
       [](const RecordingMediaEngine& m) { m.audioFrameObserver->onRecordAudioFrame("room", g_audioFrame); }},
      {"VideoFrame", "MediaEngine_registerVideoFrameObserver_2cc0ef1", "MediaEngine_unregisterVideoFrameObserver",
       "registerVideoFrameObserver", [](const RecordingMediaEngine& m) -> void* { return m.videoFrameObserver; },
       [](const ExposedMediaEngineWrapper& w) -> void* { return w.videoFrameBridge(); },
       [](const RecordingMediaEngine& m) { m.videoFrameObserver->onCaptureVideoFrame(0, g_videoFrame); }},
      {"VideoEncodedFrame", "MediaEngine_registerVideoEncodedFrameObserver_d45d579",
       "MediaEngine_unregisterVideoEncodedFrameObserver", "registerVideoEncodedFrameObserver",
       [](const RecordingMediaEngine& m) -> void* { return m.videoEncodedFrameObserver; },
       [](const ExposedMediaEngineWrapper& w) -> void* { return w.videoEncodedFrameBridge(); },
       [](const RecordingMediaEngine& m) {
         // A null buffer of length 0 is enough, because only the event count is checked.
         m.videoEncodedFrameObserver->onEncodedVideoFrameReceived(1u, nullptr, 0, velmo::rtc::VideoEncodedFrameInfo{});
       }},
      {"FaceInfo", "MediaEngine_registerFaceInfoObserver_0303ed6", "MediaEngine_unregisterFaceInfoObserver",
       "registerFaceInfoObserver", [](const RecordingMediaEngine& m) -> void* { return m.faceInfoObserver; },
       [](const ExposedMediaEngineWrapper& w) -> void* { return w.faceInfoBridge(); },
       [](const RecordingMediaEngine& m) { m.faceInfoObserver->onFaceInfo("{}"); }},
  };
  // A reference to the function-local static, so it stays valid for ValuesIn.
  return table;
}

// Adds the per-kind parameter to the plain wrapper fixture, so media_, engine_ and wrapper_ are
// fresh for each test.
class ObserverRegistration : public MediaWrapperTest, public ::testing::WithParamInterface<ObserverKind> {
 protected:
  // The entry of the kinds table that this instance runs with.
  const ObserverKind& kind() const { return GetParam(); }
  // The bridge of the fixture's own wrapper_; other tests ask a second wrapper for its bridge
  // through kind().bridge directly.
  void* bridge() const { return kind().bridge(*wrapper_); }
  void* held() const { return kind().held(media_); }
  // Operation names in call order; comparing the whole vector also proves that no extra attach or
  // detach happened.
  std::vector<std::string> sdkCalls() const { return media_.ops(); }
  // at() throws when fewer calls were recorded, so a missing call fails the test instead of
  // reading past the end.
  json sdkCall(size_t i) const { return media_.calls.at(i); }
};

TEST_P(ObserverRegistration, FirstHandlerAttachesTheBridgeAndBothHandlersHearIt) {
  RecordingHandler first;
  RecordingHandler second;
  // The code the recording media engine returns from its attach and detach operations.
  media_.answer = 0;

  // call() returns the wrapper's own status; the media engine's answer arrives separately as
  // {"result":N} in result_.
  ASSERT_EQ(call(kind().registerApi, eventParams(&first)), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":0})"));
  // A second handler joins the bridge's list; the single sdkOp checked below shows that it is not
  // attached again.
  ASSERT_EQ(call(kind().registerApi, eventParams(&second)), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":0})"));

  // Attached once, with the hand-written bridge.
  ASSERT_EQ(sdkCalls(), std::vector<std::string>{kind().sdkOp});
  // The engine records the observer as an address number, so the bridge pointer is turned into the
  // same form to compare.
  EXPECT_EQ(sdkCall(0)["observer"], RecordingMediaEngine::address(bridge()));
  EXPECT_EQ(held(), bridge());

  // One fire through the held bridge gives each registered handler exactly one event.
  kind().fire(media_);
  EXPECT_EQ(first.events.size(), 1u);
  EXPECT_EQ(second.events.size(), 1u);
}

TEST_P(ObserverRegistration, ARefusedAttachIsReportedAndTriedAgain) {
  RecordingHandler handler;
  // A refused attach still returns status 0; the -3 appears only in the result document.
  media_.answer = -3;
  ASSERT_EQ(call(kind().registerApi, eventParams(&handler)), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":-3})"));

  media_.answer = 0;
  // The same handler is registered again and attaching is tried a second time; the single event
  // below shows that the handler is in the list once, not twice.
  ASSERT_EQ(call(kind().registerApi, eventParams(&handler)), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":0})"));
  EXPECT_EQ(sdkCalls(), (std::vector<std::string>{kind().sdkOp, kind().sdkOp}));
  kind().fire(media_);
  EXPECT_EQ(handler.events.size(), 1u);
}

TEST_P(ObserverRegistration, RegisterWithoutAHandlerAddressIsRefused) {
  // The cases are no parameters at all, an empty object, a string, null and a boolean, and none of
  // them gives a number for "event".
  for (const char* params : {"", "{}", R"({"event":"12"})", R"({"event":null})", R"({"event":true})"}) {
    SCOPED_TRACE(params);
    // The wrapper refuses before any media engine call, and result_ stays as callWith reset it.
    EXPECT_EQ(call(kind().registerApi, params), TOVU_ERR_INVALID_PARAMS);
    EXPECT_TRUE(result_.is_null());
  }
  // No attach was attempted for any of the malformed inputs.
  EXPECT_TRUE(media_.calls.empty());
}

TEST_P(ObserverRegistration, AZeroAddressAddsNoHandlerButAttaches) {
  // An address of 0 adds no handler to the list but still attaches the bridge, with result 0.
  ASSERT_EQ(call(kind().registerApi, R"({"event":0})"), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":0})"));
  EXPECT_EQ(held(), bridge());
  // The bridge has no handler to call: firing reaches nobody and is no fault.
  kind().fire(media_);
}

// The bridge stays attached while any handler remains, and it is detached only when the list
// becomes empty.
TEST_P(ObserverRegistration, RemovingOneOfTwoHandlersKeepsTheBridgeAttached) {
  RecordingHandler first;
  RecordingHandler second;
  ASSERT_EQ(call(kind().registerApi, eventParams(&first)), 0);
  ASSERT_EQ(call(kind().registerApi, eventParams(&second)), 0);

  // One handler is still left, so no detach is recorded.
  ASSERT_EQ(call(kind().unregisterApi, eventParams(&first)), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":0})"));
  EXPECT_EQ(sdkCalls(), std::vector<std::string>{kind().sdkOp});
  kind().fire(media_);
  // The removed handler hears nothing and the remaining one hears the event.
  EXPECT_EQ(first.events.size(), 0u);
  EXPECT_EQ(second.events.size(), 1u);

  // The last handler's departure detaches the bridge.
  ASSERT_EQ(call(kind().unregisterApi, eventParams(&second)), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":0})"));
  // The second sdkOp is the detach.
  ASSERT_EQ(sdkCalls(), (std::vector<std::string>{kind().sdkOp, kind().sdkOp}));
  // A detach is recorded with observer 0.
  EXPECT_EQ(sdkCall(1)["observer"], 0u);
  EXPECT_EQ(held(), nullptr);

  // A new handler attaches it again.
  ASSERT_EQ(call(kind().registerApi, eventParams(&first)), 0);
  // Registering again after the detach attaches the same bridge object once more.
  EXPECT_EQ(held(), bridge());
  kind().fire(media_);
  // first hears the new event; second keeps its earlier count of 1, because it is no longer
  // registered.
  EXPECT_EQ(first.events.size(), 1u);
  EXPECT_EQ(second.events.size(), 1u);
}

TEST_P(ObserverRegistration, AnUnregisterWithoutAHandlerAddressChangesNothing) {
  RecordingHandler handler;
  ASSERT_EQ(call(kind().registerApi, eventParams(&handler)), 0);
  // Malformed unregisters: no parameters, an empty object, and a string address.
  for (const char* params : {"", "{}", R"({"event":"1"})"}) {
    SCOPED_TRACE(params);
    EXPECT_EQ(call(kind().unregisterApi, params), TOVU_ERR_INVALID_PARAMS);
    EXPECT_TRUE(result_.is_null());
  }
  // Only the original attach was recorded, and the handler below still hears its event.
  EXPECT_EQ(sdkCalls(), std::vector<std::string>{kind().sdkOp});
  kind().fire(media_);
  EXPECT_EQ(handler.events.size(), 1u);
}

TEST_P(ObserverRegistration, ARefusedDetachKeepsTheHandlerAndTheBridge) {
  RecordingHandler handler;
  ASSERT_EQ(call(kind().registerApi, eventParams(&handler)), 0);
  // The media engine will refuse the next detach with -9.
  media_.answer = -9;
  ASSERT_EQ(call(kind().unregisterApi, eventParams(&handler)), 0);
  // As with attach, the refusal comes back as the result while the status stays 0.
  EXPECT_EQ(result_, json::parse(R"({"result":-9})"));
  kind().fire(media_);
  // The handler was kept when the detach failed, so it still hears the event.
  EXPECT_EQ(handler.events.size(), 1u);

  // Still registered: the next try detaches.
  media_.answer = 0;
  ASSERT_EQ(call(kind().unregisterApi, eventParams(&handler)), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":0})"));
  EXPECT_EQ(held(), nullptr);
  // Three calls under one name: the attach, the refused detach and the detach that succeeded.
  EXPECT_EQ(sdkCalls(), (std::vector<std::string>{kind().sdkOp, kind().sdkOp, kind().sdkOp}));
}

TEST_P(ObserverRegistration, UnregisteringWhatWasNeverRegisteredCallsNothing) {
  RecordingHandler handler;
  // A handler that was never in the list gives result 0 and causes no media engine call at all.
  ASSERT_EQ(call(kind().unregisterApi, eventParams(&handler)), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":0})"));
  EXPECT_TRUE(media_.calls.empty());
}

TEST_P(ObserverRegistration, AFailedQueryAddsNothing) {
  RecordingHandler handler;
  // The provider's query for the media engine will fail with 5.
  engine_.queryCode = 5;
  ASSERT_EQ(call(kind().registerApi, eventParams(&handler)), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":5})"));
  // Without parameters too: the query comes first.
  ASSERT_EQ(call(kind().unregisterApi), 0);
  // Even without parameters the answer is 5 rather than an invalid-parameters error, because the
  // query runs before the parameters are checked.
  EXPECT_EQ(result_, json::parse(R"({"result":5})"));

  engine_.queryCode = 0;
  // With the query working again, registering address 0 attaches the bridge; the handler hears
  // nothing, so the failed register did not add it.
  ASSERT_EQ(call(kind().registerApi, R"({"event":0})"), 0);
  kind().fire(media_);
  EXPECT_TRUE(handler.events.empty());
}

TEST_P(ObserverRegistration, WithoutAnSdkEngineNothingIsAdded) {
  // This wrapper has no engine provider at all.
  wrapper_.reset(new ExposedMediaEngineWrapper(nullptr));
  RecordingHandler handler;
  // Without a provider both calls fail with this status, not with a result document.
  EXPECT_EQ(call(kind().registerApi, eventParams(&handler)), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(call(kind().unregisterApi, eventParams(&handler)), TOVU_ERR_NOT_AVAILABLE);
  // result_ is still null, as callWith set it, so nothing was written.
  EXPECT_TRUE(result_.is_null());
}

// Two API engines on one SDK engine share its media engine, which holds one
// observer of each kind: the wrapper that attached last holds the slot.
TEST_P(ObserverRegistration, LeavingDoesNotDetachAnotherWrappersBridge) {
  // This wrapper shares engine_ and therefore media_, which has one slot per kind.
  ExposedMediaEngineWrapper other(&engine_);
  RecordingHandler mine;
  RecordingHandler theirs;
  ASSERT_EQ(call(kind().registerApi, eventParams(&mine)), 0);
  json otherResult;
  // The second wrapper is called directly, with the same {"event":address} parameters that call()
  // builds.
  ASSERT_EQ(other.CallApi(kind().registerApi, json::parse(eventParams(&theirs)), otherResult), 0);
  // The slot belongs to whichever wrapper attached last, so it now holds the other wrapper's
  // bridge.
  ASSERT_EQ(held(), kind().bridge(other));

  // The last handler of the first wrapper leaves: the slot is not its own.
  ASSERT_EQ(call(kind().unregisterApi, eventParams(&mine)), 0);
  EXPECT_EQ(result_, json::parse(R"({"result":0})"));
  // Still two entries: when its last handler leaves, the first wrapper does not detach a slot that
  // holds a bridge other than its own.
  EXPECT_EQ(sdkCalls(), (std::vector<std::string>{kind().sdkOp, kind().sdkOp}));
  kind().fire(media_);
  // The other wrapper's handler keeps hearing events.
  EXPECT_EQ(theirs.events.size(), 1u);

  // Attaching again takes the slot back; destruction then detaches it.
  ASSERT_EQ(call(kind().registerApi, eventParams(&mine)), 0);
  // Attaching again puts this wrapper's bridge back into the slot.
  EXPECT_EQ(held(), bridge());
  // Destroying the wrapper detaches the bridge it still holds.
  wrapper_.reset();
  EXPECT_EQ(held(), nullptr);
  // Destruction also records a "release" after the detach, so the detach is the second-to-last
  // call.
  EXPECT_EQ(sdkCall(media_.calls.size() - 2)["observer"], 0u);
}

// A wrapper that goes detaches only a slot that holds its own bridge: the
// bridge that another wrapper attached since stays, and keeps hearing its
// events, until that wrapper goes too.
TEST_P(ObserverRegistration, DestructionLeavesAnotherWrappersBridge) {
  RecordingHandler mine;
  RecordingHandler theirs;
  // The slot holds this wrapper's bridge until the other wrapper attaches.
  ASSERT_EQ(call(kind().registerApi, eventParams(&mine)), 0);
  {
    ExposedMediaEngineWrapper other(&engine_);
    json otherResult;
    ASSERT_EQ(other.CallApi(kind().registerApi, json::parse(eventParams(&theirs)), otherResult), 0);
    // The other wrapper's later attach has taken the slot.
    ASSERT_EQ(held(), kind().bridge(other));
    // Cleared so that the next check sees only what destruction records.
    media_.calls.clear();

    wrapper_.reset();
    // Because the slot is not its own, the destroyed wrapper records only a release and no detach.
    EXPECT_EQ(sdkCalls(), std::vector<std::string>{"release"});
    ASSERT_EQ(held(), kind().bridge(other));
    kind().fire(media_);
    // The surviving bridge still delivers to its own handler, and not to the handler of the
    // destroyed wrapper.
    EXPECT_EQ(theirs.events.size(), 1u);
    EXPECT_TRUE(mine.events.empty());
    // Cleared again, so that leaving the scope shows what the other wrapper's destruction records.
    media_.calls.clear();
  }
  // The other wrapper held the slot, so its destruction records a detach and then a release.
  ASSERT_EQ(sdkCalls(), (std::vector<std::string>{kind().sdkOp, "release"}));
  EXPECT_EQ(sdkCall(0)["observer"], 0u);
  EXPECT_EQ(held(), nullptr);
}

// A bridge the media engine let go of is not detached again at destruction,
// where it could only drop what another wrapper attached since.
TEST_P(ObserverRegistration, DestructionLeavesADetachedBridgeAlone) {
  RecordingHandler handler;
  // Registering and then unregistering leaves the bridge detached before destruction.
  ASSERT_EQ(call(kind().registerApi, eventParams(&handler)), 0);
  ASSERT_EQ(call(kind().unregisterApi, eventParams(&handler)), 0);
  media_.calls.clear();
  wrapper_.reset();
  // Only a release is recorded, with no second detach.
  EXPECT_EQ(sdkCalls(), std::vector<std::string>{"release"});
}

// The const char* name is returned as a std::string, giving names such as
// Kinds/ObserverRegistration.Test/AudioFrame.
INSTANTIATE_TEST_SUITE_P(Kinds, ObserverRegistration, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<ObserverKind>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Settings carried by the register calls

TEST_F(MediaWrapperTest, AudioRegisterStoresTheObservedPosition) {
  // The extra text is added after the event member, so this sends {"event":address,"position":5}.
  RecordingHandler handler;
  // The first register attaches the bridge and stores the position on it.
  ASSERT_EQ(call("MediaEngine_registerAudioFrameObserver_d873a64", eventParams(&handler, R"("position":5)")), 0);
  EXPECT_EQ(media_.audioFrameObserver->getObservedAudioFramePosition(), 5);
  // Also once attached, and only when it is a number.
  ASSERT_EQ(call("MediaEngine_registerAudioFrameObserver_d873a64", eventParams(&handler, R"("position":6.8)")), 0);
  // A non-integer number is still taken: 6.8 is stored as 6.
  EXPECT_EQ(media_.audioFrameObserver->getObservedAudioFramePosition(), 6);
  ASSERT_EQ(call("MediaEngine_registerAudioFrameObserver_d873a64", eventParams(&handler, R"("position":"9")")), 0);
  // A string is ignored, so the position stays at 6.
  EXPECT_EQ(media_.audioFrameObserver->getObservedAudioFramePosition(), 6);
  // The three registers of one handler attached the bridge only once.
  EXPECT_EQ(media_.calls.size(), 1u);
}

TEST_F(MediaWrapperTest, VideoRegisterStoresPositionAndFormatEvenWhenAttached) {
  // Each setting given with a register is written to the bridge, including when the bridge is
  // already attached.
  RecordingHandler handler;
  ASSERT_EQ(call("MediaEngine_registerVideoFrameObserver_2cc0ef1", eventParams(&handler)), 0);
  auto* observer = media_.videoFrameObserver;
  ASSERT_NE(observer, nullptr);
  // The values the bridge holds before any setting is given.
  EXPECT_EQ(observer->getObservedFramePosition(), 7u);
  EXPECT_EQ(observer->getVideoFormatPreference(), 1);

  // Both settings change with this register, and no new media engine call is made.
  ASSERT_EQ(call("MediaEngine_registerVideoFrameObserver_2cc0ef1",
                 eventParams(&handler, R"("position":2,"formatPreference":4)")),
            0);
  EXPECT_EQ(result_, json::parse(R"({"result":0})"));
  EXPECT_EQ(observer->getObservedFramePosition(), 2u);
  EXPECT_EQ(observer->getVideoFormatPreference(), 4);
  EXPECT_EQ(media_.calls.size(), 1u);

  // Kept after the bridge is detached.
  ASSERT_EQ(call("MediaEngine_unregisterVideoFrameObserver", eventParams(&handler)), 0);
  // Read through the wrapper's bridge, because the media engine's slot is null after the detach.
  EXPECT_EQ(wrapper_->videoFrameBridge()->getObservedFramePosition(), 2u);
  EXPECT_EQ(wrapper_->videoFrameBridge()->getVideoFormatPreference(), 4);
}

// ---------------------------------------------------------------------------
// Audio parameters from the engine wrapper

TEST(MediaWrapperAudioParams, ReachTheAudioFrameBridgeWithoutAMediaEngine) {
  // The audio parameters need no media engine: they go straight to the wrapper's audio frame
  // bridge.
  ExposedMediaEngineWrapper wrapper(nullptr);
  // One struct is reused, and only sample_rate changes between setters, so each getter can be
  // matched to its setter.
  velmo::rtc::AudioParams p;
  p.sample_rate = 48000;
  p.channels = 1;
  p.mode = 2;
  p.samples_per_call = 480;
  wrapper.setMixedAudioParams(p);
  p.sample_rate = 44100;
  wrapper.setPlaybackAudioParams(p);
  p.sample_rate = 32000;
  wrapper.setRecordAudioParams(p);
  p.sample_rate = 8000;
  wrapper.setEarMonitoringAudioParams(p);

  auto* bridge = wrapper.audioFrameBridge();
  // Still 48000 after p changed, which shows the setter kept a copy of the parameters.
  EXPECT_EQ(bridge->getMixedAudioParams().sample_rate, 48000);
  EXPECT_EQ(bridge->getMixedAudioParams().samples_per_call, 480);
  EXPECT_EQ(bridge->getPlaybackAudioParams().sample_rate, 44100);
  EXPECT_EQ(bridge->getRecordAudioParams().sample_rate, 32000);
  EXPECT_EQ(bridge->getEarMonitoringAudioParams().sample_rate, 8000);
  // mode 2 was carried through every setter, including this last one.
  EXPECT_EQ(bridge->getEarMonitoringAudioParams().mode, 2);
}

}  // namespace
