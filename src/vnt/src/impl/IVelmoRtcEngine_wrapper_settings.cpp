// Engine settings that matter to the library too: log settings, the
// application type, the debug-log switch and the audio frame parameters.
#include "impl/IVelmoRtcEngine_wrapper.h"

#include <cstdio>

#include "impl/IMediaEngine_Wrapper.h"
#include "impl/engine_log_settings.h"
#include "impl/engine_params.h"
#include "tovu_base.h"
#include "tovu_logger.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

using AudioParamsSetter = void (IMediaEngineWrapper::*)(const velmo::rtc::AudioParams&);

// The media engine wrapper's audio frame bridge answers the SDK's questions
// about these parameters, so it mirrors what the SDK accepted, and only that.
void mirrorAudioParams(const std::weak_ptr<IMediaEngineWrapper>& weakWrapper, AudioParamsSetter setter,
                       const velmo::rtc::AudioParams& audioParams) {
  // If the media engine wrapper has been destroyed, nothing is mirrored. The setter is chosen by
  // member pointer, so the four audio frame hooks share this path.
  if (std::shared_ptr<IMediaEngineWrapper> wrapper = weakWrapper.lock()) ((*wrapper).*setter)(audioParams);
}

// The four values are copied field by field into a default AudioParams. The mixed path passes a
// mode of 0.
velmo::rtc::AudioParams audioParams(int32_t sampleRate, int32_t channel, int32_t mode, int32_t samplesPerCall) {
  velmo::rtc::AudioParams audio;
  audio.sample_rate = sampleRate;
  audio.channels = channel;
  audio.mode = mode;
  audio.samples_per_call = samplesPerCall;
  return audio;
}

}  // namespace

int IRtcEngineWrapper::setAppType(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  int appType = 0;
  if (!readInt(params, "appType", appType)) return TOVU_ERR_INVALID_PARAMS;
  // The JSON text wraps one int, far below 512 bytes, so it is never cut short.
  char text[512] = {0};
  std::snprintf(text, sizeof(text), "{\"rtc.set_app_type\": %d}", appType);
  const int ret = engine->setParameters(text);
  // The library records the app type whatever setParameters returned.
  setCurrentAppType(appType);
  jsonSet(result, "result", ret);
  return 0;
}

void IRtcEngineWrapper::afterSetParameters(json& result, int ret, const char* parameters) {
  // The debug-log switch is read from the parameter string on every call, including a failed one.
  applyDebugLogSwitch(parameters);
}

void IRtcEngineWrapper::afterSetLogFile(json& result, int ret, const char* filePath) {
  // An empty path leaves the library's log path unchanged. The path is followed whatever ret is.
  if (filePath[0] != '\0') setLogPath(filePath);
}

void IRtcEngineWrapper::afterSetLogLevel(json& result, int ret, int32_t level) {
  // The SDK's level is mapped to the library logger's level on every call.
  velmo::tovu::setLogLevel(loggerLevelForSdkLevel(level));
}

void IRtcEngineWrapper::afterSetLogFileSize(json& result, int ret, uint32_t fileSizeInKBytes) {
  // A size of 0 leaves the library's maximum unchanged. Any other value is converted from
  // kilobytes to bytes.
  if (fileSizeInKBytes != 0) setLogMaxFileSize(logFileBytesForKilobytes(fileSizeInKBytes));
}

void IRtcEngineWrapper::afterSetRecordingAudioFrameParameters(json& result, int ret, int32_t sampleRate,
                                                              int32_t channel, int32_t mode, int32_t samplesPerCall) {
  // The parameters are mirrored only after the SDK accepted them with a return of 0.
  if (ret == 0) {
    mirrorAudioParams(weak_media_engine_wrapper_, &IMediaEngineWrapper::setRecordAudioParams,
                      audioParams(sampleRate, channel, mode, samplesPerCall));
  }
}

void IRtcEngineWrapper::afterSetPlaybackAudioFrameParameters(json& result, int ret, int32_t sampleRate,
                                                             int32_t channel, int32_t mode, int32_t samplesPerCall) {
  if (ret == 0) {
    // The playback parameters go to their own setter, under the same rule of mirroring only on
    // success.
    mirrorAudioParams(weak_media_engine_wrapper_, &IMediaEngineWrapper::setPlaybackAudioParams,
                      audioParams(sampleRate, channel, mode, samplesPerCall));
  }
}

void IRtcEngineWrapper::afterSetMixedAudioFrameParameters(json& result, int ret, int32_t sampleRate,
                                                          int32_t channel, int32_t samplesPerCall) {
  // The mixed stream has no mode: it stays 0.
  if (ret == 0) {
    mirrorAudioParams(weak_media_engine_wrapper_, &IMediaEngineWrapper::setMixedAudioParams,
                      audioParams(sampleRate, channel, 0, samplesPerCall));
  }
}

void IRtcEngineWrapper::afterSetEarMonitoringAudioFrameParameters(json& result, int ret, int32_t sampleRate,
                                                                  int32_t channel, int32_t mode,
                                                                  int32_t samplesPerCall) {
  if (ret == 0) {
    // Ear-monitoring parameters follow the same rule: they are mirrored only when ret is 0, with
    // all four values as the caller gave them.
    mirrorAudioParams(weak_media_engine_wrapper_, &IMediaEngineWrapper::setEarMonitoringAudioParams,
                      audioParams(sampleRate, channel, mode, samplesPerCall));
  }
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
