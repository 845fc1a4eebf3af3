#include "impl/ILocalSpatialAudioEngine_wrapper.h"

#include <cstdint>
#include <vector>

#include "impl/engine_interface_query.h"
#include "model/tovu_json_convert.h"
#include "tovu_macro.h"
#include "velmo_tovu.h"

namespace velmo {
namespace tovu {
namespace rtc {

using ::velmo::rtc::ILocalSpatialAudioEngine;
using ::velmo::rtc::RefPtr;

namespace {

// What setZones answers without calling the SDK when there is no zone to set.
constexpr int kNoZones = 4;

// The four axis vectors of a position, each taken from an array of exactly
// three numbers (a boolean counts as 0 or 1): the SDK reads three floats per
// vector, so no shorter or longer array is accepted.
struct SelfPosition {
  float position[3] = {};
  float forward[3] = {};
  float right[3] = {};
  float up[3] = {};

  bool read(const json& params) {
    return readVector(params, "position", position) && readVector(params, "axisForward", forward) &&
           readVector(params, "axisRight", right) && readVector(params, "axisUp", up);
  }

 private:
  static bool readVector(const json& params, const char* key, float out[3]) {
    if (!jsonHasArray(params, key)) return false;
    const json& items = params[key];
    if (items.size() != 3) return false;
    for (size_t i = 0; i < 3; ++i) {
      const json& item = items[i];
      if (item.is_number()) {
        out[i] = jsonNumberAs<float>(item);
      } else if (item.is_boolean()) {
        out[i] = item.get<bool>() ? 1.0f : 0.0f;
      } else {
        return false;
      }
    }
    return true;
  }
};

}  // namespace

ILocalSpatialAudioEngineWrapper::ILocalSpatialAudioEngineWrapper(::velmo::rtc::IRtcEngine* rtcEngine)
    : velmo_rtc_ILocalSpatialAudioEngineWrapperGen(rtcEngine, nullptr) {
  registerHandWrittenApis<ILocalSpatialAudioEngineWrapper>();
}

// queryInterface takes no reference for the caller: caching the engine in
// sdk_interface_ takes the wrapper's own.
RefPtr<ILocalSpatialAudioEngine> ILocalSpatialAudioEngineWrapper::getInterface(int* queryResult, int* errorCode) {
  if (!queryEngineInterfaceOnce<ILocalSpatialAudioEngine>(TOVU_SOURCE_LOC, rtc_engine_, ::velmo::rtc::LocalSpatialAudioEngine, static_cast<bool>(sdk_interface_),
                                     [this](ILocalSpatialAudioEngine* found) { sdk_interface_.reset(found); }, queryResult, errorCode)) {
    return nullptr;
  }
  return sdk_interface_;
}

RefPtr<ILocalSpatialAudioEngine> ILocalSpatialAudioEngineWrapper::haveInterface(json& result, int& code) {
  int queryResult = 0;
  int errorCode = 0;
  RefPtr<ILocalSpatialAudioEngine> iface = getInterface(&queryResult, &errorCode);
  if (!wrap::interfaceReady(static_cast<bool>(iface), queryResult, errorCode, wrap::ResultKind::Int, result, code)) {
    return nullptr;
  }
  return iface;
}

// The spatial audio engine belongs to the SDK engine: this name changes
// nothing, and the cached reference stays for later calls.
int ILocalSpatialAudioEngineWrapper::release(const json& /*params*/, json& /*result*/) { return 0; }

// The configuration names the wrapper's own SDK engine; the caller's
// parameters are not read.
bool ILocalSpatialAudioEngineWrapper::readInitialize_config(const wrap::Params& /*in*/,
                                                            ::velmo::rtc::LocalSpatialAudioConfig& value) {
  value.rtcEngine = rtc_engine_;
  return true;
}

int ILocalSpatialAudioEngineWrapper::updateSelfPosition(const json& params, json& result) {
  int code = 0;
  RefPtr<ILocalSpatialAudioEngine> iface = haveInterface(result, code);
  if (!iface) return code;
  SelfPosition self;
  if (!self.read(params)) return TOVU_ERR_INVALID_PARAMS;
  wrap::setResult(result, iface->updateSelfPosition(self.position, self.forward, self.right, self.up));
  return 0;
}

// The connection is looked at only after the four vectors have passed.
int ILocalSpatialAudioEngineWrapper::updateSelfPositionEx(const json& params, json& result) {
  int code = 0;
  RefPtr<ILocalSpatialAudioEngine> iface = haveInterface(result, code);
  if (!iface) return code;
  SelfPosition self;
  if (!self.read(params)) return TOVU_ERR_INVALID_PARAMS;
  ::velmo::rtc::RtcConnection connection;
  if (!wrap::Params(params).record("connection", connection)) return TOVU_ERR_INVALID_PARAMS;
  wrap::setResult(result,
                  iface->updateSelfPositionEx(self.position, self.forward, self.right, self.up, connection));
  return 0;
}

// The count passed to the SDK never exceeds the zones the caller sent: a
// larger "zoneCount" (or a negative one, which reads as a huge unsigned
// number) is cut to the array's size, a smaller one leaves the rest unused.
int ILocalSpatialAudioEngineWrapper::setZones(const json& params, json& result) {
  int code = 0;
  RefPtr<ILocalSpatialAudioEngine> iface = haveInterface(result, code);
  if (!iface) return code;
  uint32_t zoneCount = 0;
  if (!jsonHasArray(params, "zones") || !wrap::Params(params).u32("zoneCount", zoneCount)) {
    return TOVU_ERR_INVALID_PARAMS;
  }
  const json& items = params["zones"];
  if (items.size() < zoneCount) zoneCount = static_cast<uint32_t>(items.size());
  if (zoneCount == 0) {
    TOVU_LOG_INFO("setZones: parameter zoneCount is {}, no zone to set", zoneCount);
    wrap::setResult(result, kNoZones);
    return 0;
  }
  std::vector<::velmo::rtc::SpatialAudioZone> zones(zoneCount);
  {
    // A member of the wrong kind keeps its zero; no zone decoding fails the call.
    DecodeScope scope;
    for (uint32_t i = 0; i < zoneCount; ++i) {
      if (items[i].is_object()) from_json(items[i], zones[i]);
    }
  }
  wrap::setResult(result, iface->setZones(zones.data(), zoneCount));
  return 0;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
