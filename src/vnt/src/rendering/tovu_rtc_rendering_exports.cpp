// The C functions of the rendering.
#include "tovu_rtc_rendering.h"
#include "velmo_tovu_rendering.h"

using velmo::tovu::TovuRtcRendering;

TOVU_EXTERN_C TOVU_API const TovuRtcVideoFrameConfig EmptyTovuRtcVideoFrameConfig = {0, 1, 0, {0}, 0, 6};

TOVU_EXTERN_C TOVU_API TovuRtcRenderingHandle* CreateTovuRtcRendering(void* apiEngine) {
  return TovuRtcRendering::Create(apiEngine);
}

TOVU_EXTERN_C TOVU_API void FreeTovuRtcRendering(TovuRtcRenderingHandle* rendering) { delete rendering; }

TOVU_EXTERN_C TOVU_API void AddVideoFrameCacheKey(TovuRtcRenderingHandle* rendering,
                                                  const TovuRtcVideoFrameConfig* config) {
  if (rendering && config) rendering->AddVideoFrameCacheKey(config);
}

TOVU_EXTERN_C TOVU_API void RemoveVideoFrameCacheKey(TovuRtcRenderingHandle* rendering,
                                                     const TovuRtcVideoFrameConfig* config) {
  if (rendering && config) rendering->RemoveVideoFrameCacheKey(config);
}

TOVU_EXTERN_C TOVU_API int32_t GetVideoFrameCache(TovuRtcRenderingHandle* rendering,
                                                  const TovuRtcVideoFrameConfig* config, TovuRtcVideoFrame* frame,
                                                  bool* isNewFrame) {
  if (!rendering || !config || !frame || !isNewFrame) return TOVU_FRAME_CACHE_NOTHING;
  return rendering->GetVideoFrameCache(config, frame, isNewFrame);
}
