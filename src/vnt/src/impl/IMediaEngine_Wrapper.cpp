#include "impl/IMediaEngine_Wrapper.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "impl/engine_interface_query.h"
#include "bridges/media_audio_frame_observer.h"
#include "bridges/media_face_info_observer.h"
#include "bridges/media_video_encoded_frame_observer.h"
#include "bridges/media_video_frame_observer.h"
#include "impl/engine_params.h"
#include "impl/observer_attachments.h"
#include "model/tovu_json_convert.h"
#include "tovu_macro.h"
#include "tovu_wrapper_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

// Puts the hand-written bridge where the generated layer keeps its own.
template <typename Gen, typename Hand>
void replaceBridge(BridgePtr<Gen>& slot, Hand* bridge) {
  slot.reset(bridge);
}

}  // namespace

IMediaEngineWrapper::IMediaEngineWrapper(::velmo::rtc::IRtcEngine* rtcEngine, DeferredSdkCalls& later)
    : velmo_media_IMediaEngineWrapperGen(rtcEngine, nullptr) {
  registerHandWrittenApis<IMediaEngineWrapper>();
  // The generated bridges answer the SDK but emit nothing; they are replaced
  // before any handler can reach them.
  replaceBridge(audio_frame_observer_, new AudioFrameObserver());
  replaceBridge(video_frame_observer_, new VideoFrameObserver());
  replaceBridge(video_encoded_frame_observer_, new VideoEncodedFrameObserver());
  replaceBridge(face_info_observer_, new FaceInfoObserver());
  for (int i = 0; i < kObserverKinds; ++i) {
    const Observer kind = static_cast<Observer>(i);
    attachments_[i].bind(
        later, *handlerList(kind),
        [this, kind](ObserverAttachment::Target& out) {
          ::velmo::media::IMediaEngine* engine = media_engine_.load(std::memory_order_acquire);
          if (!engine) return false;
          out = target(engine, kind);
          return true;
        },
        [this] { return std::shared_ptr<const void>(weak_from_this().lock()); });
  }
}

IMediaEngineWrapper::~IMediaEngineWrapper() {
  closeEventHandlers();
  ::velmo::media::IMediaEngine* engine = media_engine_.load(std::memory_order_acquire);
  if (!engine) return;
  // Each bridge the media engine holds is detached before the generated
  // layer lets the bridges go; a slot that another wrapper took since is
  // left to it. No lock is held: the media engine may wait for callbacks in
  // progress. A bridge whose detach it refuses stays with it, without
  // handlers.
  auto detach = [this, engine](Observer kind, auto& bridge) {
    attachment(kind).releaseOrRetire(target(engine, kind), bridge);
  };
  detach(Observer::kAudioFrame, audio_frame_observer_);
  detach(Observer::kVideoFrame, video_frame_observer_);
  detach(Observer::kVideoEncodedFrame, video_encoded_frame_observer_);
  detach(Observer::kFaceInfo, face_info_observer_);
  engine->release();
  media_engine_.store(nullptr, std::memory_order_release);
}

int IMediaEngineWrapper::CallApi(const char* apiName, const json& params, json& result) {
  return CallApiUnlocked(apiName, params, result);
}

velmo::media::IMediaEngine* IMediaEngineWrapper::getInterface(int* queryResult, int* errorCode) {
  return queryEngineInterfaceOnce(TOVU_SOURCE_LOC, rtc_engine_, ::velmo::rtc::MediaEngine, media_engine_,
                                  media_engine_mutex_, queryResult, errorCode);
}

AudioFrameObserver* IMediaEngineWrapper::audioFrameBridge() const {
  return static_cast<AudioFrameObserver*>(audio_frame_observer_.get());
}

VideoFrameObserver* IMediaEngineWrapper::videoFrameBridge() const {
  return static_cast<VideoFrameObserver*>(video_frame_observer_.get());
}

EventHandlerList* IMediaEngineWrapper::handlerList(Observer kind) const {
  switch (kind) {
    case Observer::kAudioFrame:
      return audio_frame_observer_.get();
    case Observer::kVideoFrame:
      return video_frame_observer_.get();
    case Observer::kVideoEncodedFrame:
      return video_encoded_frame_observer_.get();
    case Observer::kFaceInfo:
      break;
  }
  return face_info_observer_.get();
}

int IMediaEngineWrapper::setSdkObserver(::velmo::media::IMediaEngine* engine, Observer kind, bool attach) {
  switch (kind) {
    case Observer::kAudioFrame:
      return engine->registerAudioFrameObserver(attach ? audio_frame_observer_.get() : nullptr);
    case Observer::kVideoFrame:
      return engine->registerVideoFrameObserver(attach ? video_frame_observer_.get() : nullptr);
    case Observer::kVideoEncodedFrame:
      return engine->registerVideoEncodedFrameObserver(attach ? video_encoded_frame_observer_.get() : nullptr);
    case Observer::kFaceInfo:
      break;
  }
  return engine->registerFaceInfoObserver(attach ? face_info_observer_.get() : nullptr);
}

