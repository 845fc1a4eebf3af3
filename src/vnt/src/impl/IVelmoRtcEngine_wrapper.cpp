// Construction, initialisation, release and destruction of the engine wrapper,
// and the table of its hand-written API names.
#include "impl/IVelmoRtcEngine_wrapper.h"

#include <climits>

#include "impl/engine_bridges.h"
#include "impl/engine_log_settings.h"
#include "impl/first_frame_tracker.h"
#include "impl/retired_bridges.h"
#include "impl/sdk_engine_release.h"
#include "rendering/tovu_rtc_rendering_impl.h"
#include "sdk/velmo_sdk_factory.h"
#include "tovu_blocking_wait.h"
#include "tovu_macro.h"

namespace velmo {
namespace tovu {
namespace rtc {

IRtcEngineWrapper::IRtcEngineWrapper(velmo::rtc::IRtcEngine* rtcEngine, DeferredSdkCalls& later)
    : velmo_rtc_IRtcEngineWrapperGen(rtcEngine, nullptr) {
  TOVU_LOG_DEBUG("IRtcEngineWrapper::IRtcEngineWrapper");
  if (!rtc_engine_) {
    rtc_engine_ = createVelmoRtcEngine();
    own_rtc_engine_ = true;
    TOVU_LOG_DEBUG("createVelmoRtcEngine called, own the IRtcEngine.");
  }
  FirstFrameTracker::instance().addUser();

  direct_cdn_streaming_event_handler_.reset(new DirectCdnStreamingEventHandler());
  metadata_queue_observer_.reset(new MetadataQueueObserver(&metadata_send_queue_));
  // The generated bridges make way for the ones that emit this wrapper's events.
  audio_encoded_frame_observer_.reset(new AudioEncodedFrameObserver());
  audio_spectrum_observer_.reset(new AudioSpectrumObserver(0));
  event_handler_.reset(new RtcEngineEventHandler());
  metadata_observer_.reset(new MetadataObserver(metadata_queue_observer_.get()));
  async_worker_ = AsyncWorker::Create();
  for (int i = 0; i < kObserverKinds; ++i) {
    const Observer kind = static_cast<Observer>(i);
    attachments_[i].bind(
        later, *bridge(kind),
        [this, kind](ObserverAttachment::Target& out) {
          if (!rtc_engine_) return false;
          out = target(rtc_engine_, kind);
          return true;
        },
        [this] { return std::shared_ptr<const void>(weak_from_this().lock()); });
  }

  registerHandWrittenApis<IRtcEngineWrapper>();
}

IRtcEngineWrapper::~IRtcEngineWrapper() {
  // Held until the end, so that the rendering cannot go while it may still
  // hold this wrapper as its observer.
  std::shared_ptr<TovuRtcRenderingImpl> rendering = weak_rendering_.lock();
  if (rendering) rendering->RegisterVideoFrameRendererObserver(nullptr);

  // Other engine wrappers may still use the tracker; it empties itself when
  // the last one goes.
  FirstFrameTracker::instance().removeUser();

  // The SDK engine may outlive this wrapper (it is shared, or the caller's),
  // so everything this wrapper handed to it is taken back before the bridges
  // go, whoever owns the engine.
  detachFromEngine();
  if (own_rtc_engine_) {
    SdkEngineRelease releasing(rtc_engine_);
    velmo::rtc::IRtcEngine::release(true);
    TOVU_LOG_DEBUG("rtc_engine_->release called.");
  }

  // No synthesised event may run against a bridge that is about to go.
  async_worker_.reset();
  TOVU_LOG_DEBUG("IRtcEngineWrapper::~IRtcEngineWrapper");
  rendering.reset();
}

void IRtcEngineWrapper::detachFromEngine() {
  if (detached_.exchange(true)) return;
  closeEventHandlers();
  if (!rtc_engine_) return;
  if (!own_rtc_engine_) TOVU_LOG_DEBUG("unregister event handlers for shared IRtcEngine.");
  if (event_handler_attached_.exchange(false)) {
    // The SDK's removal waits for the deliveries through the handler on its
    // threads: a wait for a handler.
    const BlockingWait waiting;
    rtc_engine_->unregisterEventHandler(event_handler_.get());
    TOVU_LOG_DEBUG("rtc_engine_->unregisterEventHandler called.");
  }
  // Each observer the engine holds is detached, unless another wrapper's
  // bridge took its slot since; one whose detach the engine refuses stays
  // with it, without handlers.
  auto detach = [this](Observer kind, auto& owned) {
    attachment(kind).releaseOrRetire(target(rtc_engine_, kind), owned);
  };
  detach(Observer::kAudioEncodedFrame, audio_encoded_frame_observer_);
  detach(Observer::kAudioSpectrum, audio_spectrum_observer_);
  detach(Observer::kMetadata, metadata_observer_);
  // The SDK may call a streaming handler until the engine goes.
  if (cdn_handler_given_) retireBridge(direct_cdn_streaming_event_handler_.release());
}

void IRtcEngineWrapper::closeEventHandlers() {
  velmo_rtc_IRtcEngineWrapperGen::closeEventHandlers();
  if (direct_cdn_streaming_event_handler_) direct_cdn_streaming_event_handler_->closeEventHandlers();
  // Its events reach no handler any more: the worker's thread need not
  // wait, idle, for the destroy (which joins it).
  if (async_worker_) async_worker_->retire();
}

velmo::rtc::IRtcEngine* IRtcEngineWrapper::getInterface(int* queryResult, int* errorCode) { return rtc_engine_; }

void IRtcEngineWrapper::setMediaEngineAndRendering(const std::shared_ptr<IMediaEngineWrapper>& mediaEngineWrapper,
                                                   const std::shared_ptr<TovuRtcRenderingImpl>& rendering) {
  weak_media_engine_wrapper_ = mediaEngineWrapper;
  weak_rendering_ = rendering;
}

int IRtcEngineWrapper::initialize(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  velmo::rtc::RtcEngineContext context;
  if (!wrap::Params(params).record("context", context)) return TOVU_ERR_INVALID_PARAMS;
  // Whatever the caller passed: the SDK's events must reach the caller's
  // handlers through this wrapper's bridge.
  context.eventHandler = event_handler_.get();
  applySdkLogConfig(context.logConfig);

  const int ret = engine->initialize(context);
  event_handler_attached_.store(true);
  if (!own_rtc_engine_) engine->registerEventHandler(event_handler_.get());

  if (ret == 0) {
    if (std::shared_ptr<TovuRtcRenderingImpl> rendering = weak_rendering_.lock()) {
      rendering->Initialize();
      rendering->RegisterVideoFrameRendererObserver(this);
    }
  }
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineWrapper::release(const json& params, json& result) {
  // The engine stays usable: it is released or detached when the wrapper goes.
  jsonSet(result, "result", 0);
  return 0;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
