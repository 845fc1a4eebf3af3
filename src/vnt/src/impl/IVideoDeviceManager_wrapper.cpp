#include "impl/IVideoDeviceManager_wrapper.h"

#include "impl/engine_interface_query.h"
#include "impl/sdk_device_collection.h"
#include "tovu_macro.h"
#include "velmo_tovu.h"

namespace velmo {
namespace tovu {
namespace rtc {

using ::velmo::rtc::IVideoDeviceCollection;
using ::velmo::rtc::IVideoDeviceManager;

IVideoDeviceManagerWrapper::IVideoDeviceManagerWrapper(::velmo::rtc::IRtcEngine* rtcEngine)
    : velmo_rtc_IVideoDeviceManagerWrapperGen(rtcEngine, nullptr) {
  registerHandWrittenApis<IVideoDeviceManagerWrapper>();
}

IVideoDeviceManagerWrapper::~IVideoDeviceManagerWrapper() {
  if (video_device_manager_) {
    video_device_manager_->release();
    video_device_manager_ = nullptr;
  }
}

IVideoDeviceManager* IVideoDeviceManagerWrapper::getInterface(int* queryResult, int* errorCode) {
  if (!queryEngineInterfaceOnce<IVideoDeviceManager>(TOVU_SOURCE_LOC, rtc_engine_, ::velmo::rtc::VideoDeviceManager, static_cast<bool>(video_device_manager_),
                                     [this](IVideoDeviceManager* found) { video_device_manager_ = found; }, queryResult, errorCode)) {
    return nullptr;
  }
  return video_device_manager_;
}

// Every device that the collection reads without an error, in index order,
// each read into freshly cleared buffers.
int IVideoDeviceManagerWrapper::enumerateVideoDevices(const json& /*params*/, json& result) {
  int queryResult = 0;
  int errorCode = 0;
  const bool present = getInterface(&queryResult, &errorCode) != nullptr;
  if (errorCode != 0) return errorCode;
  if (!present || queryResult != 0) {
    result = json::object();
    result["result"] = json::array();
    return 0;
  }
  CollectionHold<IVideoDeviceCollection> collection(video_device_manager_->enumerateVideoDevices());
  if (!collection) return TOVU_ERR_FAILED;
  json devices = json::array();
  const int count = collection->getCount();
  DeviceText name;
  DeviceText id;
  for (int i = 0; i < count; ++i) {
    name.clear();
    id.clear();
    if (collection->getDevice(i, name.text, id.text) != 0) continue;
    devices.push_back({{"deviceName", name.str()}, {"deviceId", id.str()}});
  }
  result = json::object();
  result["result"] = std::move(devices);
  return 0;
}

// Not supported: the manager belongs to the SDK engine; the wrapper gives it
// back when it goes away.
int IVideoDeviceManagerWrapper::release(const json& /*params*/, json& /*result*/) {
  return TOVU_ERR_NOT_SUPPORTED;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
