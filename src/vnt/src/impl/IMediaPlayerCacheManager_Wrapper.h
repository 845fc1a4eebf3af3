// The JSON face of the SDK's process-wide player cache manager
// ("MediaPlayerCacheManager_..." APIs). The cache manager comes from the SDK
// export getMediaPlayerCacheManager, not from the engine, and outlives every
// wrapper: it is never released here.
#pragma once

#include "gen/velmo_rtc_IMediaPlayerCacheManagerWrapperGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class IMediaPlayerCacheManagerWrapper : public velmo_rtc_IMediaPlayerCacheManagerWrapperGen {
 public:
  explicit IMediaPlayerCacheManagerWrapper(::velmo::rtc::IRtcEngine* rtcEngine);
  ~IMediaPlayerCacheManagerWrapper() override;

  ::velmo::rtc::IMediaPlayerCacheManager* getInterface(int* queryResult, int* errorCode) override;
  int getCacheDir(const json& params, json& result) override;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
