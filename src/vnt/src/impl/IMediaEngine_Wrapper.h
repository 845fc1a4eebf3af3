// The JSON face of the SDK's media engine ("MediaEngine_..." APIs) and owner
// of its four frame-observer bridges.
//
// The media engine is queried from the SDK engine on the first API call that
// needs it, kept raw (it is not reference-counted) and given back with
// IMediaEngine::release when the wrapper goes away. The engine wrapper keeps
// only a weak reference to this object and passes audio-frame parameters on
// through the four set...AudioParams operations.
//
// Every call runs without the table's lock (the media engine's
// unregistration may wait for callbacks in progress, whose handlers may call
// this wrapper, and a call may raise an event whose handler unregisters), so
// calls may run at once: the media engine is found once and kept, the
// bridges never change, and each bridge's attachment to the media engine's
// slot goes through ObserverAttachment, which also keeps another API
// engine's wrapper of the same media engine from being silenced by this one.
// A detach asked for from inside a handler runs later on the API engine's
// DeferredSdkCalls, which then holds the wrapper.
//
// Lock order: media_engine_mutex_ is a leaf: nothing but the SDK engine's
// queryInterface, which neither calls back nor waits, runs under it. No lock
// of this wrapper is held while the media engine registers or unregisters an
// observer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "gen/velmo_media_IMediaEngineWrapperGen.h"
#include "impl/deferred_sdk_calls.h"
#include "impl/observer_attachments.h"
#include "tovu_event_handler.h"

namespace velmo {
namespace tovu {
namespace rtc {

class AudioFrameObserver;
class VideoFrameObserver;
class VideoEncodedFrameObserver;
class FaceInfoObserver;

class IMediaEngineWrapper : public velmo_media_IMediaEngineWrapperGen,
                            public std::enable_shared_from_this<IMediaEngineWrapper> {
 public:
  // `later` (the API engine's, which outlives the wrapper) runs what a
  // handler's unregistration leaves to the SDK. Held by a shared_ptr.
  IMediaEngineWrapper(::velmo::rtc::IRtcEngine* rtcEngine, DeferredSdkCalls& later);
  // Detaches every bridge the media engine holds, then gives it back.
  ~IMediaEngineWrapper() override;

  int CallApi(const char* apiName, const json& params, json& result) override;
  ::velmo::media::IMediaEngine* getInterface(int* queryResult, int* errorCode) override;

  int registerAudioFrameObserver(const json& params, json& result) override;
  int registerVideoFrameObserver(const json& params, json& result) override;
  int registerVideoEncodedFrameObserver(const json& params, json& result) override;
  int registerFaceInfoObserver(const json& params, json& result) override;
  int pushEncodedVideoImage(const json& params, json& result) override;

  int unregisterAudioFrameObserver(const json& params, json& result);
  int unregisterVideoFrameObserver(const json& params, json& result);
  int unregisterVideoEncodedFrameObserver(const json& params, json& result);
  int unregisterFaceInfoObserver(const json& params, json& result);

  // Audio-frame parameters that the SDK reads back from the audio frame
  // bridge; they need no media engine and touch neither the table nor the SDK.
  void setPlaybackAudioParams(const ::velmo::rtc::AudioParams& params);
  void setRecordAudioParams(const ::velmo::rtc::AudioParams& params);
  void setMixedAudioParams(const ::velmo::rtc::AudioParams& params);
  void setEarMonitoringAudioParams(const ::velmo::rtc::AudioParams& params);

 private:
  // The four observer kinds, in the order in which destruction detaches them;
  // each kind's number is its slot of the media engine.
  enum class Observer { kAudioFrame, kVideoFrame, kVideoEncodedFrame, kFaceInfo };
  static constexpr int kObserverKinds = 4;

  EventHandlerList* handlerList(Observer kind) const;
  // The media engine's registration operation of that kind: the bridge when
  // `attach`, else null.
  int setSdkObserver(::velmo::media::IMediaEngine* engine, Observer kind, bool attach);

  int registerObserver(Observer kind, const json& params, json& result);
  int unregisterObserver(Observer kind, const json& params, json& result);
  ObserverAttachment& attachment(Observer kind) { return attachments_[static_cast<int>(kind)]; }
  ObserverAttachment::Target target(::velmo::media::IMediaEngine* engine, Observer kind);

  AudioFrameObserver* audioFrameBridge() const;
  VideoFrameObserver* videoFrameBridge() const;

  // Set once, by the first query that succeeds; queried under the mutex so
  // that two calls asking at once make one query.
  std::mutex media_engine_mutex_;
  std::atomic<::velmo::media::IMediaEngine*> media_engine_{nullptr};
  ObserverAttachment attachments_[kObserverKinds];
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
