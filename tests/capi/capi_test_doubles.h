// Recording stand-ins for the SDK's spatial audio and media engines, and an
// engine that hands them out (or hands out nothing), so that a test sees
// every SDK call, its arguments and the reference traffic around it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "fake_rtc_engine.h"
#include "sdk/gen/velmo_call_interfaces.h"

namespace tovu_capi_test {

using velmo::rtc::AudioFrame;
using velmo::rtc::ExternalVideoFrame;
using velmo::rtc::PositionInfo;
using velmo::rtc::RtcConnection;
using velmo::rtc::SpatialAudioZone;
using velmo::rtc::VideoEncodedFrameInfo;

// Every SDK call and reference operation, in order, as one text each.
struct CallLog {
  // Holds one text per SDK call or reference operation. Both recording doubles write to the same
  // CallLog, so a single sequence keeps the order across the two interfaces.
  std::vector<std::string> calls_;
  int result_ = 0;  // what every SDK method answers

  // Writes name(arg,arg) using a fold over the comma operator. For example,
  // record("muteRemoteAudioStream", 9u, true) stores "muteRemoteAudioStream(9,1)", because bool
  // streams as 1 without boolalpha.
  template <typename... Args>
  int record(const char* name, const Args&... args) {
    std::ostringstream out;
    out << name << "(";
    // Starts empty so the first argument has no leading comma. After each argument it becomes ",".
    const char* sep = "";
    ((out << sep << args, sep = ","), ...);
    (void)sep;  // unread when there are no arguments
    out << ")";
    calls_.push_back(out.str());
    // Returns result_, so every recording method answers whatever the test configured.
    return result_;
  }
};

// A null channelId is written as "<null>" rather than streamed. Channel "room" with uid 7 gives
// "room/7".
inline std::string describe(const RtcConnection& c) {
  std::ostringstream out;
  out << (c.channelId ? c.channelId : "<null>") << "/" << c.localUid;
  return out.str();
}

// Reads exactly three floats in default stream format, e.g. "[1.5 -2.5 3.25]".
inline std::string describe(const float v[3]) {
  std::ostringstream out;
  out << "[" << v[0] << " " << v[1] << " " << v[2] << "]";
  return out.str();
}

// Writes position then forward with no separator: "[1.5 -2.5 3.25][0.5 4.75 -6.5]".
inline std::string describe(const PositionInfo& p) { return describe(p.position) + describe(p.forward); }

class RecordingSpatialAudio : public velmo::rtc::ILocalSpatialAudioEngine {
 public:
  explicit RecordingSpatialAudio(CallLog& log) : log_(log) {}

