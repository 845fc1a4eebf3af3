// Test doubles of the SDK for the media engine wrapper: a media engine that
// records every call with its arguments as JSON and answers what the test
// sets, and an SDK engine that hands it out (or fails to).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gen/fake_default_interfaces.h"
#include "impl/IMediaEngine_Wrapper.h"
#include "test_deferred_calls.h"
// The wrapper keeps its bridges by their generated classes; these make them
// convertible to the SDK interfaces.
#include "bridges/media_audio_frame_observer.h"
#include "bridges/media_face_info_observer.h"
#include "bridges/media_video_encoded_frame_observer.h"
#include "bridges/media_video_frame_observer.h"
#include "tovu_json.h"

namespace media_test {

using velmo::tovu::json;

// Media engine double. Each override records its arguments into calls and returns answer;
// createCustomAudioTrack returns trackAnswer. A register call keeps its observer only when answer
// is 0, so a refused detach leaves the previous pointer in place.
class RecordingMediaEngine : public velmo::media::DefaultIMediaEngine {
 public:
  // Each call as {"op": name, argument: value...}; observers by address.
  std::vector<json> calls;
  int answer = 0;              // what every int operation answers
  uint32_t trackAnswer = 0;    // what createCustomAudioTrack answers
  int pulledSamples = 441;     // pullAudioFrame writes this into the frame

  // The last observer each register call accepted; a detach answered with 0 sets it back to null.
  velmo::rtc::IAudioFrameObserver* audioFrameObserver = nullptr;
  velmo::rtc::IVideoFrameObserver* videoFrameObserver = nullptr;
  velmo::rtc::IVideoEncodedFrameObserver* videoEncodedFrameObserver = nullptr;
  velmo::rtc::IFaceInfoObserver* faceInfoObserver = nullptr;

  // The operations called, in order.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    // get<std::string> throws if op is missing or not text; record always sets it.
    for (const json& c : calls) out.push_back(c["op"].get<std::string>());
    return out;
  }

  int registerAudioFrameObserver(velmo::rtc::IAudioFrameObserver* observer) override {
    // Recorded before the answer is checked, so refused registrations show up in calls too.
    record("registerAudioFrameObserver", {{"observer", address(observer)}});
    if (answer == 0) audioFrameObserver = observer;
    return answer;
  }
  int registerVideoFrameObserver(velmo::rtc::IVideoFrameObserver* observer) override {
    record("registerVideoFrameObserver", {{"observer", address(observer)}});
    if (answer == 0) videoFrameObserver = observer;
    return answer;
  }
  int registerVideoEncodedFrameObserver(velmo::rtc::IVideoEncodedFrameObserver* observer) override {
    record("registerVideoEncodedFrameObserver", {{"observer", address(observer)}});
    if (answer == 0) videoEncodedFrameObserver = observer;
    return answer;
  }
  int registerFaceInfoObserver(velmo::rtc::IFaceInfoObserver* observer) override {
    record("registerFaceInfoObserver", {{"observer", address(observer)}});
    if (answer == 0) faceInfoObserver = observer;
    return answer;
  }
  int pushAudioFrame(velmo::rtc::AudioFrame* frame, uint32_t trackId) override {
    json f;
    // Dereferences frame, so the wrapper must always pass one.
    velmo::rtc::to_json(f, *frame);
    record("pushAudioFrame", {{"frame", f}, {"trackId", trackId}});
    return answer;
  }
  int pullAudioFrame(velmo::rtc::AudioFrame* frame) override {
    json f;
    // Recorded before the write below, so calls shows the frame the wrapper sent while the caller
    // gets samplesPerChannel 441.
    velmo::rtc::to_json(f, *frame);
    record("pullAudioFrame", {{"frame", f}});
    frame->samplesPerChannel = pulledSamples;
    return answer;
  }
  int setExternalVideoSource(bool enabled, bool useTexture, int sourceType,
                             const velmo::rtc::SenderOptions& encodedVideoOption) override {
    json o;
    velmo::rtc::to_json(o, encodedVideoOption);
    record("setExternalVideoSource",
           {{"enabled", enabled}, {"useTexture", useTexture}, {"sourceType", sourceType}, {"encodedVideoOption", o}});
    return answer;
  }
  int setExternalAudioSource(bool enabled, int sampleRate, int channels, bool localPlayback, bool publish) override {
    record("setExternalAudioSource", {{"enabled", enabled},
                                      {"sampleRate", sampleRate},
                                      {"channels", channels},
                                      {"localPlayback", localPlayback},
                                      {"publish", publish}});
    return answer;
  }
  // Answers trackAnswer, not answer, so an unsigned value larger than any int can be returned.
  uint32_t createCustomAudioTrack(int trackType, const velmo::rtc::CustomAudioTrackConfig& config) override {
    json c;
    velmo::rtc::to_json(c, config);
    record("createCustomAudioTrack", {{"trackType", trackType}, {"config", c}});
    return trackAnswer;
  }
  int destroyCustomAudioTrack(uint32_t trackId) override {
    record("destroyCustomAudioTrack", {{"trackId", trackId}});
    return answer;
  }
  int setExternalAudioSink(bool enabled, int sampleRate, int channels) override {
    record("setExternalAudioSink", {{"enabled", enabled}, {"sampleRate", sampleRate}, {"channels", channels}});
    return answer;
  }
  int enableCustomAudioLocalPlayback(uint32_t trackId, bool enabled) override {
    record("enableCustomAudioLocalPlayback", {{"trackId", trackId}, {"enabled", enabled}});
    return answer;
  }
  int pushVideoFrame(velmo::rtc::ExternalVideoFrame* frame, uint32_t videoTrackId) override {
    json f;
    velmo::rtc::to_json(f, *frame);
    record("pushVideoFrame", {{"frame", f}, {"videoTrackId", videoTrackId}});
    return answer;
  }
  int pushEncodedVideoImage(const uint8_t* imageBuffer, uint64_t length,
                            const velmo::rtc::VideoEncodedFrameInfo& info, uint32_t videoTrackId) override {
    json i;
    velmo::rtc::to_json(i, info);
    // The buffer is recorded by address and the length as uint64_t, so values up to UINT64_MAX
    // survive in JSON.
    record("pushEncodedVideoImage", {{"imageBuffer", address(imageBuffer)},
                                     {"length", length},
                                     {"videoEncodedFrameInfo", i},
                                     {"videoTrackId", videoTrackId}});
    return answer;
  }
  // Renderer calls are recorded like any other, so a wrapper that forwards them would show up in
  // calls.
  int addVideoFrameRenderer(velmo::rtc::IVideoFrameObserver* renderer) override {
    record("addVideoFrameRenderer", {{"renderer", address(renderer)}});
    return answer;
  }
  int removeVideoFrameRenderer(velmo::rtc::IVideoFrameObserver* renderer) override {
    record("removeVideoFrameRenderer", {{"renderer", address(renderer)}});
    return answer;
  }
  // Recorded with no arguments; only op appears.
  void release() override { record("release", json::object()); }

