#include "tovu_api_tables.h"

#include <cstring>

namespace velmo {
namespace tovu {

namespace {

// ---------------------------------------------------------------------------
// Injection

void* entry(void** buffer, uint32_t count, uint32_t index) {
  return (buffer && index < count) ? buffer[index] : nullptr;
}

// The document as an object (null becomes one), or null for other kinds.
json* asObject(json& params) {
  if (params.is_null()) params = json::object();
  return params.is_object() ? &params : nullptr;
}

// The object under `key`, created when missing; null when the member holds
// anything else.
json* childObject(json& params, const char* key) {
  json* object = asObject(params);
  if (!object) return nullptr;
  auto it = object->find(key);
  if (it == object->end()) return &((*object)[key] = json::object());
  return it->is_object() ? &*it : nullptr;
}

bool injectTop(json& params, const char* key, void** buffer, uint32_t count) {
  json* object = asObject(params);
  if (!object) return false;
  jsonSet(*object, key, entry(buffer, count, 0));
  return true;
}

bool injectNested(json& params, const char* outer, const char* inner, void** buffer, uint32_t count) {
  json* child = childObject(params, outer);
  if (!child) return false;
  jsonSet(*child, inner, entry(buffer, count, 0));
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

bool injectEvent(json& params, void** buffer, uint32_t count) {
  if (!params.is_null() && !params.is_object()) return false;
  // A null handler is never handed on: the parameters stay as sent.
  if (!entry(buffer, count, 0)) return true;
  return injectTop(params, "event", buffer, count);
}

bool injectCanvasView(json& params, void** buffer, uint32_t count) {
  return injectNested(params, "canvas", "view", buffer, count);
}
bool injectData(json& params, void** buffer, uint32_t count) { return injectTop(params, "data", buffer, count); }
bool injectFrameBuffer(json& params, void** buffer, uint32_t count) {
  return injectNested(params, "frame", "buffer", buffer, count);
}
bool injectImageBuffer(json& params, void** buffer, uint32_t count) {
  return injectTop(params, "imageBuffer", buffer, count);
}
bool injectHwnd(json& params, void** buffer, uint32_t count) { return injectTop(params, "hwnd", buffer, count); }
bool injectView(json& params, void** buffer, uint32_t count) { return injectTop(params, "view", buffer, count); }
bool injectMetadata(json& params, void** buffer, uint32_t count) {
  return injectTop(params, "metadata", buffer, count);
}
bool injectMetadataBuffer(json& params, void** buffer, uint32_t count) {
  return injectNested(params, "metadata", "buffer", buffer, count);
}
bool injectSources(json& params, void** buffer, uint32_t count) { return injectTop(params, "sources", buffer, count); }
bool injectMediaProjection(json& params, void** buffer, uint32_t count) {
  return injectTop(params, "mediaProjection", buffer, count);
}
bool injectEglContext(json& params, void** buffer, uint32_t count) {
  return injectTop(params, "eglContext", buffer, count);
}

bool injectVideoFrameBuffers(json& params, void** buffer, uint32_t count) {
  json* frame = childObject(params, "frame");
  if (!frame) return false;
  static const char* const kKeys[] = {"buffer", "eglContext", "metadataBuffer", "alphaBuffer", "d3d11Texture2d"};
  for (uint32_t i = 0; i < 5; ++i) jsonSet(*frame, kKeys[i], entry(buffer, count, i));
  return true;
}

// ---------------------------------------------------------------------------

const std::unordered_map<std::string, ExtendedParamsFunc> g_extended_params_funcs = {
    {"RtcEngine_registerEventHandler_5fc0465", injectEvent},
    {"RtcEngine_unregisterEventHandler_5fc0465", injectEvent},
    {"MediaPlayer_registerPlayerSourceObserver_15621d7", injectEvent},
    {"MediaPlayer_unregisterPlayerSourceObserver_15621d7", injectEvent},
    {"MediaRecorder_setMediaRecorderObserver_e1f7340", injectEvent},
    {"MediaRecorder_unsetMediaRecorderObserver", injectEvent},
    {"RtcEngine_registerAudioEncodedFrameObserver_ed4a177", injectEvent},
    {"RtcEngine_unregisterAudioEncodedFrameObserver", injectEvent},
    {"RtcEngine_registerAudioSpectrumObserver_0406ea7", injectEvent},
    {"RtcEngine_unregisterAudioSpectrumObserver_0406ea7", injectEvent},
    {"RtcEngine_registerMediaMetadataObserver_8701fec", injectEvent},
    {"RtcEngine_unregisterMediaMetadataObserver_8701fec", injectEvent},
    {"MediaPlayer_registerAudioFrameObserver_89ab9b5", injectEvent},
    {"MediaPlayer_registerAudioFrameObserver_a5b510b", injectEvent},
    {"MediaPlayer_unregisterAudioFrameObserver_89ab9b5", injectEvent},
    {"MediaPlayer_registerVideoFrameObserver_833bd8d", injectEvent},
    {"MediaPlayer_unregisterVideoFrameObserver_5165d4c", injectEvent},
    {"MediaPlayer_registerMediaPlayerAudioSpectrumObserver_226bb48", injectEvent},
    {"MediaPlayer_unregisterMediaPlayerAudioSpectrumObserver_09064ce", injectEvent},
    {"MediaEngine_registerVideoEncodedFrameObserver_d45d579", injectEvent},
    {"MediaEngine_unregisterVideoEncodedFrameObserver", injectEvent},
    {"MediaEngine_registerVideoFrameObserver_2cc0ef1", injectEvent},
    {"MediaEngine_unregisterVideoFrameObserver", injectEvent},
    {"MediaEngine_registerAudioFrameObserver_d873a64", injectEvent},
    {"MediaEngine_unregisterAudioFrameObserver", injectEvent},
    {"MediaEngine_registerFaceInfoObserver_0303ed6", injectEvent},
    {"MediaEngine_unregisterFaceInfoObserver", injectEvent},
    {"MediaEngine_addVideoFrameRenderer_2cc0ef1", injectEvent},
    {"MediaEngine_removeVideoFrameRenderer_2cc0ef1", injectEvent},
    {"MusicContentCenter_registerEventHandler_ae49451", injectEvent},
    {"MusicContentCenter_unregisterEventHandler", injectEvent},
    {"RtcEngine_startDirectCdnStreaming_ed8d77b", injectEvent},
    {"MediaPlayer_openWithMediaSource_3c11499", injectEvent},
    {"MediaPlayer_unOpenWithMediaSource", injectEvent},
    {"H265Transcoder_registerTranscoderObserver_e1ee996", injectEvent},
    {"H265Transcoder_unregisterTranscoderObserver_e1ee996", injectEvent},
    {"RtcEngine_setupLocalVideo_acc9c38", injectCanvasView},
    {"RtcEngine_setupRemoteVideo_acc9c38", injectCanvasView},
    {"RtcEngineEx_setupRemoteVideoEx_522a409", injectCanvasView},
    {"RtcEngine_sendStreamMessage_8715a45", injectData},
    {"RtcEngineEx_sendStreamMessageEx_0c34857", injectData},
    {"MediaEngine_pullAudioFrame_2c74a9c", injectFrameBuffer},
    {"MediaEngine_pushAudioFrame_c71f4ab", injectFrameBuffer},
    {"MediaEngine_pushEncodedVideoImage_e71452b", injectImageBuffer},
    {"VideoDeviceManager_startDeviceTest_a55f55f", injectHwnd},
    {"MediaPlayer_setView_cb1a81f", injectView},
    {"RtcEngine_sendMetaData", injectMetadataBuffer},
    {"RtcEngine_sendAudioMetadata_878f309", injectMetadata},
    {"RtcEngineEx_sendAudioMetadataEx_e2bf1c4", injectMetadata},
    {"RtcEngine_releaseScreenCaptureSources", injectSources},
    {"RtcEngine_setExternalMediaProjection_f337cbf", injectMediaProjection},
    {"MediaEngine_setExternalRemoteEglContext_f337cbf", injectEglContext},
    {"MediaEngine_pushVideoFrame_4e544e2", injectVideoFrameBuffers},
};

const std::unordered_map<std::string, std::vector<LogMaskFunc>> g_log_mask_funcs = {
    {"RtcEngine_initialize_0320339", {maskAppId}},
    {"MusicContentCenter_initialize_df70304", {maskAppId, maskToken}},
    {"RtcEngine_joinChannel_f097389", {maskToken}},
    {"RtcEngine_joinChannel_cdbb747", {maskToken}},
    {"RtcEngineEx_joinChannelEx_a3cd08c", {maskToken}},
    {"RtcEngine_joinChannelWithUserAccount_0e4f59e", {maskToken}},
    {"RtcEngine_joinChannelWithUserAccount_4685af9", {maskToken}},
    {"RtcEngine_joinChannelWithUserAccountEx_268b977", {maskToken}},
    {"RtcEngine_renewToken_3a2037f", {maskToken}},
    {"RtcEngine_preloadChannel_a0779eb", {maskToken}},
    {"RtcEngine_preloadChannelWithUserAccount_0e4f59e", {maskToken}},
    {"RtcEngine_updatePreloadChannelToken_3a2037f", {maskToken}},
    {"RtcEngine_startEchoTest_16140d7", {maskToken}},
    {"RtcEngine_updateChannelMediaOptions_7bfc1d7", {maskToken}},
    {"H265Transcoder_enableTranscode_a0779eb", {maskToken}},
    {"H265Transcoder_queryChannel_a0779eb", {maskToken}},
    {"H265Transcoder_triggerTranscode_a0779eb", {maskToken}},
    {"MediaPlayer_renewVelmoCDNSrcToken_e43f201", {maskToken}},
    {"MediaPlayerSource_renewVelmoCDNSrcToken_e43f201", {maskToken}},
    {"MusicContentCenter_renewToken_3a2037f", {maskToken}},
    {"RtcEngine_enableEncryption_421c27b", {maskEncryption}},
    {"RtcEngineEx_enableEncryptionEx_10cd872", {maskEncryption}},
    {"RtcEngine_registerLocalUserAccount_ccad422", {maskAppId}},
    {"RtcEngine_startAudioFrameDump_aad7331", {maskPasswd}},
};

const std::unordered_set<std::string> g_media_player_routed_apis = {
    "RtcEngine_createMediaPlayer",          "RtcEngine_destroyMediaPlayer_328a49b",
    "MusicContentCenter_createMusicPlayer", "MusicContentCenter_destroyMusicPlayer_876d086",
    "MusicPlayer_open_303b92e",             "MusicPlayer_setPlayMode_748bee0",
};

const std::unordered_set<std::string> g_media_recorder_routed_apis = {
    "RtcEngine_createMediaRecorder_f779617",
    "RtcEngine_destroyMediaRecorder_95cdef5",
};

ExtendedParamsFunc findExtendedParamsFunc(const std::string& apiName) {
  auto it = g_extended_params_funcs.find(apiName);
  return it == g_extended_params_funcs.end() ? nullptr : it->second;
}

const std::vector<LogMaskFunc>* findLogMaskFuncs(const std::string& apiName) {
  auto it = g_log_mask_funcs.find(apiName);
  return it == g_log_mask_funcs.end() ? nullptr : &it->second;
}

void maskForLog(const std::string& apiName, std::string& text) {
  if (const std::vector<LogMaskFunc>* maskers = findLogMaskFuncs(apiName)) {
    for (LogMaskFunc mask : *maskers) mask(text);
  }
}

}  // namespace tovu
}  // namespace velmo
