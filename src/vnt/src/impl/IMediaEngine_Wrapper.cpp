#include "impl/IMediaEngine_Wrapper.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "impl/engine_interface_query.h"
#include "bridges/media_audio_frame_observer.h"
#include "bridges/media_face_info_observer.h"
#include "bridges/media_video_encoded_frame_observer.h"
#include "bridges/media_video_frame_observer.h"
#include "impl/engine_params.h"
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

// Which bridge each media engine holds, per observer kind, across every
// wrapper of the process. API engines built on one SDK engine share its media
// engine, which holds one observer of each kind: attaching replaces the one
// held, and registering null drops whichever is held. A wrapper therefore
// detaches only while the bridge held is its own, so that one engine letting
// go never silences another engine's handlers. The lock is held across the
// media engine's call, so that no other thread's attach slips between the
// check and the detach; it is recursive, and the record is looked up again
// after the call, in case the media engine calls a bridge back on the same
// thread and a handler attaches or detaches from there.
class AttachedBridges {
 public:
  // `call(attach)` is the media engine's registration of the bridge (or of
  // null); its code is answered.
  using Call = std::function<int(bool attach)>;

  int attach(const void* mediaEngine, int kind, const void* bridge, const Call& call) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int ret = call(true);
    if (ret == 0) held_[Key(mediaEngine, kind)] = bridge;
    return ret;
  }

  // Detaches the bridge when the media engine holds it; 0 without a call
  // when it holds another wrapper's bridge or none. `force` forgets the
  // bridge even when the media engine refuses to let go.
  int detach(const void* mediaEngine, int kind, const void* bridge, const Call& call, bool force) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Key key(mediaEngine, kind);
    if (!holds(key, bridge)) return 0;
    const int ret = call(false);
    if ((ret == 0 || force) && holds(key, bridge)) held_.erase(key);
    return ret;
  }

 private:
  using Key = std::pair<const void*, int>;

  bool holds(const Key& key, const void* bridge) const {
    const auto it = held_.find(key);
    return it != held_.end() && it->second == bridge;
  }

  std::recursive_mutex mutex_;
  std::map<Key, const void*> held_;
};

// Never destroyed: wrappers may go away during the process's exit.
AttachedBridges& attachedBridges() {
  static AttachedBridges* bridges = new AttachedBridges();
  return *bridges;
}

}  // namespace

IMediaEngineWrapper::IMediaEngineWrapper(::velmo::rtc::IRtcEngine* rtcEngine)
    : velmo_media_IMediaEngineWrapperGen(rtcEngine, nullptr) {
  registerHandWrittenApis<IMediaEngineWrapper>();
  // The generated bridges answer the SDK but emit nothing; they are replaced
  // before any handler can reach them.
  replaceBridge(audio_frame_observer_, new AudioFrameObserver());
  replaceBridge(video_frame_observer_, new VideoFrameObserver());
  replaceBridge(video_encoded_frame_observer_, new VideoEncodedFrameObserver());
  replaceBridge(face_info_observer_, new FaceInfoObserver());
}

IMediaEngineWrapper::~IMediaEngineWrapper() {
  if (media_engine_) {
    // Detach every bridge the media engine still holds before the generated
    // layer destroys them; a slot another wrapper has taken since stays theirs.
    for (Observer kind : {Observer::kAudioFrame, Observer::kVideoFrame, Observer::kVideoEncodedFrame,
                          Observer::kFaceInfo}) {
      EventHandlerList* list = handlerList(kind);
      if (!list->isRegistered()) continue;
      detachBridge(kind, true);
      list->setRegistered(false);
    }
    media_engine_->release();
    media_engine_ = nullptr;
  }
}

velmo::media::IMediaEngine* IMediaEngineWrapper::getInterface(int* queryResult, int* errorCode) {
  if (!queryEngineInterfaceOnce<::velmo::media::IMediaEngine>(TOVU_SOURCE_LOC, rtc_engine_, ::velmo::rtc::MediaEngine, static_cast<bool>(media_engine_),
                                     [this](::velmo::media::IMediaEngine* found) { media_engine_ = found; }, queryResult, errorCode)) {
    return nullptr;
  }
  return media_engine_;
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

int IMediaEngineWrapper::setSdkObserver(Observer kind, bool attach) {
  switch (kind) {
    case Observer::kAudioFrame:
      return media_engine_->registerAudioFrameObserver(attach ? audio_frame_observer_.get() : nullptr);
    case Observer::kVideoFrame:
      return media_engine_->registerVideoFrameObserver(attach ? video_frame_observer_.get() : nullptr);
    case Observer::kVideoEncodedFrame:
      return media_engine_->registerVideoEncodedFrameObserver(attach ? video_encoded_frame_observer_.get()
                                                                     : nullptr);
    case Observer::kFaceInfo:
      break;
  }
  return media_engine_->registerFaceInfoObserver(attach ? face_info_observer_.get() : nullptr);
}

int IMediaEngineWrapper::attachBridge(Observer kind) {
  return attachedBridges().attach(media_engine_, static_cast<int>(kind), handlerList(kind),
                                  [this, kind](bool attach) { return setSdkObserver(kind, attach); });
}

int IMediaEngineWrapper::detachBridge(Observer kind, bool force) {
  return attachedBridges().detach(media_engine_, static_cast<int>(kind), handlerList(kind),
                                  [this, kind](bool attach) { return setSdkObserver(kind, attach); }, force);
}

int IMediaEngineWrapper::registerObserver(Observer kind, const json& params, json& result) {
  ::velmo::media::IMediaEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  TovuEventHandler* handler = nullptr;
  if (!readEventHandlerOrNone(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  EventHandlerList* list = handlerList(kind);
  // A zero address is no handler: the bridge may still be registered.
  if (handler) list->addEventHandler(handler);

  if (kind == Observer::kAudioFrame) {
    int position = 0;
    if (jsonGetIfPresent(params, "position", position)) audioFrameBridge()->setObservedAudioFramePosition(position);
  } else if (kind == Observer::kVideoFrame) {
    int value = 0;
    if (jsonGetIfPresent(params, "position", value)) videoFrameBridge()->setObservedFramePosition(value);
    if (jsonGetIfPresent(params, "formatPreference", value)) videoFrameBridge()->setVideoFormatPreference(value);
  }

  int ret = 0;
  if (!list->isRegistered()) {
    ret = attachBridge(kind);
    if (ret == 0) list->setRegistered(true);
  }
  wrap::setResult(result, ret);
  return TOVU_OK;
}

// The bridge stays attached to the media engine while other handlers still
// listen: only the last handler's departure detaches it. The handler address
// is read before anything changes, so a call without one changes nothing, and
// a detach that the media engine refuses leaves the list and the flag as they
// were, so that the caller can try again. When another wrapper's bridge has
// since taken the media engine's slot, leaving detaches nothing of theirs.
int IMediaEngineWrapper::unregisterObserver(Observer kind, const json& params, json& result) {
  ::velmo::media::IMediaEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  TovuEventHandler* handler = nullptr;
  if (!readEventHandlerOrNone(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  EventHandlerList* list = handlerList(kind);
  const bool removed = handler && list->removeEventHandler(handler);

  int ret = 0;
  if (list->isRegistered() && list->isEmpty()) {
    ret = detachBridge(kind, false);
    if (ret == 0) {
      list->setRegistered(false);
    } else if (removed) {
      list->addEventHandler(handler);
    }
  }
  wrap::setResult(result, ret);
  return TOVU_OK;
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
