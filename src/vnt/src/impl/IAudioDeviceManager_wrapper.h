// The JSON face of the SDK's audio device manager ("AudioDeviceManager_..."
// APIs).
//
// The manager is queried from the SDK engine on the first call that needs it
// and kept as a plain pointer: queryInterface takes no reference for the
// caller, and the SDK engine, which the API engine keeps alive for as long as
// this wrapper lives, holds the manager. It is given back with the manager's
// own `release` when the wrapper goes away. Device collections live only
// inside one API call.
#pragma once

#include "gen/velmo_rtc_IAudioDeviceManagerWrapperGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class IAudioDeviceManagerWrapper : public velmo_rtc_IAudioDeviceManagerWrapperGen {
 public:
  explicit IAudioDeviceManagerWrapper(::velmo::rtc::IRtcEngine* rtcEngine);
  ~IAudioDeviceManagerWrapper() override;

  ::velmo::rtc::IAudioDeviceManager* getInterface(int* queryResult, int* errorCode) override;

  int enumeratePlaybackDevices(const json& params, json& result) override;
  int enumerateRecordingDevices(const json& params, json& result) override;
  int release(const json& params, json& result) override;

  int getPlaybackDefaultDevice(const json& params, json& result);
  int getRecordingDefaultDevice(const json& params, json& result);

 private:
  enum class Direction { kPlayback, kRecording };

  // The collection of one direction; null when the SDK gives none.
  ::velmo::rtc::IAudioDeviceCollection* enumerate(Direction direction);
  int deviceList(Direction direction, json& result);
  int defaultDevice(Direction direction, json& result);

  ::velmo::rtc::IAudioDeviceManager* audio_device_manager_ = nullptr;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
