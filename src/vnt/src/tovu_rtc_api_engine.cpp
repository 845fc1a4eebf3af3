#include "tovu_rtc_api_engine.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "impl/IAudioDeviceManager_wrapper.h"
#include "impl/deferred_sdk_calls.h"
#include "impl/observer_attachments.h"
#include "impl/ILocalSpatialAudioEngine_wrapper.h"
#include "impl/IMediaEngine_Wrapper.h"
#include "impl/IMediaPlayerCacheManager_Wrapper.h"
#include "impl/IMediaPlayerManager.h"
#include "impl/IMediaRecorder_Manager.h"
#include "impl/IMusicContentCenter_Wrapper.h"
#include "impl/IVelmoH265Transcoder_wrapper.h"
#include "impl/IVideoDeviceManager_wrapper.h"
#include "impl/IVelmoRtcEngineEx_wrapper.h"
#include "impl/IVelmoRtcEngine_wrapper.h"
#include "rendering/tovu_rendering_registry.h"
#include "rendering/tovu_rtc_rendering_impl.h"
#include "tovu_api_tables.h"
#include "tovu_event_handler.h"
#include "tovu_json.h"
#include "tovu_macro.h"

namespace velmo {
namespace tovu {

namespace {

constexpr size_t kMaxCallerResult = TOVU_RESULT_BUFFER_SIZE - 1;

// The records cross the C boundary: their layout is part of the interface.
static_assert(offsetof(ApiParam, api_name) == 0, "ApiParam layout");
static_assert(offsetof(ApiParam, params) == sizeof(void*), "ApiParam layout");
static_assert(offsetof(ApiParam, params_size) == 2 * sizeof(void*), "ApiParam layout");
static_assert(offsetof(ApiParam, result) == 3 * sizeof(void*), "ApiParam layout");
static_assert(offsetof(ApiParam, buffer) == 4 * sizeof(void*), "ApiParam layout");
static_assert(offsetof(ApiParam, result_length) == 5 * sizeof(void*), "ApiParam layout");
static_assert(offsetof(ApiParam, buffer_count) == 6 * sizeof(void*), "ApiParam layout");
static_assert(sizeof(ApiParam) == 7 * sizeof(void*), "ApiParam layout");
static_assert(sizeof(EventParam) == sizeof(ApiParam), "EventParam has ApiParam's layout");
static_assert(offsetof(EventParam, length) == offsetof(ApiParam, result_length), "EventParam layout");
static_assert(offsetof(EventParam, buffer_count) == offsetof(ApiParam, buffer_count), "EventParam layout");

// The wrapper key: the fixed routing sets first, then the text before the
// first "_". Empty when the name has no prefix.
std::string wrapperKey(const std::string& apiName) {
  if (g_media_player_routed_apis.count(apiName)) return "MediaPlayer";
  if (g_media_recorder_routed_apis.count(apiName)) return "MediaRecorder";
  const size_t underscore = apiName.find('_');
  if (underscore == std::string::npos) return std::string();
  return apiName.substr(0, underscore);
}

}  // namespace

TovuRtcApiEngineImpl::TovuRtcApiEngineImpl(velmo::rtc::IRtcEngine* rtcEngine)
    : deferred_sdk_calls_(new rtc::DeferredSdkCalls()) {
  TOVU_LOG_DEBUG("TovuRtcApiEngineImpl::TovuRtcApiEngineImpl");
  // The engine wrapper goes first: it creates the SDK engine when none was
  // given, and everything after it is built on the engine it answers.
  rtc::DeferredSdkCalls& later = *deferred_sdk_calls_;
  auto engineWrapper = std::make_shared<rtc::IRtcEngineWrapper>(rtcEngine, later);
  rtc_engine_wrapper_ = engineWrapper;
  velmo::rtc::IRtcEngine* engine = engineWrapper->getInterface(nullptr, nullptr);

  // Then, in this order, each from `engine`:
  //   1. TovuRtcRenderingImpl -> rendering_;
  //   2. IMediaEngineWrapper, then the engine wrapper's
  //      setMediaEngineAndRendering(media engine wrapper, rendering_);
  //   3. IRtcEngineExWrapper, then its setRendering(rendering_);
  //   4. wrappers_, in this order: "RtcEngine" (rtc_engine_wrapper_),
  //      "RtcEngineEx", "MediaEngine", "H265Transcoder",
  //      "VideoDeviceManager", "AudioDeviceManager", "MediaPlayer",
  //      "MediaPlayerCacheManager" (the generated base with a null cache
  //      manager, then its own registration), "MediaRecorder",
  //      "MusicContentCenter", "LocalSpatialAudioEngine".
  // Until a wrapper exists, names of its prefix answer TOVU_ERR_NOT_SUPPORTED.
  rendering_ = std::make_shared<TovuRtcRenderingImpl>(engine);
  // Rendering handles find this engine's rendering only through the registry.
  registerEngineRendering(static_cast<TovuApiEngine*>(this), rendering_);
  auto mediaEngineWrapper = std::make_shared<rtc::IMediaEngineWrapper>(engine, later);
  engineWrapper->setMediaEngineAndRendering(mediaEngineWrapper, rendering_);
  auto engineExWrapper = std::make_shared<rtc::IRtcEngineExWrapper>(engine);
  engineExWrapper->setRendering(rendering_);

  wrappers_["RtcEngine"] = rtc_engine_wrapper_;
  wrappers_["RtcEngineEx"] = engineExWrapper;
  wrappers_["MediaEngine"] = mediaEngineWrapper;
  wrappers_["H265Transcoder"] = std::make_shared<rtc::IH265TranscoderWrapper>(engine, later);
  wrappers_["VideoDeviceManager"] = std::make_shared<rtc::IVideoDeviceManagerWrapper>(engine);
  wrappers_["AudioDeviceManager"] = std::make_shared<rtc::IAudioDeviceManagerWrapper>(engine);
  wrappers_["MediaPlayer"] = std::make_shared<rtc::IMediaPlayerManager>(engine, later);
  wrappers_["MediaPlayerCacheManager"] = std::make_shared<rtc::IMediaPlayerCacheManagerWrapper>(engine);
  recorder_manager_ = std::make_shared<rtc::IMediaRecorderManager>(engine, later);
  wrappers_["MediaRecorder"] = recorder_manager_;
  wrappers_["MusicContentCenter"] = std::make_shared<rtc::IMusicContentCenterWrapper>(engine, later);
  wrappers_["LocalSpatialAudioEngine"] = std::make_shared<rtc::ILocalSpatialAudioEngineWrapper>(engine);
}

TovuRtcApiEngineImpl::~TovuRtcApiEngineImpl() {
  TOVU_LOG_DEBUG("TovuRtcApiEngineImpl::~TovuRtcApiEngineImpl");
  letWrappersGo();
  if (destroyed_in_) {
    // Handed off by a handler: the recorder destroys wait for the
    // deliveries of the handlers that brought those recorders down (that
    // handler's among them), so that a create later in one of them takes
    // the recorder back. Those handlers wait for nothing of ours; the
    // destroy's thread waited for them in prepareDestroy without being
    // held, so at most what came since is left.
    deferred_sdk_calls_->drain();
  } else {
    // Made outside deliveries: this engine's handlers are closed and have
    // returned; it waits for no other engine's. The held recorder destroys
    // are made now: a create later in such a delivery meets a destroy
    // begun elsewhere.
    deferred_sdk_calls_->drainReleasingHeld();
  }
  // A handle busy in a call may hold the rendering past this point, so it
  // gives back the media engine now, while the SDK engine surely lives.
  rendering_->Close();
  rendering_.reset();
  rtc_engine_wrapper_.reset();
  std::free(result_buffer_);
  result_buffer_ = nullptr;
}

void TovuRtcApiEngineImpl::letWrappersGo() {
  if (wrappers_gone_) return;
  wrappers_gone_ = true;
  // No handler call starts from now on, even through a wrapper that another
  // thread holds a while longer (a slot being handed over to it); handles
  // made from now on get no rendering, and those made before see theirs go
  // with rendering_ below.
  closeEventHandlers();
  // What handlers left to the SDK for this engine's objects ends first, but
  // for the recorder destroys that wait for a delivery's end.
  deferred_sdk_calls_->drainAllButHeld();
  // The recorders' destroys are made here, for the delivery that destroyed
  // the engine (if a handler did), even for a wrapper that a hand-over
  // elsewhere holds a while longer: what its end would leave to this
  // engine's queue is left now, while the queue lives. (A recorder's SDK
  // destroy that would wait for such a hand-over's turn is made right after
  // it, by the other engine's thread, through neither this engine nor its
  // queue.)
  if (recorder_manager_) recorder_manager_->endRecorders(destroyed_in_);
  recorder_manager_.reset();
  // Order matters: the other wrappers and then the rendering give back what
  // they obtained from the SDK engine while the engine wrapper, which may
  // own that engine, is still alive. The engine wrapper's own slots go
  // before the held recorder destroys: a handler waiting to hear them
  // elsewhere hears them meanwhile.
  wrappers_.clear();
  if (rtc_engine_wrapper_) rtc_engine_wrapper_->detachFromEngine();
}

std::shared_ptr<DeliveryEnd> TovuRtcApiEngineImpl::prepareDestroy(const std::shared_ptr<DeliveryEnd>& madeIn) {
  if (!wrappers_gone_) destroyed_in_ = madeIn;
  letWrappersGo();
  // Made outside deliveries (the SDK calling back from the library's own
  // work), it waits for no delivery: the destructor makes the held
  // recorder destroys at once.
  return destroyed_in_ ? deferred_sdk_calls_->drainUntilHeld() : nullptr;
}

void TovuRtcApiEngineImpl::closeEventHandlers() {
  // Handles made from now on get no rendering.
  unregisterEngineRendering(static_cast<TovuApiEngine*>(this));
  for (auto& entry : wrappers_) entry.second->closeEventHandlers();
  // A settle that its handlers left to the queue, waiting for a slot's turn
  // that another engine's hand-over holds, gives that wait up: the destroy's
  // drain, which waits for it, does not wait for the other engine.
  rtc::ObserverAttachment::closeWaits();
  // What handlers left to the SDK is run by the destroy's drains from now
  // on: an engine waiting for its destroy keeps no thread of its own.
  deferred_sdk_calls_->retireWorker();
}

void TovuRtcApiEngineImpl::drainDeferredSdkCalls() { deferred_sdk_calls_->drain(); }

void TovuRtcApiEngineImpl::setDeferredSdkCallScope(std::function<void(const std::function<void()>&)> scope) {
  deferred_sdk_calls_->setScope(std::move(scope));
}

void TovuRtcApiEngineImpl::setWrapper(const std::string& prefix, std::shared_ptr<ApiWrapperBase> wrapper) {
  wrappers_[prefix] = std::move(wrapper);
}

int TovuRtcApiEngineImpl::CallTovuApi(ApiParam* param) {
  if (!param || !param->api_name) return TOVU_ERR_INVALID_PARAMS;
  // Handlers removed by this call are waited for once the wrapper's locks
  // are released again, never under them.
  HandlerRemovalScope removals;
  const std::string apiName(param->api_name);
  // Exactly the counted bytes are the parameters; none when the count is 0.
  const char* paramsText = param->params_size != 0 ? param->params : nullptr;
  const size_t paramsSize = paramsText ? param->params_size : 0;
  const bool infoEnabled = logging::isEnabled(2);

  if (infoEnabled) {
    // What is parsed below, and nothing else.
    std::string logged(paramsText ? paramsText : "", paramsSize);
    maskForLog(apiName, logged);
    TOVU_LOG_INFO("api name {} params \"{}\"", apiName, logged);
  }

  const std::string key = wrapperKey(apiName);
  if (key.empty()) return TOVU_ERR_NOT_SUPPORTED;
  auto found = wrappers_.find(key);
  if (found == wrappers_.end()) return TOVU_ERR_NOT_SUPPORTED;
  ApiWrapperBase* wrapper = found->second.get();

  json params;
  if (paramsText && !jsonParse(paramsText, paramsSize, params)) {
    TOVU_LOG_ERROR("api name {} params parse failed", apiName);
    return TOVU_ERR_INVALID_PARAMS;
  }

  if (param->buffer_count != 0) {
    if (ExtendedParamsFunc inject = findExtendedParamsFunc(apiName)) {
      if (!inject(params, param->buffer, param->buffer_count)) {
        TOVU_LOG_ERROR("api name {} params cannot take the caller's addresses", apiName);
        return TOVU_ERR_INVALID_PARAMS;
      }
      if (infoEnabled) {
        std::string logged = jsonDump(params);
        maskForLog(apiName, logged);
        TOVU_LOG_INFO("api name {} extened params \"{}\"", apiName, logged);
      }
    }
  }

  json result;
  const int code = wrapper->CallApi(apiName.c_str(), params, result);
  const std::string text = jsonDump(result);
  if (code == 0) {
    TOVU_LOG_INFO("api name {} result {} outdata {}", apiName, code, text);
  } else {
    TOVU_LOG_ERROR("api name {} result {} outdata {}", apiName, code, text);
  }
  return writeResult(param, text, code);
}

int TovuRtcApiEngineImpl::writeResult(ApiParam* param, const std::string& text, int code) {
  const size_t len = text.size();
  if (param->result) {
    if (len <= kMaxCallerResult) {
      std::memcpy(param->result, text.c_str(), len + 1);
      return code;
    }
    std::memcpy(param->result, text.data(), kMaxCallerResult);
    param->result[kMaxCallerResult] = '\0';
    return TOVU_ERR_TRUNCATED;
  }

  if (result_buffer_capacity_ < len + 1) {
    std::free(result_buffer_);
    result_buffer_ = static_cast<char*>(std::malloc(len + 1));
    result_buffer_capacity_ = len + 1;
  } else if (!result_buffer_) {
    result_buffer_ = static_cast<char*>(std::malloc(result_buffer_capacity_));
  }
  if (!result_buffer_) {
    // Out of memory: nothing can be handed back; start over next time.
    result_buffer_capacity_ = TOVU_RESULT_BUFFER_SIZE;
    TOVU_LOG_ERROR("api name {} result of {} bytes could not be stored", param->api_name, len);
    if (param->result_length) *param->result_length = 0;
    return TOVU_ERR_TRUNCATED;
  }
  std::memcpy(result_buffer_, text.c_str(), len + 1);
  param->result = result_buffer_;
  if (param->result_length) *param->result_length = static_cast<uint32_t>(len);
  return code;
}

}  // namespace tovu
}  // namespace velmo
