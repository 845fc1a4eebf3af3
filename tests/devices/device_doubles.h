// Stand-ins for the SDK's device managers, their collections and the local
// spatial audio engine, and an engine that hands them out (or fails to), so
// that a test sees what the wrappers ask of the SDK and give back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_rtc_engine.h"
#include "gen/fake_default_interfaces.h"
#include "sdk/gen/velmo_call_interfaces.h"

namespace devices_test {

using velmo::rtc::InterfaceId;

constexpr size_t kTextSize = 512;

// One device as a collection double reports it.
struct Device {
  std::string name;
  std::string typeName;
  std::string id;
  int answer = 0;       // what getDevice / getDefaultDevice returns for it
  bool writes = true;   // false: the lookup succeeds without writing a text
};

// Writes `text` as the SDK would: with its zero byte when it fits, cut to the
// buffer without one when it does not.
inline void writeText(char* buffer, const std::string& text) {
  const size_t n = text.size() < kTextSize ? text.size() + 1 : kTextSize;
  std::memcpy(buffer, text.c_str(), n);
}

// What one collection was asked.
struct CollectionLog {
  std::vector<int> reads;  // indexes given to getDevice
  int counts = 0;
  int defaults = 0;
  int releases = 0;
};

// Reports `count` devices (which may differ from the devices it knows, to
// catch reads past the count) and notes every read.
template <typename Base>
class CollectionDouble : public Base {
 public:
  CollectionDouble(std::vector<Device> devices, int count, Device defaultDevice)
      : devices_(std::move(devices)), count_(count), default_(std::move(defaultDevice)) {}

  int getCount() override {
    ++log_.counts;
    return count_;
  }
  void release() override { ++log_.releases; }

  CollectionLog log_;

 protected:
  // The device at `index`; a read outside the reported count is a fault.
  const Device* device(int index) {
    log_.reads.push_back(index);
    if (index < 0 || index >= count_ || static_cast<size_t>(index) >= devices_.size()) {
      ADD_FAILURE() << "device " << index << " read, the collection counts " << count_;
      return nullptr;
    }
    return &devices_[static_cast<size_t>(index)];
  }

  std::vector<Device> devices_;
  int count_;
  Device default_;
};

class AudioCollection : public CollectionDouble<velmo::rtc::DefaultIAudioDeviceCollection> {
 public:
  using CollectionDouble::CollectionDouble;

  int getDevice(int index, char* name, char* typeName, char* id) override {
    const Device* d = device(index);
    if (!d) return -1;
    if (d->writes) {
      writeText(name, d->name);
      writeText(typeName, d->typeName);
      writeText(id, d->id);
    }
    return d->answer;
  }
  int getDefaultDevice(char* name, char* typeName, char* id) override {
    ++log_.defaults;
    if (default_.writes) {
      writeText(name, default_.name);
      writeText(typeName, default_.typeName);
      writeText(id, default_.id);
    }
    return default_.answer;
  }
};

class VideoCollection : public CollectionDouble<velmo::rtc::DefaultIVideoDeviceCollection> {
 public:
  using CollectionDouble::CollectionDouble;

  int getDevice(int index, char* name, char* id) override {
    const Device* d = device(index);
    if (!d) return -1;
    if (d->writes) {
      writeText(name, d->name);
      writeText(id, d->id);
    }
    return d->answer;
  }
};

// Reference traffic of a counted double.
struct Counts {
  int addRefs = 0;
  int releases = 0;  // Release, the counted one
  int sdkReleases = 0;  // release, the SDK's own
};

// Hands out the collection a test prepared (null when none), keeping every
// collection it handed out for the test to inspect.
class AudioManager : public velmo::rtc::DefaultIAudioDeviceManager {
 public:
  void AddRef() override { ++counts_.addRefs; }
  int32_t Release() override {
    ++counts_.releases;
    return 1;
  }
  bool HasReferences() const override { return true; }
  void release() override { ++counts_.sdkReleases; }

  velmo::rtc::IAudioDeviceCollection* enumeratePlaybackDevices() override { return handOut(playback_); }
  velmo::rtc::IAudioDeviceCollection* enumerateRecordingDevices() override { return handOut(recording_); }

  int setPlaybackDeviceVolume(int volume) override {
    playbackVolume_ = volume;
    return 0;
  }
  int getPlaybackDeviceVolume(int* volume) override {
    *volume = playbackVolume_;
    return 0;
  }
  int setRecordingDeviceMute(bool mute) override {
    recordingMute_ = mute;
    return 0;
  }
  int getRecordingDeviceMute(bool* mute) override {
    *mute = recordingMute_;
    return 0;
  }

