// The audio frame bridge of the media engine: every audio frame the SDK
// shows it becomes one event with the frame's samples as raw buffer 0, and
// the SDK asks it which frames and formats the caller wants.
#pragma once

#include <mutex>

#include "gen/AudioFrameObserverGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class AudioFrameObserver : public AudioFrameObserverGen {
 public:
  AudioFrameObserver();
  ~AudioFrameObserver() override;

  bool onRecordAudioFrame(const char* channelId, ::velmo::rtc::AudioFrame& audioFrame) override;
  bool onPlaybackAudioFrame(const char* channelId, ::velmo::rtc::AudioFrame& audioFrame) override;
  bool onMixedAudioFrame(const char* channelId, ::velmo::rtc::AudioFrame& audioFrame) override;
  bool onEarMonitoringAudioFrame(::velmo::rtc::AudioFrame& audioFrame) override;
  bool onPlaybackAudioFrameBeforeMixing(const char* channelId, const char* userId,
                                        ::velmo::rtc::AudioFrame& audioFrame) override;
  int getObservedAudioFramePosition() override;
  ::velmo::rtc::AudioParams getPlaybackAudioParams() override;
  ::velmo::rtc::AudioParams getRecordAudioParams() override;
  ::velmo::rtc::AudioParams getMixedAudioParams() override;
  ::velmo::rtc::AudioParams getEarMonitoringAudioParams() override;
  bool onPlaybackAudioFrameBeforeMixing(const char* channelId, uint32_t uid,
                                        ::velmo::rtc::AudioFrame& audioFrame) override;

  // Settings that the media engine wrapper keeps here for the SDK to read.
  void setObservedAudioFramePosition(int position);
  void setPlaybackAudioParams(const ::velmo::rtc::AudioParams& params);
  void setRecordAudioParams(const ::velmo::rtc::AudioParams& params);
  void setMixedAudioParams(const ::velmo::rtc::AudioParams& params);
  void setEarMonitoringAudioParams(const ::velmo::rtc::AudioParams& params);

 private:
  // Sends `event` (which gets "audioFrame") with the frame's samples and
  // answers the handlers' choice, true by default.
  bool emitFrame(const char* name, json& event, ::velmo::rtc::AudioFrame& audioFrame);
  ::velmo::rtc::AudioParams readParams(const ::velmo::rtc::AudioParams& setting);
  void writeParams(::velmo::rtc::AudioParams& setting, const ::velmo::rtc::AudioParams& value);

  // Guards the settings alone; frame events never take it, and nothing is
  // called while it is held, so it never nests with the handler list's lock.
  std::mutex settings_mutex_;
  ::velmo::rtc::AudioParams playback_audio_params_;
  ::velmo::rtc::AudioParams record_audio_params_;
  ::velmo::rtc::AudioParams mixed_audio_params_;
  ::velmo::rtc::AudioParams ear_monitoring_audio_params_;
  int observed_audio_frame_position_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
