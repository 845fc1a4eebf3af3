#include "fake_device_managers.h"

namespace velmo {
namespace rtc {

int FakeIAudioDeviceManager::setRecordingDeviceVolume(int volume) {
  recordingDeviceVolume_.store(volume);
  return 0;
}

// A null out-parameter is skipped rather than written through.
int FakeIAudioDeviceManager::getRecordingDeviceVolume(int* volume) {
  if (volume) *volume = recordingDeviceVolume_.load();
  return 0;
}

}  // namespace rtc
}  // namespace velmo
