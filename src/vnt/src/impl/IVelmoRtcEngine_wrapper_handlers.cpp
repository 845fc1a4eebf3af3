// Handler and observer registration: the caller's handlers go onto the
// wrapper's bridges, and a bridge goes to the SDK engine while it has
// handlers to serve.
#include "impl/IVelmoRtcEngine_wrapper.h"

#include "impl/engine_bridges.h"
#include "impl/engine_params.h"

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

template <typename Read, typename Attach>
int IRtcEngineWrapper::registerObserver(const json& params, json& result, EventHandlerList* bridge, Read read,
                                        Attach attach) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  TovuEventHandler* handler = nullptr;
  int code = 0;
  if (!engineAndHandler(params, result, engine, handler, code)) return code;
  if (!read()) return TOVU_ERR_INVALID_PARAMS;
  bridge->addEventHandler(handler);
  int sdkCode = 0;
  // A failed attach keeps the handler; the next registration tries again.
  if (!bridge->isRegistered()) {
    sdkCode = attach(engine);
    if (sdkCode == 0) bridge->setRegistered(true);
  }
  jsonSet(result, "result", sdkCode);
  return 0;
}

template <typename Detach>
int IRtcEngineWrapper::unregisterObserver(const json& params, json& result, EventHandlerList* bridge,
                                          Detach detach) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  TovuEventHandler* handler = nullptr;
  int code = 0;
  if (!engineAndHandler(params, result, engine, handler, code)) return code;
  int sdkCode = 0;
  if (bridge->removeEventHandler(handler) && bridge->isEmpty() && bridge->isRegistered()) {
    // The bridge leaves the SDK only with its last handler: the others would
    // otherwise stay listed but hear nothing.
    sdkCode = detach(engine);
    if (sdkCode != 0) {
      // A failed detach changes nothing: the handler was the only one, so
      // adding it back restores the list as it was.
      bridge->addEventHandler(handler);
    } else {
      bridge->setRegistered(false);
    }
  }
  jsonSet(result, "result", sdkCode);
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
  velmo::rtc::AudioEncodedFrameObserverConfig config;
  auto* bridge = audio_encoded_frame_observer_.get();
  return registerObserver(
      params, result, bridge, [&] { return wrap::Params(params).record("config", config); },
      [&](velmo::rtc::IRtcEngine* engine) { return engine->registerAudioEncodedFrameObserver(config, bridge); });
}

int IRtcEngineWrapper::unregisterAudioEncodedFrameObserver(const json& params, json& result) {
  return unregisterObserver(params, result, audio_encoded_frame_observer_.get(), [](velmo::rtc::IRtcEngine* engine) {
    return engine->registerAudioEncodedFrameObserver(velmo::rtc::AudioEncodedFrameObserverConfig{}, nullptr);
  });
}

int IRtcEngineWrapper::registerAudioSpectrumObserver(const json& params, json& result) {
  auto* bridge = audio_spectrum_observer_.get();
  return registerObserver(params, result, bridge, noMoreKeys, [bridge](velmo::rtc::IRtcEngine* engine) {
    return engine->registerAudioSpectrumObserver(bridge);
  });
}

int IRtcEngineWrapper::unregisterAudioSpectrumObserver(const json& params, json& result) {
  auto* bridge = audio_spectrum_observer_.get();
  return unregisterObserver(params, result, bridge, [bridge](velmo::rtc::IRtcEngine* engine) {
    return engine->unregisterAudioSpectrumObserver(bridge);
  });
}

// Metadata type 0 (video) whatever the caller sends: the queue serves video.
int IRtcEngineWrapper::registerMediaMetadataObserver(const json& params, json& result) {
  auto* bridge = metadata_observer_.get();
  return registerObserver(params, result, bridge, noMoreKeys, [bridge](velmo::rtc::IRtcEngine* engine) {
    return engine->registerMediaMetadataObserver(bridge, 0);
  });
}

int IRtcEngineWrapper::unregisterMediaMetadataObserver(const json& params, json& result) {
  auto* bridge = metadata_observer_.get();
  return unregisterObserver(params, result, bridge, [bridge](velmo::rtc::IRtcEngine* engine) {
    return engine->unregisterMediaMetadataObserver(bridge, 0);
  });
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
  const int ret =
      engine->startDirectCdnStreaming(direct_cdn_streaming_event_handler_.get(), publishUrl, options);
  jsonSet(result, "result", ret);
  return 0;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
