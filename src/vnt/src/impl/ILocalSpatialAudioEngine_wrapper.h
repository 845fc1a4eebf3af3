// The JSON face of the SDK's local spatial audio engine
// ("LocalSpatialAudioEngine_..." APIs).
//
// The spatial audio engine is queried from the SDK engine on the first call
// that needs it and held as a counted reference in sdk_interface_ from then
// on: the wrapper's own reference keeps it alive whatever other users of the
// same SDK engine do, and is dropped when the wrapper goes away. The SDK's
// `release` of the spatial audio engine is never called from here.
#pragma once

#include "gen/velmo_rtc_ILocalSpatialAudioEngineWrapperGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class ILocalSpatialAudioEngineWrapper : public velmo_rtc_ILocalSpatialAudioEngineWrapperGen {
 public:
  explicit ILocalSpatialAudioEngineWrapper(::velmo::rtc::IRtcEngine* rtcEngine);

  ::velmo::rtc::RefPtr<::velmo::rtc::ILocalSpatialAudioEngine> getInterface(int* queryResult,
                                                                           int* errorCode) override;

  int release(const json& params, json& result) override;
  int updateSelfPositionEx(const json& params, json& result) override;
  int updateSelfPosition(const json& params, json& result) override;
  int setZones(const json& params, json& result) override;

 protected:
  bool readInitialize_config(const wrap::Params& in, ::velmo::rtc::LocalSpatialAudioConfig& value) override;

 private:
  // The interface for a hand-written method, or null; when null, `code` is
  // the method's answer and "result" may hold the failed query's code.
  ::velmo::rtc::RefPtr<::velmo::rtc::ILocalSpatialAudioEngine> haveInterface(json& result, int& code);
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
