// Joins, leaves, preloads and previews: SDK calls whose success also moves
// the first-frame clocks.
#include "impl/IVelmoRtcEngine_wrapper.h"

#include "impl/engine_params.h"
#include "impl/first_frame_tracker.h"
#include "model/tovu_json_convert.h"
#include "rendering/tovu_rtc_rendering_impl.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

template <typename Record>
bool readRecord(const json& params, const char* key, Record& out) {
  if (!jsonHasObject(params, key)) return false;
  DecodeScope scope;
  from_json(params[key], out);
  return !scope.failed();
}

// A text key that may be absent or of another kind, which counts as none.
bool readTextOrNone(const wrap::Params& in, const char* key, const char*& value) {
  if (!in.text(key, value, wrap::Need::Optional)) value = nullptr;
  return true;
}

void trackJoin(int ret, const char* channelId, uint32_t uid) {
  if (ret == 0) FirstFrameTracker::instance().recordChannelJoin(channelId, uid);
}

}  // namespace

bool IRtcEngineWrapper::readJoinChannel_f097389_token(const wrap::Params& in, const char*& value) {
  return readTextOrNone(in, "token", value);
}

bool IRtcEngineWrapper::readJoinChannel_f097389_info(const wrap::Params& in, const char*& value) {
  return readTextOrNone(in, "info", value);
}

bool IRtcEngineWrapper::readJoinChannel_cdbb747_token(const wrap::Params& in, const char*& value) {
  return readTextOrNone(in, "token", value);
}

void IRtcEngineWrapper::afterJoinChannel_f097389(json& result, int ret, const char* token, const char* channelId,
                                                 const char* info, uint32_t uid) {
  trackJoin(ret, channelId, uid);
}

void IRtcEngineWrapper::afterJoinChannel_cdbb747(json& result, int ret, const char* token, const char* channelId,
                                                 uint32_t uid, const velmo::rtc::ChannelMediaOptions& options) {
  trackJoin(ret, channelId, uid);
}

int IRtcEngineWrapper::joinChannelWithUserAccount_0e4f59e(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  const char* token = optionalText(params, "token");
  const char* channelId = nullptr;
  const char* userAccount = nullptr;
  if (!readText(params, "channelId", channelId) || !readText(params, "userAccount", userAccount)) return -2;
  const int ret = engine->joinChannelWithUserAccount(token, channelId, userAccount);
  trackJoin(ret, channelId, 0);
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineWrapper::joinChannelWithUserAccount_4685af9(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  const char* token = optionalText(params, "token");
  const char* channelId = nullptr;
  const char* userAccount = nullptr;
  if (!readText(params, "channelId", channelId) || !readText(params, "userAccount", userAccount)) return -2;
  velmo::rtc::ChannelMediaOptions options;
  if (!readRecord(params, "options", options)) return -2;
  const int ret = engine->joinChannelWithUserAccount(token, channelId, userAccount, options);
  trackJoin(ret, channelId, 0);
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineWrapper::joinChannelWithUserAccountEx(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  const char* token = optionalText(params, "token");
  if (token && token[0] == '\0') token = nullptr;
  const char* channelId = nullptr;
  const char* userAccount = nullptr;
  if (!readText(params, "channelId", channelId) || !readText(params, "userAccount", userAccount)) return -2;
  velmo::rtc::ChannelMediaOptions options;
  if (!readRecord(params, "options", options)) return -2;
  // The engine's events reach the caller through the bridge of initialize.
  const int ret = engine->joinChannelWithUserAccountEx(token, channelId, userAccount, options, nullptr);
  trackJoin(ret, channelId, 0);
  jsonSet(result, "result", ret);
  return 0;
}

namespace {

// A plain leave forgets every channel, and the remote renderers show their
// next frame as a first frame again.
void afterLeave(int ret, const std::weak_ptr<TovuRtcRenderingImpl>& weakRendering) {
  if (ret != 0) return;
  FirstFrameTracker::instance().clearChannels();
  if (std::shared_ptr<TovuRtcRenderingImpl> rendering = weakRendering.lock()) rendering->ClearRemoteFirstFrameFlags();
}

}  // namespace

int IRtcEngineWrapper::leaveChannel(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  const int ret = engine->leaveChannel();
  afterLeave(ret, weak_rendering_);
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineWrapper::leaveChannel_2c0e3aa(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  velmo::rtc::LeaveChannelOptions options;
  if (!readRecord(params, "options", options)) return -2;
  const int ret = engine->leaveChannel(options);
  afterLeave(ret, weak_rendering_);
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineWrapper::preloadChannel(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  const char* token = optionalText(params, "token");
  const char* channelId = nullptr;
  if (!readText(params, "channelId", channelId)) return -2;
  uint32_t uid = 0;
  if (!readUint32(params, "uid", uid)) return -2;
  jsonSet(result, "result", engine->preloadChannel(token, channelId, uid));
  return 0;
}

int IRtcEngineWrapper::preloadChannelWithUserAccount(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  const char* token = optionalText(params, "token");
  const char* channelId = nullptr;
  const char* userAccount = nullptr;
  if (!readText(params, "channelId", channelId) || !readText(params, "userAccount", userAccount)) return -2;
  jsonSet(result, "result", engine->preloadChannelWithUserAccount(token, channelId, userAccount));
  return 0;
}

// The plain preview calls stand for the primary camera, source type 0.
void IRtcEngineWrapper::afterStartPreview(json& result, int ret) {
  if (ret == 0) FirstFrameTracker::instance().recordPreviewStart(0);
}

void IRtcEngineWrapper::afterStartPreview_4fd718e(json& result, int ret, int32_t sourceType) {
  if (ret == 0) FirstFrameTracker::instance().recordPreviewStart(sourceType);
}

void IRtcEngineWrapper::afterStopPreview(json& result, int ret) {
  if (ret == 0) FirstFrameTracker::instance().erasePreviewStart(0);
}

void IRtcEngineWrapper::afterStopPreview_4fd718e(json& result, int ret, int32_t sourceType) {
  if (ret == 0) FirstFrameTracker::instance().erasePreviewStart(sourceType);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
