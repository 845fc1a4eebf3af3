// The JSON face of the SDK's media engine ("MediaEngine_..." APIs) and owner
// of its four frame-observer bridges.
//
// The media engine is queried from the SDK engine on the first API call that
// needs it, kept raw (it is not reference-counted) and given back with
// IMediaEngine::release when the wrapper goes away. The engine wrapper keeps
// only a weak reference to this object and passes audio-frame parameters on
// through the four set...AudioParams operations.
//
// The eight observer registrations run without the table's lock (the media
// engine's unregistration may wait for callbacks in progress, whose handlers
// may call this wrapper), so they may run at once with each other and with
// any other call.
//
// Lock order: the table's call mutex (of the other calls) -> media_engine_mutex_
// or an Attachment's mutex. Both are leaves: nothing but the SDK engine's
// queryInterface, which neither calls back nor waits, runs under the first,
// and nothing at all under the second. No lock of this wrapper is held while
// the media engine registers or unregisters an observer.
#pragma once

#include <atomic>
#include <mutex>

#include "gen/velmo_media_IMediaEngineWrapperGen.h"
#include "tovu_event_handler.h"

namespace velmo {
namespace tovu {
namespace rtc {

class AudioFrameObserver;
class VideoFrameObserver;
class VideoEncodedFrameObserver;
class FaceInfoObserver;

class IMediaEngineWrapper : public velmo_media_IMediaEngineWrapperGen {
 public:
  explicit IMediaEngineWrapper(::velmo::rtc::IRtcEngine* rtcEngine);
  ~IMediaEngineWrapper() override;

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
  // each kind's number is its slot in ObserverAttachments.
  enum class Observer { kAudioFrame, kVideoFrame, kVideoEncodedFrame, kFaceInfo };
  static constexpr int kObserverKinds = 4;

  // What a registration asks of the bridge once its handler list has changed.
  enum class Request {
    kAttach,           // register: the media engine holds the bridge
    kDetachWhenEmpty,  // unregister: it lets go of a bridge without handlers
  };

  // Who brings one bridge's attachment in line with the requests made of it.
  // One caller at a time makes the media engine's calls for a bridge (`busy`),
  // so that they reach the media engine in the order in which the flag
  // records them; a request that finds the bridge busy is left to that caller,
  // which runs again for it before it lets go.
  struct Attachment {
    std::mutex mutex;  // a leaf; guards busy and the pending request
    bool busy = false;
    bool pending = false;
    Request last = Request::kAttach;  // the latest pending request
    bool attach_asked = false;        // a pending register among them
    // Whether the media engine may hold the bridge: set by an accepted attach,
    // cleared only by an accepted detach that reached the media engine. A
    // detach skipped because the record names another wrapper's bridge leaves
    // it set: a media engine that keeps one observer per client may still
    // hold this one, and destruction must take it back.
    std::atomic<bool> may_be_held{false};
  };

  EventHandlerList* handlerList(Observer kind) const;
  // The media engine's registration operation of that kind: the bridge when
  // `attach`, else null.
  int setSdkObserver(::velmo::media::IMediaEngine* engine, Observer kind, bool attach);

  int registerObserver(Observer kind, const json& params, json& result);
  int unregisterObserver(Observer kind, const json& params, json& result);
  // Runs `request` (and any that other callers leave meanwhile) against the
  // media engine; answers the code of the media engine's call made for
  // `request`, 0 when none was needed or another caller was busy.
  // `removed` is the handler that an unregister took off the list.
  int settle(::velmo::media::IMediaEngine* engine, Observer kind, Request request, TovuEventHandler* removed);
  // One turn of settle; `attachAsked` tells of a register among the requests.
  int settleOnce(::velmo::media::IMediaEngine* engine, Observer kind, Request request, bool attachAsked,
                 TovuEventHandler* removed);

  AudioFrameObserver* audioFrameBridge() const;
  VideoFrameObserver* videoFrameBridge() const;

  // Set once, by the first query that succeeds; queried under the mutex so
  // that two calls asking at once make one query.
  std::mutex media_engine_mutex_;
  std::atomic<::velmo::media::IMediaEngine*> media_engine_{nullptr};
  Attachment attachments_[kObserverKinds];
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
