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

// One event to fire: its name, its argument text and the reply.
struct Firing {
  const std::string& event;
  const char* text;
  size_t length;
  std::string& result;

  // Fires on `handler`, which the caller holds by a use for the call. The
  // callback runs as the SDK's own thread would, as no client: the client a
  // trigger through a debug engine reads as (to find what that engine
  // registered) is not the client of whatever the handlers call.
  template <typename Trigger, typename Handler>
  int on(Handler* handler) const {
    ::velmo::rtc::FakeClientScope sdkThread(0);
    Trigger trigger(handler);
    return trigger.Trigger(event.c_str(), text, length, result);
  }

  // Fires on the handler that `use` holds (see fake_handler_slot.h) until
  // the callback has returned: a removal of it on another thread waits for
  // the callback, as the SDK's would. With none, answers -7, logging `what`
  // when given.
  template <typename Trigger, typename Handler>
  int onHeld(const ::velmo::rtc::FakeHandlerUse<Handler>& use, const char* what) const {
    if (!use) return missing(what);
    return on<Trigger>(use.get());
  }

  // Fires on the handler that `fetch` takes from a slot of the reader's
  // client's own objects (see fake_client_objects.h), holding the objects
  // for the whole delivery: the client may be forgotten meanwhile. A client
  // that has used none of them yet has no objects, which is no different
  // from objects with nothing registered: the same empty use, so the same
  // -7 and the same `what`. The objects are only looked up, never made: a
  // trigger must not grow the fake engine's state.
  template <typename Trigger, typename Fetch>
  int onClientObjects(::velmo::rtc::FakeIRtcEngine* engine, Fetch fetch, const char* what) const {
    if (!engine) return missing(nullptr);
    const std::shared_ptr<::velmo::rtc::FakeClientObjects> objects = engine->findClientObjects();
    using Use = decltype(fetch(*objects));
    return onHeld<Trigger>(objects ? fetch(*objects) : Use(), what);
  }
};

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
  const Firing firing{event, text, length, result};

  if (startsWith(event, "RtcEngineEventHandler_")) {
    if (!engine) return missing(nullptr);
    auto handler = engine->useIRtcEngineEventHandler();
    if (!handler) return missing("fakeIRtcEngine_->getIRtcEngineEventHandler()");
    const int plain = firing.on<TriggerIRtcEngineEventHandlerEvent>(handler.get());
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
    return firing.on<TriggerIRtcEngineEventHandlerExEvent>(extended);
  }
  if (startsWith(event, "DirectCdnStreamingEventHandler_")) {
    if (!engine) return missing(nullptr);
    return firing.onHeld<TriggerIDirectCdnStreamingEventHandlerEvent>(
        engine->useDirectCdnStreamingEventHandler(), "fakeIRtcEngine_->directCdnStreamingEventHandler_");
  }
  if (startsWith(event, "AudioSpectrumObserver_")) {
    if (!engine) return missing(nullptr);
    // The player's observer goes first and its answer is dropped; the
    // engine's decides.
    RefPtr<FakeIMediaPlayer> player = engine->holdFirstMediaPlayer();
    if (player) {
      if (auto observer = player->useAudioSpectrumObserver()) {
        firing.on<TriggerIAudioSpectrumObserverEvent>(observer.get());
      }
    }
    return firing.onHeld<TriggerIAudioSpectrumObserverEvent>(engine->useIAudioSpectrumObserver(),
                                                             "fakeIRtcEngine_->getIAudioSpectrumObserver()");
  }
  if (startsWith(event, "MetadataObserver_")) {
    if (!engine) return missing(nullptr);
    return firing.onHeld<TriggerIMetadataObserverEvent>(engine->useIMetadataObserver(),
                                                        "fakeIRtcEngine_->getIMetadataObserver()");
  }
  if (startsWith(event, "AudioEncodedFrameObserver_")) {
    if (!engine) return missing(nullptr);
    return firing.onHeld<TriggerIAudioEncodedFrameObserverEvent>(engine->useIAudioEncodedFrameObserver(),
                                                                 "fakeIRtcEngine_->getIAudioEncodedFrameObserver()");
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
      return firing.onHeld<TriggerIAudioPcmFrameSinkEvent>(player->useAudioFrameObserver(),
                                                           "fakeMediaPlayer->getIAudioFrameObserver()");
    }
    if (playerVideo) {
      return firing.onHeld<TriggerIMediaPlayerVideoFrameObserverEvent>(player->useVideoFrameObserver(),
                                                                       "fakeMediaPlayer->getIVideoFrameObserver()");
    }
    if (provider) {
      return firing.onHeld<TriggerIMediaPlayerCustomDataProviderEvent>(
          player->useCustomDataProvider(), "fakeMediaPlayer->getIMediaPlayerCustomDataProvider()");
    }
    return firing.onHeld<TriggerIMediaPlayerSourceObserverEvent>(player->useSourceObserver(),
                                                                 "fakeMediaPlayer->getIMediaPlayerSourceObserver()");
  }

  // The rest are observers of the reader's client's own objects.
  using ::velmo::rtc::FakeClientObjects;
  if (startsWith(event, "MediaRecorderObserver_")) {
    return firing.onClientObjects<TriggerIMediaRecorderObserverEvent>(
        engine, [](FakeClientObjects& o) { return o.recorder->useIMediaRecorderObserver(); },
        "((FakeIMediaRecorder *) mediaRecorder)->getIMediaRecorderObserver()");
  }
  if (startsWith(event, "MusicContentCenterEventHandler_")) {
    return firing.onClientObjects<TriggerIMusicContentCenterEventHandlerEvent>(
        engine, [](FakeClientObjects& o) { return o.musicContentCenter.useIMusicContentCenterEventHandler(); },
        "musicContentCenter->getIMusicContentCenterEventHandler()");
  }
  if (startsWith(event, "H265TranscoderObserver_")) {
    return firing.onClientObjects<TriggerIH265TranscoderObserverEvent>(
        engine, [](FakeClientObjects& o) { return o.transcoder->useIH265TranscoderObserver(); }, nullptr);
  }
  if (startsWith(event, "VideoEncodedFrameObserver_")) {
    return firing.onClientObjects<TriggerIVideoEncodedFrameObserverEvent>(
        engine, [](FakeClientObjects& o) { return o.mediaEngine.useIVideoEncodedFrameObserver(); },
        "mediaEngine->getIVideoEncodedFrameObserver()");
  }
  if (startsWith(event, "VideoFrameObserver_")) {
    return firing.onClientObjects<TriggerIVideoFrameObserverEvent>(
        engine, [](FakeClientObjects& o) { return o.mediaEngine.useIVideoFrameObserver(); },
        "mediaEngine->getIVideoFrameObserver()");
  }
  if (startsWith(event, "AudioFrameObserver_")) {
    return firing.onClientObjects<TriggerIAudioFrameObserverEvent>(
        engine, [](FakeClientObjects& o) { return o.mediaEngine.useIAudioFrameObserver(); },
        "mediaEngine->getIAudioFrameObserver()");
  }
  if (startsWith(event, "FaceInfoObserver_")) {
    return firing.onClientObjects<TriggerIFaceInfoObserverEvent>(
        engine, [](FakeClientObjects& o) { return o.mediaEngine.useIFaceInfoObserver(); }, nullptr);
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
