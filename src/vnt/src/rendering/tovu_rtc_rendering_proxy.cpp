/*
 * Lets hosts reach an engine's rendering without owning it. Create looks the pointer up in the
 * engine registry and wraps the weak result in a proxy. Each proxy call locks that weak reference
 * for the duration of the call and forwards. Once the engine is gone, calls answer as a handle
 * without rendering.
 */
#include "rendering/tovu_rtc_rendering_proxy.h"

#include <new>

#include "rendering/tovu_rendering_registry.h"
#include "rendering/tovu_rtc_rendering_impl.h"
#include "tovu_macro.h"
#include "velmo_tovu.h"

namespace velmo {
namespace tovu {

// Defaulted here so the interfaces' destructors have one definition.
TovuRtcRendering::~TovuRtcRendering() = default;
VideoFrameObserverDelegate::~VideoFrameObserverDelegate() = default;

TovuRtcRendering* TovuRtcRendering::Create(void* apiEngine) {
  // Looked up, never dereferenced: anything but a live engine gets a handle
  // without rendering.
  std::weak_ptr<TovuRtcRenderingImpl> impl = findEngineRendering(apiEngine);
  // A null engine quietly yields an empty handle; only a non-null pointer that is not registered
  // is logged.
  if (apiEngine && impl.expired()) {
    TOVU_LOG_WARN("create rendering: {} is not a live api engine",
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(apiEngine)));
  }
  // nothrow: on allocation failure the host receives a null handle, which every export treats as
  // absent.
  return new (std::nothrow) TovuRtcRenderingProxy(std::move(impl));
}

int32_t TovuRtcRenderingProxy::AddVideoFrameObserverDelegate(const TovuRtcVideoFrameConfig* config,
                                                             VideoFrameObserverDelegate* delegate) {
  // The locked share keeps the rendering alive until the call returns, even if the engine goes
  // meanwhile. NOT_AVAILABLE lets a host tell a vanished engine apart from a refused delegate.
  if (auto impl = impl_.lock()) return impl->AddVideoFrameObserverDelegate(config, delegate);
  return TOVU_ERR_NOT_AVAILABLE;
}

void TovuRtcRenderingProxy::RemoveVideoFrameObserverDelegate(const int32_t* delegateId) {
  if (auto impl = impl_.lock()) impl->RemoveVideoFrameObserverDelegate(delegateId);
}

void TovuRtcRenderingProxy::AddVideoFrameCacheKey(const TovuRtcVideoFrameConfig* config) {
  if (auto impl = impl_.lock()) impl->AddVideoFrameCacheKey(config);
}

void TovuRtcRenderingProxy::RemoveVideoFrameCacheKey(const TovuRtcVideoFrameConfig* config) {
  if (auto impl = impl_.lock()) impl->RemoveVideoFrameCacheKey(config);
}

int32_t TovuRtcRenderingProxy::GetVideoFrameCache(const TovuRtcVideoFrameConfig* config, TovuRtcVideoFrame* frame,
                                                  bool* isNewFrame) {
  if (auto impl = impl_.lock()) return impl->GetVideoFrameCache(config, frame, isNewFrame);
  return TOVU_FRAME_CACHE_NOTHING;
}

}  // namespace tovu
}  // namespace velmo
