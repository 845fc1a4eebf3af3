/*
 * Gives the SDK audio device manager a JSON interface. The four device calls go through two
 * helpers chosen by direction. Each helper fetches the manager through getInterface, which queries
 * the SDK engine once and caches the pointer, and then reads one collection from enumerate. The
 * cached manager is given back in the destructor.
 */
#include "impl/IAudioDeviceManager_wrapper.h"

#include "impl/engine_interface_query.h"
#include "impl/sdk_device_collection.h"
#include "tovu_macro.h"
#include "velmo_tovu.h"

namespace velmo {
namespace tovu {
namespace rtc {

using ::velmo::rtc::IAudioDeviceCollection;
using ::velmo::rtc::IAudioDeviceManager;

IAudioDeviceManagerWrapper::IAudioDeviceManagerWrapper(::velmo::rtc::IRtcEngine* rtcEngine)
    : velmo_rtc_IAudioDeviceManagerWrapperGen(rtcEngine, nullptr) {
  registerHandWrittenApis<IAudioDeviceManagerWrapper>();
}

IAudioDeviceManagerWrapper::~IAudioDeviceManagerWrapper() {
  // Released only when a query has cached one, so a wrapper that never needed the manager gives
  // nothing back.
  if (audio_device_manager_) {
    audio_device_manager_->release();
    audio_device_manager_ = nullptr;
  }
}

IAudioDeviceManager* IAudioDeviceManagerWrapper::getInterface(int* queryResult, int* errorCode) {
  // The query is told whether a manager is already cached, and the callback is the only place
  // where the cache is filled.
  if (!queryEngineInterfaceOnce<IAudioDeviceManager>(TOVU_SOURCE_LOC, rtc_engine_, ::velmo::rtc::AudioDeviceManager, static_cast<bool>(audio_device_manager_),
                                     [this](IAudioDeviceManager* found) { audio_device_manager_ = found; }, queryResult, errorCode)) {
    return nullptr;
  }
  return audio_device_manager_;
}

IAudioDeviceCollection* IAudioDeviceManagerWrapper::enumerate(Direction direction) {
  // Uses the cached manager directly, so getInterface must have succeeded before this is called.
  return direction == Direction::kPlayback ? audio_device_manager_->enumeratePlaybackDevices()
                                           : audio_device_manager_->enumerateRecordingDevices();
}

// Every device that the collection reads without an error, in index order.
// The buffers are cleared before each device: a device whose lookup writes
// no text gets the empty text, never its predecessor's.
int IAudioDeviceManagerWrapper::deviceList(Direction direction, json& result) {
  int queryResult = 0;
  int errorCode = 0;
  const bool present = getInterface(&queryResult, &errorCode) != nullptr;
  // A query error is the call's own failure and is returned before result is touched.
  if (errorCode != 0) return errorCode;
  // A missing manager or a nonzero query result is not an error here: the caller gets an empty
  // device list with code 0.
  if (!present || queryResult != 0) {
    result = json::object();
    result["result"] = json::array();
    return 0;
  }
  CollectionHold<IAudioDeviceCollection> collection(enumerate(direction));
  if (!collection) {
    TOVU_LOG_ERROR("error code: {}", TOVU_ERR_FAILED);
    return TOVU_ERR_FAILED;
  }
  json devices = json::array();
  const int count = collection->getCount();
  DeviceText name;
  DeviceText typeName;
  DeviceText id;
  for (int i = 0; i < count; ++i) {
    name.clear();
    typeName.clear();
    id.clear();
    // A device the SDK fails to read is left out. With three devices and device 1 failing, the
    // array holds only devices 0 and 2.
    if (collection->getDevice(i, name.text, typeName.text, id.text) != 0) continue;
    devices.push_back({{"deviceName", name.str()}, {"deviceTypeName", typeName.str()}, {"deviceId", id.str()}});
  }
  result = json::object();
  result["result"] = std::move(devices);
  return 0;
}

int IAudioDeviceManagerWrapper::defaultDevice(Direction direction, json& result) {
  int queryResult = 0;
  int errorCode = 0;
  const bool present = getInterface(&queryResult, &errorCode) != nullptr;
  int code = 0;
  // Unlike deviceList, a missing manager is left to interfaceReady, and its code is returned when
  // it declines.
  if (!wrap::interfaceReady(present, queryResult, errorCode, wrap::ResultKind::Int, result, code)) return code;
  CollectionHold<IAudioDeviceCollection> collection(enumerate(direction));
  if (!collection) {
    TOVU_LOG_ERROR("error code: {}", TOVU_ERR_FAILED);
    return TOVU_ERR_FAILED;
  }
  DeviceText name;
  DeviceText typeName;
  DeviceText id;
  const int ret = collection->getDefaultDevice(name.text, typeName.text, id.text);
  // The SDK's return value goes into result even when it is an error; the call itself still
  // returns 0.
  wrap::setResult(result, ret);
  const bool found = ret == 0;
  // Names are taken from the buffers only on success, so a failed lookup reports three empty
  // strings.
  wrap::setValue(result, "deviceName", found ? name.str() : std::string());
  wrap::setValue(result, "deviceTypeName", found ? typeName.str() : std::string());
  wrap::setValue(result, "deviceId", found ? id.str() : std::string());
  return 0;
}

int IAudioDeviceManagerWrapper::enumeratePlaybackDevices(const json& /*params*/, json& result) {
  return deviceList(Direction::kPlayback, result);
}

int IAudioDeviceManagerWrapper::enumerateRecordingDevices(const json& /*params*/, json& result) {
  return deviceList(Direction::kRecording, result);
}

// Not supported: the manager belongs to the SDK engine; the wrapper gives it
// back when it goes away.
int IAudioDeviceManagerWrapper::release(const json& /*params*/, json& /*result*/) {
  return TOVU_ERR_NOT_SUPPORTED;
}

int IAudioDeviceManagerWrapper::getPlaybackDefaultDevice(const json& /*params*/, json& result) {
  return defaultDevice(Direction::kPlayback, result);
}

int IAudioDeviceManagerWrapper::getRecordingDefaultDevice(const json& /*params*/, json& result) {
  return defaultDevice(Direction::kRecording, result);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
