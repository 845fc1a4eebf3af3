/* Compiled as C: the rendering header must be plain C and its functions
 * callable from C. */
#include <stddef.h>
#include <string.h>

#include "velmo_tovu.h"
#include "velmo_tovu_rendering.h"

int tovu_rendering_c_api_check(void) {
  TovuRtcVideoFrameConfig config = EmptyTovuRtcVideoFrameConfig;
  TovuRtcVideoFrame frame;
  bool isNew = false;
  void* engine = CreateTovuApiEngine(NULL);
  TovuRtcRenderingHandle* rendering = CreateTovuRtcRendering(engine);
  int32_t code;

  if (!rendering) return 1;
  memset(&frame, 0, sizeof(frame));
  strcpy(config.channelId, "room");
  config.type = TOVU_VIDEO_SOURCE_REMOTE;
  AddVideoFrameCacheKey(rendering, &config);
  code = GetVideoFrameCache(rendering, &config, &frame, &isNew);
  RemoveVideoFrameCacheKey(rendering, &config);
  FreeTovuRtcRendering(rendering);
  DestroyTovuApiEngine(engine);
  return code == TOVU_FRAME_CACHE_NOTHING ? 0 : 2;
}