  // Reference operations are logged as bare names without parentheses, so tests can tell them
  // apart from SDK calls, which always carry "(...)".
  void AddRef() override { log_.calls_.push_back("AddRef"); }
  int32_t Release() override {
    log_.calls_.push_back("Release");
    // Release frees nothing and answers 1. The object lives as a member of DoubleRtcEngine.
    return 1;
  }
  bool HasReferences() const override { return true; }
  void release() override { log_.calls_.push_back("release"); }
  // initialize and setParameters drop their arguments, so only the name reaches the log.
  int initialize(const velmo::rtc::LocalSpatialAudioConfig&) override { return log_.record("initialize"); }
  int updateRemotePosition(uint32_t uid, const PositionInfo& p) override {
    return log_.record("updateRemotePosition", uid, describe(p));
  }
  int updateRemotePositionEx(uint32_t uid, const PositionInfo& p, const RtcConnection& c) override {
    return log_.record("updateRemotePositionEx", uid, describe(p), describe(c));
  }
  int removeRemotePosition(uint32_t uid) override { return log_.record("removeRemotePosition", uid); }
  int removeRemotePositionEx(uint32_t uid, const RtcConnection& c) override {
    return log_.record("removeRemotePositionEx", uid, describe(c));
  }
  int clearRemotePositionsEx(const RtcConnection& c) override {
    return log_.record("clearRemotePositionsEx", describe(c));
  }
  int updateSelfPositionEx(const float position[3], const float forward[3], const float right[3],
                           const float up[3], const RtcConnection& c) override {
    return log_.record("updateSelfPositionEx", describe(position), describe(forward), describe(right),
                       describe(up), describe(c));
  }
  int setMaxAudioRecvCount(int maxCount) override { return log_.record("setMaxAudioRecvCount", maxCount); }
  int setAudioRecvRange(float range) override { return log_.record("setAudioRecvRange", range); }
  int setDistanceUnit(float unit) override { return log_.record("setDistanceUnit", unit); }
  int updateSelfPosition(const float position[3], const float forward[3], const float right[3],
                         const float up[3]) override {
    return log_.record("updateSelfPosition", describe(position), describe(forward), describe(right), describe(up));
  }
  int updatePlayerPositionInfo(int playerId, const PositionInfo& p) override {
    return log_.record("updatePlayerPositionInfo", playerId, describe(p));
  }
  int setParameters(const char*) override { return log_.record("setParameters"); }
  int muteLocalAudioStream(bool mute) override { return log_.record("muteLocalAudioStream", mute); }
  int muteAllRemoteAudioStreams(bool mute) override { return log_.record("muteAllRemoteAudioStreams", mute); }
  int muteRemoteAudioStream(uint32_t uid, bool mute) override {
    return log_.record("muteRemoteAudioStream", uid, mute);
  }
  int setRemoteAudioAttenuation(uint32_t uid, double attenuation, bool forceSet) override {
    return log_.record("setRemoteAudioAttenuation", uid, attenuation, forceSet);
  }
  int setZones(SpatialAudioZone* zones, uint32_t zoneCount) override {
    // Keeps the zones pointer for inspection, while the log gets only the count. Null zones with
    // count 0 is logged as "setZones(0)".
    zones_ = zones;
    return log_.record("setZones", zoneCount);
  }
  int setPlayerAttenuation(int playerId, double attenuation, bool forceSet) override {
    return log_.record("setPlayerAttenuation", playerId, attenuation, forceSet);
  }
  int clearRemotePositions() override { return log_.record("clearRemotePositions"); }

  // The last pointer given to setZones. It stays null until that call.
  SpatialAudioZone* zones_ = nullptr;

 private:
  CallLog& log_;
};

class RecordingMediaEngine : public velmo::media::IMediaEngine {
 public:
  explicit RecordingMediaEngine(CallLog& log) : log_(log) {}

