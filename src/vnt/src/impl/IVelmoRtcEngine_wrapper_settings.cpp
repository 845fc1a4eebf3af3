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
  if (std::shared_ptr<IMediaEngineWrapper> wrapper = weakWrapper.lock()) ((*wrapper).*setter)(audioParams);
}

bool readFourAudioKeys(const json& params, velmo::rtc::AudioParams& out) {
  return readInt(params, "sampleRate", out.sample_rate) && readInt(params, "channel", out.channels) &&
         readInt(params, "mode", out.mode) && readInt(params, "samplesPerCall", out.samples_per_call);
}

}  // namespace

int IRtcEngineWrapper::setParameters(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  const char* parameters = nullptr;
  if (!readText(params, "parameters", parameters)) return -2;
  const int ret = engine->setParameters(parameters);
  applyDebugLogSwitch(parameters);
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineWrapper::setAppType(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  int appType = 0;
  if (!readInt(params, "appType", appType)) return -2;
  char text[512] = {0};
  std::snprintf(text, sizeof(text), "{\"rtc.set_app_type\": %d}", appType);
  const int ret = engine->setParameters(text);
  setCurrentAppType(appType);
  jsonSet(result, "result", ret);
  return 0;
}

void IRtcEngineWrapper::afterSetLogFile(json& result, int ret, const char* filePath) {
  if (filePath[0] != '\0') setLogPath(filePath);
}

void IRtcEngineWrapper::afterSetLogLevel(json& result, int ret, int32_t level) {
  velmo::tovu::setLogLevel(loggerLevelForSdkLevel(level));
}

void IRtcEngineWrapper::afterSetLogFileSize(json& result, int ret, uint32_t fileSizeInKBytes) {
  if (fileSizeInKBytes != 0) setLogMaxFileSize(logFileBytesForKilobytes(fileSizeInKBytes));
}

int IRtcEngineWrapper::setRecordingAudioFrameParameters(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  velmo::rtc::AudioParams audio;
  if (!readFourAudioKeys(params, audio)) return -2;
  const int ret = engine->setRecordingAudioFrameParameters(audio.sample_rate, audio.channels, audio.mode,
                                                           audio.samples_per_call);
  if (ret == 0) mirrorAudioParams(weak_media_engine_wrapper_, &IMediaEngineWrapper::setRecordAudioParams, audio);
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineWrapper::setPlaybackAudioFrameParameters(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  velmo::rtc::AudioParams audio;
  if (!readFourAudioKeys(params, audio)) return -2;
  const int ret = engine->setPlaybackAudioFrameParameters(audio.sample_rate, audio.channels, audio.mode,
                                                          audio.samples_per_call);
  if (ret == 0) mirrorAudioParams(weak_media_engine_wrapper_, &IMediaEngineWrapper::setPlaybackAudioParams, audio);
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineWrapper::setMixedAudioFrameParameters(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  velmo::rtc::AudioParams audio;  // mode stays 0: the mixed stream has none
  if (!readInt(params, "sampleRate", audio.sample_rate) || !readInt(params, "channel", audio.channels) ||
      !readInt(params, "samplesPerCall", audio.samples_per_call)) {
    return -2;
  }
  const int ret = engine->setMixedAudioFrameParameters(audio.sample_rate, audio.channels, audio.samples_per_call);
  if (ret == 0) mirrorAudioParams(weak_media_engine_wrapper_, &IMediaEngineWrapper::setMixedAudioParams, audio);
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineWrapper::setEarMonitoringAudioFrameParameters(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  velmo::rtc::AudioParams audio;
  if (!readFourAudioKeys(params, audio)) return -2;
  const int ret = engine->setEarMonitoringAudioFrameParameters(audio.sample_rate, audio.channels, audio.mode,
                                                               audio.samples_per_call);
  if (ret == 0) {
    mirrorAudioParams(weak_media_engine_wrapper_, &IMediaEngineWrapper::setEarMonitoringAudioParams, audio);
  }
  jsonSet(result, "result", ret);
  return 0;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
