// Handler and observer registration: the caller's handlers go onto the
// wrapper's bridges, and a bridge goes to the SDK engine while it has
// handlers to serve.
#include "impl/IVelmoRtcEngine_wrapper.h"

#include "impl/engine_bridges.h"
#include "impl/engine_params.h"
#include "tovu_macro.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

// What an observer API reads besides the handler: nothing.
bool noMoreKeys() { return true; }

}  // namespace

bool IRtcEngineWrapper::engineAndHandler(const json& params, json& result, velmo::rtc::IRtcEngine*& engine,
                                         TovuEventHandler*& handler, int& code) {
  if (!wrap::interfaceReady(*this, engine, result, code)) return false;
  if (readEventHandler(params, handler)) return true;
  code = TOVU_ERR_INVALID_PARAMS;
  return false;
}

EventHandlerList* IRtcEngineWrapper::bridge(Observer kind) const {
  switch (kind) {
    case Observer::kAudioEncodedFrame:
      return audio_encoded_frame_observer_.get();
    case Observer::kAudioSpectrum:
      return audio_spectrum_observer_.get();
    case Observer::kMetadata:
      break;
  }
  return metadata_observer_.get();
}

// Metadata type 0 (video) whatever the caller sends: the queue serves video.
// The audio encoded frame observer attaches with the configuration its last
// registration gave, and detaches with the default one (null): the engine
// keeps one, so its slot is the engine's. The spectrum and metadata
// observers are registered and unregistered by name, each beside the others
// of the engines sharing the SDK engine: each bridge has a slot of its own.
ObserverAttachment::Target IRtcEngineWrapper::target(velmo::rtc::IRtcEngine* engine, Observer kind) {
  ObserverAttachment::Target out;
  out.slot = kind == Observer::kAudioEncodedFrame ? ObserverSlot{engine, static_cast<int>(kind)}
                                                  : ObserverSlot{bridge(kind), static_cast<int>(kind)};
  switch (kind) {
    case Observer::kAudioEncodedFrame: {
      auto* observer = static_cast<AudioEncodedFrameObserver*>(audio_encoded_frame_observer_.get());
      out.calls.attach = [this, engine, observer] {
        velmo::rtc::AudioEncodedFrameObserverConfig config;
        {
          std::lock_guard<std::mutex> lock(observers_mutex_);
          config = encoded_frame_config_;
        }
        return engine->registerAudioEncodedFrameObserver(config, observer);
      };
      out.calls.detach = [engine] {
        TOVU_LOG_DEBUG("rtc_engine_->registerAudioEncodedFrameObserver called.");
        return engine->registerAudioEncodedFrameObserver(velmo::rtc::AudioEncodedFrameObserverConfig{}, nullptr);
      };
      break;
    }
    case Observer::kAudioSpectrum: {
      auto* observer = static_cast<AudioSpectrumObserver*>(audio_spectrum_observer_.get());
      out.calls.attach = [engine, observer] { return engine->registerAudioSpectrumObserver(observer); };
      out.calls.detach = [engine, observer] {
        TOVU_LOG_DEBUG("rtc_engine_->unregisterAudioSpectrumObserver called.");
        return engine->unregisterAudioSpectrumObserver(observer);
      };
      break;
    }
    case Observer::kMetadata: {
      auto* observer = static_cast<MetadataObserver*>(metadata_observer_.get());
      out.calls.attach = [engine, observer] { return engine->registerMediaMetadataObserver(observer, 0); };
      out.calls.detach = [engine, observer] {
        TOVU_LOG_DEBUG("rtc_engine_->unregisterMediaMetadataObserver called.");
        return engine->unregisterMediaMetadataObserver(observer, 0);
      };
      break;
    }
  }
  return out;
}

