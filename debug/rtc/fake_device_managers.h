// The fake audio and video device managers and their device collections.
#pragma once

#include <atomic>

#include "fake_ref_counted.h"
#include "gen/fake_default_interfaces.h"

namespace velmo {
namespace rtc {

// A collection lists no device. Each enumeration makes a new one that
// belongs to the caller: its `release` frees it (the managers keep no list,
// so repeated enumerations do not pile up).
class FakeIAudioDeviceCollection : public DefaultIAudioDeviceCollection {
 public:
  void release() override { delete this; }
};

class FakeIVideoDeviceCollection : public DefaultIVideoDeviceCollection {
 public:
  void release() override { delete this; }
};

// One per fake engine, which holds a counted reference. `release` is how a
// wrapper gives the manager back after queryInterface (which takes no
// reference), so it does nothing.
class FakeIAudioDeviceManager : public FakeRefCounted<DefaultIAudioDeviceManager> {
 public:
  IAudioDeviceCollection* enumeratePlaybackDevices() override { return new FakeIAudioDeviceCollection(); }
  IAudioDeviceCollection* enumerateRecordingDevices() override { return new FakeIAudioDeviceCollection(); }
  int setRecordingDeviceVolume(int volume) override;
  int getRecordingDeviceVolume(int* volume) override;

 private:
  std::atomic<int> recordingDeviceVolume_{0};
};

// One per fake engine, owned by it; `release` does nothing for the same
// reason as above.
class FakeIVideoDeviceManager : public DefaultIVideoDeviceManager {
 public:
  IVideoDeviceCollection* enumerateVideoDevices() override { return new FakeIVideoDeviceCollection(); }
};

}  // namespace rtc
}  // namespace velmo
