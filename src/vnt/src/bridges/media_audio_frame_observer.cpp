/*
 * Bridges the SDK's audio frame callbacks and its parameter queries. Each frame callback puts its
 * channel and user fields into an event and hands it to emitFrame. emitFrame adds the frame record
 * and its sample bytes, then returns the handlers' boolean answer. The parameter and position
 * queries read values that the setters store, all behind one mutex, starting from the defaults set
 * in the constructor.
 */
#include "bridges/media_audio_frame_observer.h"

#include "bridges/media_frame_lengths.h"
#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

::velmo::rtc::AudioParams initialAudioParams() {
  ::velmo::rtc::AudioParams params;
  // All four parameter sets start with these same values until a setter replaces them.
  params.sample_rate = 16000;
  params.channels = 2;
  params.mode = 0;
  params.samples_per_call = 1024;
  return params;
}

}  // namespace

// The observed position starts at 31 and the four parameter sets start equal; only the setters
// change them.
AudioFrameObserver::AudioFrameObserver()
    : AudioFrameObserverGen(false),
      playback_audio_params_(initialAudioParams()),
      record_audio_params_(initialAudioParams()),
      mixed_audio_params_(initialAudioParams()),
      ear_monitoring_audio_params_(initialAudioParams()),
      observed_audio_frame_position_(31) {}

AudioFrameObserver::~AudioFrameObserver() = default;

bool AudioFrameObserver::emitFrame(const char* name, json& event, ::velmo::rtc::AudioFrame& audioFrame) {
  to_json(bridge::putSlot(event, "audioFrame"), audioFrame);
  // A frame without samples still passes its (null) buffer, with length 0.
  void* data[1] = {audioFrame.buffer};
  // audioFrameByteLength gives the buffer length, so handlers receive the sample bytes raw beside
  // the JSON record.
  uint32_t lengths[1] = {audioFrameByteLength(audioFrame)};
  bridge::EventBuffers buffers;
  buffers.data = data;
  buffers.length = lengths;
  buffers.count = 1;
  bridge::ReplyBuffer reply;
  bridge::emitEvent(*this, name, event, &reply, buffers);
  // When the reply holds no boolean, the answer is true, so a missing answer counts as success.
  return bridge::replyBool(reply, true);
}

bool AudioFrameObserver::onRecordAudioFrame(const char* channelId, ::velmo::rtc::AudioFrame& audioFrame) {
  json event = json::object();
  bridge::putString(event, "channelId", channelId);
  return emitFrame("AudioFrameObserver_onRecordAudioFrame_4c8de15", event, audioFrame);
}

bool AudioFrameObserver::onPlaybackAudioFrame(const char* channelId, ::velmo::rtc::AudioFrame& audioFrame) {
  json event = json::object();
  bridge::putString(event, "channelId", channelId);
  return emitFrame("AudioFrameObserver_onPlaybackAudioFrame_4c8de15", event, audioFrame);
}

bool AudioFrameObserver::onMixedAudioFrame(const char* channelId, ::velmo::rtc::AudioFrame& audioFrame) {
  json event = json::object();
  bridge::putString(event, "channelId", channelId);
  return emitFrame("AudioFrameObserver_onMixedAudioFrame_4c8de15", event, audioFrame);
}

// Ear monitoring has no channel, so its event carries only the frame.
bool AudioFrameObserver::onEarMonitoringAudioFrame(::velmo::rtc::AudioFrame& audioFrame) {
  json event = json::object();
  return emitFrame("AudioFrameObserver_onEarMonitoringAudioFrame_5405a47", event, audioFrame);
}

bool AudioFrameObserver::onPlaybackAudioFrameBeforeMixing(const char* channelId, const char* userId,
                                                          ::velmo::rtc::AudioFrame& audioFrame) {
  json event = json::object();
  bridge::putString(event, "channelId", channelId);
  bridge::putString(event, "userId", userId);
  return emitFrame("AudioFrameObserver_onPlaybackAudioFrameBeforeMixing_9215cc7", event, audioFrame);
}

// The two overloads share one name: the userId form writes a string and the uid form an unsigned
// number, each under its own event name.
bool AudioFrameObserver::onPlaybackAudioFrameBeforeMixing(const char* channelId, uint32_t uid,
                                                          ::velmo::rtc::AudioFrame& audioFrame) {
  json event = json::object();
  bridge::putString(event, "channelId", channelId);
  bridge::putUnsigned(event, "uid", uid);
  return emitFrame("AudioFrameObserver_onPlaybackAudioFrameBeforeMixing_85ec0fc", event, audioFrame);
}

::velmo::rtc::AudioParams AudioFrameObserver::readParams(const ::velmo::rtc::AudioParams& setting) {
  // The copy is made under the lock, so a reader never sees a set half written by a concurrent
  // setter.
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return setting;
}

// Taking the member by reference lets all four setters share one locked copy step.
void AudioFrameObserver::writeParams(::velmo::rtc::AudioParams& setting, const ::velmo::rtc::AudioParams& value) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  setting = value;
}

// The position shares settings_mutex_ with the four parameter sets, so one lock guards every
// setting.
int AudioFrameObserver::getObservedAudioFramePosition() {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return observed_audio_frame_position_;
}

::velmo::rtc::AudioParams AudioFrameObserver::getPlaybackAudioParams() { return readParams(playback_audio_params_); }
::velmo::rtc::AudioParams AudioFrameObserver::getRecordAudioParams() { return readParams(record_audio_params_); }
::velmo::rtc::AudioParams AudioFrameObserver::getMixedAudioParams() { return readParams(mixed_audio_params_); }
::velmo::rtc::AudioParams AudioFrameObserver::getEarMonitoringAudioParams() {
  return readParams(ear_monitoring_audio_params_);
}

// Any int is stored as given; nothing here checks the position.
void AudioFrameObserver::setObservedAudioFramePosition(int position) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  observed_audio_frame_position_ = position;
}

void AudioFrameObserver::setPlaybackAudioParams(const ::velmo::rtc::AudioParams& params) {
  writeParams(playback_audio_params_, params);
}
void AudioFrameObserver::setRecordAudioParams(const ::velmo::rtc::AudioParams& params) {
  writeParams(record_audio_params_, params);
}
void AudioFrameObserver::setMixedAudioParams(const ::velmo::rtc::AudioParams& params) {
  writeParams(mixed_audio_params_, params);
}
void AudioFrameObserver::setEarMonitoringAudioParams(const ::velmo::rtc::AudioParams& params) {
  writeParams(ear_monitoring_audio_params_, params);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