  // Set before the call: the next collection of each direction, or null.
  std::unique_ptr<AudioCollection> playback_;
  std::unique_ptr<AudioCollection> recording_;
  std::vector<std::unique_ptr<AudioCollection>> handedOut_;
  Counts counts_;
  int playbackVolume_ = 0;
  bool recordingMute_ = false;

 private:
  AudioCollection* handOut(std::unique_ptr<AudioCollection>& next) {
    if (!next) return nullptr;
    handedOut_.push_back(std::move(next));
    return handedOut_.back().get();
  }
};

class VideoManager : public velmo::rtc::DefaultIVideoDeviceManager {
 public:
  void release() override { ++counts_.sdkReleases; }
  velmo::rtc::IVideoDeviceCollection* enumerateVideoDevices() override {
    if (!next_) return nullptr;
    handedOut_.push_back(std::move(next_));
    return handedOut_.back().get();
  }
  int startDeviceTest(void* hwnd) override {
    hwnds_.push_back(hwnd);
    return 21;
  }

  std::unique_ptr<VideoCollection> next_;
  std::vector<std::unique_ptr<VideoCollection>> handedOut_;
  std::vector<void*> hwnds_;
  Counts counts_;
};

inline std::string describe(const float v[3]) {
  std::ostringstream out;
  out << v[0] << " " << v[1] << " " << v[2];
  return out.str();
}

// What the spatial audio engine received, as text, one entry per call.
class SpatialAudio : public velmo::rtc::DefaultILocalSpatialAudioEngine {
 public:
  void AddRef() override { ++counts_.addRefs; }
  int32_t Release() override {
    ++counts_.releases;
    return 1;
  }
  bool HasReferences() const override { return true; }
  void release() override { ++counts_.sdkReleases; }

  int initialize(const velmo::rtc::LocalSpatialAudioConfig& config) override {
    configEngine_ = config.rtcEngine;
    return note("initialize");
  }
  int updateSelfPosition(const float position[3], const float forward[3], const float right[3],
                         const float up[3]) override {
    return note("updateSelfPosition " + describe(position) + " | " + describe(forward) + " | " + describe(right) +
                " | " + describe(up));
  }
  int updateSelfPositionEx(const float position[3], const float forward[3], const float right[3], const float up[3],
                           const velmo::rtc::RtcConnection& connection) override {
    return note("updateSelfPositionEx " + describe(position) + " | " + describe(forward) + " | " +
                describe(right) + " | " + describe(up) + " | " +
                (connection.channelId ? connection.channelId : "<null>") + "/" +
                std::to_string(connection.localUid));
  }
  // Copies what it may read: exactly zoneCount zones.
  int setZones(velmo::rtc::SpatialAudioZone* zones, uint32_t zoneCount) override {
    zones_.assign(zones, zones + zoneCount);
    return note("setZones " + std::to_string(zoneCount));
  }
  int updateRemotePosition(uint32_t uid, const velmo::rtc::PositionInfo& info) override {
    return note("updateRemotePosition " + std::to_string(uid) + " " + describe(info.position) + " | " +
                describe(info.forward));
  }
  int setRemoteAudioAttenuation(uint32_t uid, double attenuation, bool forceSet) override {
    std::ostringstream out;
    out << "setRemoteAudioAttenuation " << uid << " " << attenuation << " " << forceSet;
    return note(out.str());
  }

  std::vector<std::string> calls_;
  std::vector<velmo::rtc::SpatialAudioZone> zones_;
  velmo::rtc::IRtcEngine* configEngine_ = nullptr;
  Counts counts_;
  int answer_ = 7;

 private:
  int note(const std::string& call) {
    calls_.push_back(call);
    return answer_;
  }
};

// The fake engine, except that its queries for the three interfaces answer
// `queryCode_` when that is set and hand out the doubles otherwise.
class DeviceEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  int queryInterface(InterfaceId iid, void** inter) override {
    queries_.push_back(static_cast<int>(iid));
    if (queryCode_ != 0) return queryCode_;
    switch (iid) {
      case velmo::rtc::AudioDeviceManager:
        *inter = static_cast<velmo::rtc::IAudioDeviceManager*>(&audio_);
        break;
      case velmo::rtc::VideoDeviceManager:
        *inter = static_cast<velmo::rtc::IVideoDeviceManager*>(&video_);
        break;
      case velmo::rtc::LocalSpatialAudioEngine:
        *inter = static_cast<velmo::rtc::ILocalSpatialAudioEngine*>(&spatial_);
        break;
      default:
        return FakeIRtcEngine::queryInterface(iid, inter);
    }
    return 0;
  }

  AudioManager audio_;
  VideoManager video_;
  SpatialAudio spatial_;
  std::vector<int> queries_;
  int queryCode_ = 0;
};

}  // namespace devices_test
