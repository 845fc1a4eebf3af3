// The JSON face of the SDK's media engine ("MediaEngine_..." APIs) and owner
// of its four frame-observer bridges.
//
// The media engine is queried from the SDK engine on the first API call that
// needs it, kept raw (it is not reference-counted) and given back with
// IMediaEngine::release when the wrapper goes away. The engine wrapper keeps
// only a weak reference to this object and passes audio-frame parameters on
// through the four set...AudioParams operations.
#pragma once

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
  // The four observer kinds, in the order in which destruction detaches them.
  enum class Observer { kAudioFrame, kVideoFrame, kVideoEncodedFrame, kFaceInfo };

  EventHandlerList* handlerList(Observer kind) const;
  // The media engine's registration operation of that kind: the bridge when
  // `attach`, else null.
  int setSdkObserver(Observer kind, bool attach);
  // setSdkObserver through the process-wide record of which bridge each
  // media engine holds: a detach reaches the media engine only while it
  // holds this wrapper's bridge, and answers 0 otherwise. `force` forgets
  // the bridge even when the media engine refuses to let go.
  int attachBridge(Observer kind);
  int detachBridge(Observer kind, bool force);

  int registerObserver(Observer kind, const json& params, json& result);
  int unregisterObserver(Observer kind, const json& params, json& result);

  AudioFrameObserver* audioFrameBridge() const;
  VideoFrameObserver* videoFrameBridge() const;

  ::velmo::media::IMediaEngine* media_engine_ = nullptr;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
