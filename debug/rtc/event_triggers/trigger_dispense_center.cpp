#include "trigger_dispense_center.h"

#include <cstring>
#include <memory>

#include "fake_rtc_engine.h"
#include "gen/TriggerIAudioEncodedFrameObserverEvent.h"
#include "gen/TriggerIAudioFrameObserverEvent.h"
#include "gen/TriggerIAudioPcmFrameSinkEvent.h"
#include "gen/TriggerIAudioSpectrumObserverEvent.h"
#include "gen/TriggerIDirectCdnStreamingEventHandlerEvent.h"
#include "gen/TriggerIFaceInfoObserverEvent.h"
#include "gen/TriggerIH265TranscoderObserverEvent.h"
#include "gen/TriggerIMediaPlayerCustomDataProviderEvent.h"
#include "gen/TriggerIMediaPlayerSourceObserverEvent.h"
#include "gen/TriggerIMediaPlayerVideoFrameObserverEvent.h"
#include "gen/TriggerIMediaRecorderObserverEvent.h"
#include "gen/TriggerIMetadataObserverEvent.h"
#include "gen/TriggerIMusicContentCenterEventHandlerEvent.h"
#include "gen/TriggerIRtcEngineEventHandlerEvent.h"
#include "gen/TriggerIRtcEngineEventHandlerExEvent.h"
#include "gen/TriggerIVideoEncodedFrameObserverEvent.h"
#include "gen/TriggerIVideoFrameObserverEvent.h"
#include "tovu_json.h"
#include "tovu_macro.h"
#include "trigger_secret_keys.h"

