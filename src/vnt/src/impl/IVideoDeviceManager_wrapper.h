// The JSON face of the SDK's video device manager ("VideoDeviceManager_..."
// APIs).
//
// The manager is queried from the SDK engine on the first call that needs it
// and kept as a plain pointer; the SDK engine owns it and the API engine keeps
// that engine alive for as long as this wrapper lives. It is given back with
// the manager's own `release` when the wrapper goes away. Device collections
// live only inside one API call; the SDK's collection interface has no API
// names of its own.
#pragma once

#include "gen/velmo_rtc_IVideoDeviceManagerWrapperGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class IVideoDeviceManagerWrapper : public velmo_rtc_IVideoDeviceManagerWrapperGen {
 public:
  explicit IVideoDeviceManagerWrapper(::velmo::rtc::IRtcEngine* rtcEngine);
  ~IVideoDeviceManagerWrapper() override;

  ::velmo::rtc::IVideoDeviceManager* getInterface(int* queryResult, int* errorCode) override;

  int enumerateVideoDevices(const json& params, json& result) override;
  int release(const json& params, json& result) override;

 private:
  ::velmo::rtc::IVideoDeviceManager* video_device_manager_ = nullptr;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