  // Pointers become integers for JSON; null becomes 0, which is how a detach shows.
  static uint64_t address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

 private:
  // Takes args by value and adds op last, so an argument named op would be overwritten.
  void record(const char* op, json args) {
    args["op"] = op;
    calls.push_back(std::move(args));
  }
};

// SDK engine double that hands out the media engine given to it, or fails with queryCode.
class MediaEngineProvider : public velmo::rtc::DefaultIRtcEngine {
 public:
  explicit MediaEngineProvider(velmo::media::IMediaEngine* mediaEngine) : media_engine_(mediaEngine) {}

  int queryCode = 0;  // a non-zero code makes every query fail with it
  int queries = 0;    // how often the media engine was asked for

  int queryInterface(velmo::rtc::InterfaceId iid, void** inter) override {
    // Other interface ids answer -1 and are not counted.
    if (iid != velmo::rtc::MediaEngine) return -1;
    // Counted before the failure check, so failed queries count too.
    ++queries;
    // On failure *inter is left untouched.
    if (queryCode != 0) return queryCode;
    *inter = media_engine_;
    return 0;
  }

 private:
  // Borrowed; the provider never deletes it.
  velmo::media::IMediaEngine* media_engine_;
};

// The wrapper with its bridges in reach of the tests.
class ExposedMediaEngineWrapper : public velmo::tovu::rtc::IMediaEngineWrapper {
 public:
  // engine may be null, which gives a wrapper that answers TOVU_ERR_NOT_AVAILABLE.
  explicit ExposedMediaEngineWrapper(velmo::rtc::IRtcEngine* engine) : IMediaEngineWrapper(engine, tovu_test::testLater()) {}

  // Raw pointers to bridges the wrapper still owns; they are only valid while the wrapper lives.
  velmo::rtc::IAudioFrameObserver* audioFrameBridge() const { return audio_frame_observer_.get(); }
  velmo::rtc::IVideoFrameObserver* videoFrameBridge() const { return video_frame_observer_.get(); }
  velmo::rtc::IVideoEncodedFrameObserver* videoEncodedFrameBridge() const { return video_encoded_frame_observer_.get(); }
  velmo::rtc::IFaceInfoObserver* faceInfoBridge() const { return face_info_observer_.get(); }
};

}  // namespace media_test