int IMediaEngineWrapper::registerObserver(Observer kind, const json& params, json& result) {
  ::velmo::media::IMediaEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  TovuEventHandler* handler = nullptr;
  if (!wrap::readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  // A zero address is no handler: the bridge may still be registered.
  if (handler) handlerList(kind)->addEventHandler(handler);

  if (kind == Observer::kAudioFrame) {
    int position = 0;
    if (jsonGetIfPresent(params, "position", position)) audioFrameBridge()->setObservedAudioFramePosition(position);
  } else if (kind == Observer::kVideoFrame) {
    int value = 0;
    if (jsonGetIfPresent(params, "position", value)) videoFrameBridge()->setObservedFramePosition(value);
    if (jsonGetIfPresent(params, "formatPreference", value)) videoFrameBridge()->setVideoFormatPreference(value);
  }

  wrap::setResult(result, attachment(kind).settle(ObserverAttachment::Request::kAttach));
  return TOVU_OK;
}

// The bridge stays attached to the media engine while other handlers still
// listen: only the last handler's departure detaches it. The handler address
// is read before anything changes, so a call without one changes nothing, and
// a detach that the media engine refuses leaves the list and the attachment
// as they were, so that the caller can try again. When another wrapper's
// bridge has since taken the media engine's slot, leaving detaches nothing
// of theirs.
int IMediaEngineWrapper::unregisterObserver(Observer kind, const json& params, json& result) {
  ::velmo::media::IMediaEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  TovuEventHandler* handler = nullptr;
  if (!wrap::readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  const bool removed = handler && handlerList(kind)->removeEventHandler(handler);
  wrap::setResult(result,
                  removed ? attachment(kind).settle(ObserverAttachment::Request::kDetachWhenEmpty, handler) : 0);
  return TOVU_OK;
}

ObserverAttachment::Target IMediaEngineWrapper::target(::velmo::media::IMediaEngine* engine, Observer kind) {
  ObserverAttachment::Target out;
  out.slot = ObserverSlot{engine, static_cast<int>(kind)};
  out.calls.attach = [this, engine, kind] { return setSdkObserver(engine, kind, true); };
  out.calls.detach = [this, engine, kind] { return setSdkObserver(engine, kind, false); };
  return out;
}

int IMediaEngineWrapper::registerAudioFrameObserver(const json& params, json& result) {
  return registerObserver(Observer::kAudioFrame, params, result);
}
int IMediaEngineWrapper::unregisterAudioFrameObserver(const json& params, json& result) {
  return unregisterObserver(Observer::kAudioFrame, params, result);
}
int IMediaEngineWrapper::registerVideoFrameObserver(const json& params, json& result) {
  return registerObserver(Observer::kVideoFrame, params, result);
}
int IMediaEngineWrapper::unregisterVideoFrameObserver(const json& params, json& result) {
  return unregisterObserver(Observer::kVideoFrame, params, result);
}
int IMediaEngineWrapper::registerVideoEncodedFrameObserver(const json& params, json& result) {
  return registerObserver(Observer::kVideoEncodedFrame, params, result);
}
int IMediaEngineWrapper::unregisterVideoEncodedFrameObserver(const json& params, json& result) {
  return unregisterObserver(Observer::kVideoEncodedFrame, params, result);
}
int IMediaEngineWrapper::registerFaceInfoObserver(const json& params, json& result) {
  return registerObserver(Observer::kFaceInfo, params, result);
}
int IMediaEngineWrapper::unregisterFaceInfoObserver(const json& params, json& result) {
  return unregisterObserver(Observer::kFaceInfo, params, result);
}

int IMediaEngineWrapper::pushEncodedVideoImage(const json& params, json& result) {
  ::velmo::media::IMediaEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  const wrap::Params read(params);
  void* imageBuffer = nullptr;
  if (!read.address("imageBuffer", imageBuffer)) return TOVU_ERR_INVALID_PARAMS;

  // The decimal text carries 64-bit lengths that a JSON number may not hold
  // exactly, so it wins over the number.
  uint64_t length = 0;
  if (jsonHasString(params, "length_str")) {
    if (!parseDecimalTwin(params["length_str"].get_ref<const std::string&>(), length)) {
      return TOVU_ERR_INVALID_PARAMS;
    }
  } else if (!read.u64("length", length)) {
    return TOVU_ERR_INVALID_PARAMS;
  }

  ::velmo::rtc::VideoEncodedFrameInfo info;
  if (!read.record("videoEncodedFrameInfo", info)) return TOVU_ERR_INVALID_PARAMS;

  int videoTrackId = 0;
  jsonGetIfPresent(params, "videoTrackId", videoTrackId);

  const int ret = engine->pushEncodedVideoImage(static_cast<const uint8_t*>(imageBuffer), length, info,
                                                static_cast<uint32_t>(videoTrackId));
  wrap::setResult(result, ret);
  return TOVU_OK;
}

void IMediaEngineWrapper::setPlaybackAudioParams(const ::velmo::rtc::AudioParams& params) {
  audioFrameBridge()->setPlaybackAudioParams(params);
}
void IMediaEngineWrapper::setRecordAudioParams(const ::velmo::rtc::AudioParams& params) {
  audioFrameBridge()->setRecordAudioParams(params);
}
void IMediaEngineWrapper::setMixedAudioParams(const ::velmo::rtc::AudioParams& params) {
  audioFrameBridge()->setMixedAudioParams(params);
}
void IMediaEngineWrapper::setEarMonitoringAudioParams(const ::velmo::rtc::AudioParams& params) {
  audioFrameBridge()->setEarMonitoringAudioParams(params);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