// A failed attach keeps the handler; the next registration tries again.
template <typename Read>
int IRtcEngineWrapper::registerObserver(const json& params, json& result, Observer kind, Read read) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  TovuEventHandler* handler = nullptr;
  int code = 0;
  if (!engineAndHandler(params, result, engine, handler, code)) return code;
  if (!read()) return TOVU_ERR_INVALID_PARAMS;
  bridge(kind)->addEventHandler(handler);
  jsonSet(result, "result", attachment(kind).settle(ObserverAttachment::Request::kAttach));
  return 0;
}

// The bridge leaves the SDK only with its last handler: the others would
// otherwise stay listed but hear nothing. A failed detach changes nothing:
// the handler goes back on the list.
int IRtcEngineWrapper::unregisterObserver(const json& params, json& result, Observer kind) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  TovuEventHandler* handler = nullptr;
  int code = 0;
  if (!engineAndHandler(params, result, engine, handler, code)) return code;
  const bool removed = bridge(kind)->removeEventHandler(handler);
  jsonSet(result, "result",
          removed ? attachment(kind).settle(ObserverAttachment::Request::kDetachWhenEmpty, handler) : 0);
  return 0;
}

// The engine's bridge reaches the SDK through initialize; only the list
// changes here.
int IRtcEngineWrapper::registerEventHandler(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  TovuEventHandler* handler = nullptr;
  int code = 0;
  if (!engineAndHandler(params, result, engine, handler, code)) return code;
  event_handler_->addEventHandler(handler);
  jsonSet(result, "result", 0);
  return 0;
}

int IRtcEngineWrapper::unregisterEventHandler(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  TovuEventHandler* handler = nullptr;
  int code = 0;
  if (!engineAndHandler(params, result, engine, handler, code)) return code;
  event_handler_->removeEventHandler(handler);
  jsonSet(result, "result", 0);
  return 0;
}

int IRtcEngineWrapper::registerAudioEncodedFrameObserver(const json& params, json& result) {
  return registerObserver(params, result, Observer::kAudioEncodedFrame, [&] {
    velmo::rtc::AudioEncodedFrameObserverConfig config;
    if (!wrap::Params(params).record("config", config)) return false;
    std::lock_guard<std::mutex> lock(observers_mutex_);
    encoded_frame_config_ = config;
    return true;
  });
}

int IRtcEngineWrapper::unregisterAudioEncodedFrameObserver(const json& params, json& result) {
  return unregisterObserver(params, result, Observer::kAudioEncodedFrame);
}

int IRtcEngineWrapper::registerAudioSpectrumObserver(const json& params, json& result) {
  return registerObserver(params, result, Observer::kAudioSpectrum, noMoreKeys);
}

int IRtcEngineWrapper::unregisterAudioSpectrumObserver(const json& params, json& result) {
  return unregisterObserver(params, result, Observer::kAudioSpectrum);
}

int IRtcEngineWrapper::registerMediaMetadataObserver(const json& params, json& result) {
  return registerObserver(params, result, Observer::kMetadata, noMoreKeys);
}

int IRtcEngineWrapper::unregisterMediaMetadataObserver(const json& params, json& result) {
  return unregisterObserver(params, result, Observer::kMetadata);
}

int IRtcEngineWrapper::startDirectCdnStreaming(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  const char* publishUrl = nullptr;
  if (!readText(params, "publishUrl", publishUrl)) return TOVU_ERR_INVALID_PARAMS;
  velmo::rtc::DirectCdnStreamingMediaOptions options;
  if (!wrap::Params(params).record("options", options)) return TOVU_ERR_INVALID_PARAMS;
  // The handler is optional here; its handlers stay as long as the wrapper.
  TovuEventHandler* handler = nullptr;
  if (readEventHandler(params, handler)) direct_cdn_streaming_event_handler_->addEventHandler(handler);
  // From the call on, whatever it answers, the SDK may keep the bridge.
  cdn_handler_given_ = true;
  const int ret =
      engine->startDirectCdnStreaming(direct_cdn_streaming_event_handler_.get(), publishUrl, options);
  jsonSet(result, "result", ret);
  return 0;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