namespace velmo {
namespace tovu {
namespace trigger {

namespace {

using ::velmo::rtc::FakeIMediaPlayer;
using ::velmo::rtc::RefPtr;

bool startsWith(const std::string& name, const char* prefix) { return name.compare(0, std::strlen(prefix), prefix) == 0; }

// The text of the info line: the trigger text, with the values of secret keys
// masked. A text that holds a secret but does not parse is not shown at all,
// since where the secret sits in it cannot be told.
std::string loggedText(const char* event, const char* text, size_t length) {
  const char* const* secrets = triggerSecretKeys(event);
  if (!secrets) return std::string(text, length);
  json doc;
  if (!jsonParse(text, length, doc)) return "<not shown>";
  if (doc.is_object()) {
    for (const char* const* key = secrets; *key; ++key) {
      auto it = doc.find(*key);
      if (it != doc.end()) *it = "***";
    }
  }
  return jsonDump(doc);
}

int missing(const char* what) {
  if (what) TOVU_LOG_ERROR("{}: null", what);
  return TOVU_ERR_NOT_AVAILABLE;
}

// Every handler is passed here from a use (see fake_handler_slot.h) that
// lives until fire returns: a removal of it on another thread waits for the
// callback as the SDK's would.
template <typename Trigger, typename Handler>
int fire(Handler* handler, const std::string& event, const char* text, size_t length, std::string& result) {
  Trigger trigger(handler);
  return trigger.Trigger(event.c_str(), text, length, result);
}

// The reader's client's own objects (see fake_client_objects.h), or null.
std::shared_ptr<::velmo::rtc::FakeClientObjects> clientObjectsOf(::velmo::rtc::FakeIRtcEngine* engine) {
  return engine ? engine->findClientObjects() : nullptr;
}

}  // namespace

int TriggerDispenseCenter::TriggerEvent(EventParam* param) {
  const char* eventText = param->event ? param->event : "";
  const char* text = param->data ? param->data : "";
  const size_t length = std::strlen(text);
  TOVU_LOG_INFO("event {} params \"{}\"", eventText, loggedText(eventText, text, length));
  std::string result;
  return dispatch(std::string(eventText), text, length, result);
}

int TriggerDispenseCenter::dispatch(const std::string& event, const char* text, size_t length, std::string& result) {
  using ::velmo::rtc::IRtcEngineEventHandlerEx;
  ::velmo::rtc::FakeIRtcEngine* engine = fakeIRtcEngine_;

  if (startsWith(event, "RtcEngineEventHandler_")) {
    if (!engine) return missing(nullptr);
    auto handler = engine->useIRtcEngineEventHandler();
    if (!handler) return missing("fakeIRtcEngine_->getIRtcEngineEventHandler()");
    const int plain = fire<TriggerIRtcEngineEventHandlerEvent>(handler.get(), event, text, length, result);
    if (plain != TOVU_ERR_NOT_REGISTERED) return plain;
    // The connection forms exist only on handlers of the extended interface;
    // calling them through any other handler would run whatever sits in that
    // slot of its table.
    IRtcEngineEventHandlerEx* extended = dynamic_cast<IRtcEngineEventHandlerEx*>(handler.get());
    if (!extended) {
      // A name neither table knows answers as it would anywhere else.
      TriggerIRtcEngineEventHandlerExEvent names(nullptr);
      if (!names.Knows(event.c_str())) return TOVU_ERR_NOT_REGISTERED;
      TOVU_LOG_ERROR("event {}: the engine event handler has no connection-aware callbacks", event);
      return TOVU_ERR_NOT_AVAILABLE;
    }
    return fire<TriggerIRtcEngineEventHandlerExEvent>(extended, event, text, length, result);
  }
  if (startsWith(event, "DirectCdnStreamingEventHandler_")) {
    if (!engine) return missing(nullptr);
    auto handler = engine->useDirectCdnStreamingEventHandler();
    if (!handler) return missing("fakeIRtcEngine_->directCdnStreamingEventHandler_");
    return fire<TriggerIDirectCdnStreamingEventHandlerEvent>(handler.get(), event, text, length, result);
  }
  if (startsWith(event, "AudioSpectrumObserver_")) {
    if (!engine) return missing(nullptr);
    // The player's observer goes first and its answer is dropped; the
    // engine's decides.
    RefPtr<FakeIMediaPlayer> player = engine->holdFirstMediaPlayer();
    if (player) {
      if (auto observer = player->useAudioSpectrumObserver()) {
        fire<TriggerIAudioSpectrumObserverEvent>(observer.get(), event, text, length, result);
      }
    }
    auto observer = engine->useIAudioSpectrumObserver();
    if (!observer) return missing("fakeIRtcEngine_->getIAudioSpectrumObserver()");
    return fire<TriggerIAudioSpectrumObserverEvent>(observer.get(), event, text, length, result);
  }
  const bool pcm = startsWith(event, "AudioPcmFrameSink_");
  const bool playerVideo = !pcm && startsWith(event, "MediaPlayerVideoFrameObserver_");
  const bool provider = !pcm && !playerVideo && startsWith(event, "MediaPlayerCustomDataProvider_");
  const bool source = !pcm && !playerVideo && !provider && startsWith(event, "MediaPlayerSourceObserver_");
  if (pcm || playerVideo || provider || source) {
    if (!engine) return missing(nullptr);
    RefPtr<FakeIMediaPlayer> player = engine->holdFirstMediaPlayer();
    if (!player) return missing("fakeIRtcEngine_->getFirstMediaPlayer()");
    if (pcm) {
      auto sink = player->useAudioFrameObserver();
      if (!sink) return missing("fakeMediaPlayer->getIAudioFrameObserver()");
      return fire<TriggerIAudioPcmFrameSinkEvent>(sink.get(), event, text, length, result);
    }
    if (playerVideo) {
      auto observer = player->useVideoFrameObserver();
      if (!observer) return missing("fakeMediaPlayer->getIVideoFrameObserver()");
      return fire<TriggerIMediaPlayerVideoFrameObserverEvent>(observer.get(), event, text, length, result);
    }
    if (provider) {
      auto dataProvider = player->useCustomDataProvider();
      if (!dataProvider) return missing("fakeMediaPlayer->getIMediaPlayerCustomDataProvider()");
      return fire<TriggerIMediaPlayerCustomDataProviderEvent>(dataProvider.get(), event, text, length, result);
    }
    auto observer = player->useSourceObserver();
    if (!observer) return missing("fakeMediaPlayer->getIMediaPlayerSourceObserver()");
    return fire<TriggerIMediaPlayerSourceObserverEvent>(observer.get(), event, text, length, result);
  }
  if (startsWith(event, "MetadataObserver_")) {
    if (!engine) return missing(nullptr);
    auto observer = engine->useIMetadataObserver();
    if (!observer) return missing("fakeIRtcEngine_->getIMetadataObserver()");
    return fire<TriggerIMetadataObserverEvent>(observer.get(), event, text, length, result);
  }
  if (startsWith(event, "AudioEncodedFrameObserver_")) {
    if (!engine) return missing(nullptr);
    auto observer = engine->useIAudioEncodedFrameObserver();
    if (!observer) return missing("fakeIRtcEngine_->getIAudioEncodedFrameObserver()");
    return fire<TriggerIAudioEncodedFrameObserverEvent>(observer.get(), event, text, length, result);
  }

  // The rest are observers of the reader's client's own objects, held for
  // the whole delivery: the client may be forgotten meanwhile.
  if (startsWith(event, "MediaRecorderObserver_")) {
    auto objects = clientObjectsOf(engine);
    if (!objects) return missing(nullptr);
    auto observer = objects->recorder->useIMediaRecorderObserver();
    if (!observer) return missing("((FakeIMediaRecorder *) mediaRecorder)->getIMediaRecorderObserver()");
    return fire<TriggerIMediaRecorderObserverEvent>(observer.get(), event, text, length, result);
  }
  if (startsWith(event, "MusicContentCenterEventHandler_")) {
    auto objects = clientObjectsOf(engine);
    if (!objects) return missing(nullptr);
    auto handler = objects->musicContentCenter.useIMusicContentCenterEventHandler();
    if (!handler) return missing("musicContentCenter->getIMusicContentCenterEventHandler()");
    return fire<TriggerIMusicContentCenterEventHandlerEvent>(handler.get(), event, text, length, result);
  }
  if (startsWith(event, "H265TranscoderObserver_")) {
    auto objects = clientObjectsOf(engine);
    if (!objects) return missing(nullptr);
    auto observer = objects->transcoder->useIH265TranscoderObserver();
    if (!observer) return missing(nullptr);
    return fire<TriggerIH265TranscoderObserverEvent>(observer.get(), event, text, length, result);
  }
  if (startsWith(event, "VideoEncodedFrameObserver_")) {
    auto objects = clientObjectsOf(engine);
    if (!objects) return missing(nullptr);
    auto observer = objects->mediaEngine.useIVideoEncodedFrameObserver();
    if (!observer) return missing("mediaEngine->getIVideoEncodedFrameObserver()");
    return fire<TriggerIVideoEncodedFrameObserverEvent>(observer.get(), event, text, length, result);
  }
  if (startsWith(event, "VideoFrameObserver_")) {
    auto objects = clientObjectsOf(engine);
    if (!objects) return missing(nullptr);
    auto observer = objects->mediaEngine.useIVideoFrameObserver();
    if (!observer) return missing("mediaEngine->getIVideoFrameObserver()");
    return fire<TriggerIVideoFrameObserverEvent>(observer.get(), event, text, length, result);
  }
  if (startsWith(event, "AudioFrameObserver_")) {
    auto objects = clientObjectsOf(engine);
    if (!objects) return missing(nullptr);
    auto observer = objects->mediaEngine.useIAudioFrameObserver();
    if (!observer) return missing("mediaEngine->getIAudioFrameObserver()");
    return fire<TriggerIAudioFrameObserverEvent>(observer.get(), event, text, length, result);
  }
  if (startsWith(event, "FaceInfoObserver_")) {
    auto objects = clientObjectsOf(engine);
    if (!objects) return missing(nullptr);
    auto observer = objects->mediaEngine.useIFaceInfoObserver();
    if (!observer) return missing(nullptr);
    return fire<TriggerIFaceInfoObserverEvent>(observer.get(), event, text, length, result);
  }
  return TOVU_ERR_NO_TRIGGER;
}

}  // namespace trigger
}  // namespace tovu
}  // namespace velmo

int TriggerDispenseCenterTriggerEvent(velmo::rtc::IRtcEngine* fakeEngine, EventParam* param) {
  if (!param) return TOVU_ERR_INVALID_PARAMS;
  // The debug exports hand over only null or a live fake engine.
  velmo::tovu::trigger::TriggerDispenseCenter center(static_cast<velmo::rtc::FakeIRtcEngine*>(fakeEngine));
  return center.TriggerEvent(param);
}