  // All observer, source, sink and track methods log the same "other", so an unexpected call shows
  // up in the sequence without details.
  int registerAudioFrameObserver(velmo::rtc::IAudioFrameObserver*) override { return log_.record("other"); }
  int registerVideoFrameObserver(velmo::rtc::IVideoFrameObserver*) override { return log_.record("other"); }
  int registerVideoEncodedFrameObserver(velmo::rtc::IVideoEncodedFrameObserver*) override {
    return log_.record("other");
  }
  int registerFaceInfoObserver(velmo::rtc::IFaceInfoObserver*) override { return log_.record("other"); }
  int pushAudioFrame(AudioFrame* frame, uint32_t trackId) override {
    // Keeps the address and copies the contents as they are at call time, so tests can check the
    // SDK got a different record holding the same fields. The frame is dereferenced
    // unconditionally.
    audioFrameAddress_ = frame;
    audioFrame_ = *frame;
    return log_.record("pushAudioFrame", trackId);
  }
  int pullAudioFrame(AudioFrame* frame) override {
    audioFrameAddress_ = frame;
    audioFrame_ = *frame;
    // Runs after the copy, so audioFrame_ holds the contents from before the simulated fill, while
    // the hook may write through frame.buffer and change the frame's fields.
    if (onPull_) onPull_(*frame);
    return log_.record("pullAudioFrame");
  }
  int setExternalVideoSource(bool, bool, int, const velmo::rtc::SenderOptions&) override {
    return log_.record("other");
  }
  int setExternalAudioSource(bool, int, int, bool, bool) override { return log_.record("other"); }
  uint32_t createCustomAudioTrack(int, const velmo::rtc::CustomAudioTrackConfig&) override {
    // Answers result_ converted to uint32_t.
    return static_cast<uint32_t>(log_.record("other"));
  }
  int destroyCustomAudioTrack(uint32_t) override { return log_.record("other"); }
  int setExternalAudioSink(bool, int, int) override { return log_.record("other"); }
  int enableCustomAudioLocalPlayback(uint32_t, bool) override { return log_.record("other"); }
  int pushVideoFrame(ExternalVideoFrame* frame, uint32_t videoTrackId) override {
    videoFrameAddress_ = frame;
    videoFrame_ = *frame;
    return log_.record("pushVideoFrame", videoTrackId);
  }
  int pushEncodedVideoImage(const uint8_t* imageBuffer, uint64_t length, const VideoEncodedFrameInfo& info,
                            uint32_t videoTrackId) override {
    // Only the buffer pointer is kept; the bytes are not copied. The info is kept both as an
    // address and as a copy.
    imageBuffer_ = imageBuffer;
    encodedInfoAddress_ = &info;
    encodedInfo_ = info;
    // The log carries only the length and track id.
    return log_.record("pushEncodedVideoImage", length, videoTrackId);
  }
  int addVideoFrameRenderer(velmo::rtc::IVideoFrameObserver*) override { return log_.record("other"); }
  int removeVideoFrameRenderer(velmo::rtc::IVideoFrameObserver*) override { return log_.record("other"); }
  // Logged as the bare "release" that follows each media engine call.
  void release() override { log_.calls_.push_back("release"); }

  // What the SDK received: the address it was given and the record's
  // contents at the time of the call.
  const AudioFrame* audioFrameAddress_ = nullptr;
  AudioFrame audioFrame_{};
  const ExternalVideoFrame* videoFrameAddress_ = nullptr;
  ExternalVideoFrame videoFrame_{};
  const uint8_t* imageBuffer_ = nullptr;
  const VideoEncodedFrameInfo* encodedInfoAddress_ = nullptr;
  VideoEncodedFrameInfo encodedInfo_{};
  // Runs inside pullAudioFrame, as the SDK filling the frame would.
  void (*onPull_)(AudioFrame& frame) = nullptr;

 private:
  CallLog& log_;
};

// The fake SDK engine, except that it answers the spatial audio and media
// engine queries with the recording doubles, or with nothing.
class DoubleRtcEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  // The default is true. Passing false makes queryInterface report success without writing *inter.
  explicit DoubleRtcEngine(bool handsOutInterfaces = true) : handsOut_(handsOutInterfaces) {}

  int queryInterface(velmo::rtc::InterfaceId iid, void** inter) override {
    // Every query is recorded by numeric id, even when nothing is handed out.
    queries_.push_back(static_cast<int>(iid));
    // *inter keeps whatever value the caller put there.
    if (!handsOut_) return 0;  // a success code that must not be trusted
    if (iid == velmo::rtc::LocalSpatialAudioEngine) {
      *inter = static_cast<velmo::rtc::ILocalSpatialAudioEngine*>(&spatial_);
    } else if (iid == velmo::rtc::MediaEngine) {
      *inter = static_cast<velmo::media::IMediaEngine*>(&media_);
    }
    // Ids other than the two handled ones also answer 0 and leave *inter unchanged.
    return 0;
  }

  // Declaration order matters: log_ is built before spatial_ and media_, which bind references to
  // it. Moving it below them would bind to an object not yet constructed.
  CallLog log_;
  RecordingSpatialAudio spatial_{log_};
  RecordingMediaEngine media_{log_};
  // Interface ids in the order they were queried.
  std::vector<int> queries_;

 private:
  bool handsOut_;
};

}  // namespace tovu_capi_test
