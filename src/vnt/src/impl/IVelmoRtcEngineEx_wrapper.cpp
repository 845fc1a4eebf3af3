// The connection-aware APIs that need more than the generated recipe: joins
// and leaves that move the first-frame clocks, uid lists, and raw buffers
// with a 64-bit length.
#include "impl/IVelmoRtcEngineEx_wrapper.h"

#include <vector>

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

}  // namespace

IRtcEngineExWrapper::IRtcEngineExWrapper(velmo::rtc::IRtcEngine* rtcEngine)
    : velmo_rtc_IRtcEngineExWrapperGen(rtcEngine, nullptr) {
  registerHandWrittenApis<IRtcEngineExWrapper>();
}

void IRtcEngineExWrapper::setRendering(const std::weak_ptr<TovuRtcRenderingImpl>& rendering) {
  weak_rendering_ = rendering;
}

velmo::rtc::IRtcEngineEx* IRtcEngineExWrapper::getInterface(int* queryResult, int* errorCode) {
  // The engine object implements the extension itself: no query, no count.
  return static_cast<velmo::rtc::IRtcEngineEx*>(rtc_engine_);
}

bool IRtcEngineExWrapper::engineReady(json& result, velmo::rtc::IRtcEngineEx*& engine, int& code) {
  int queryResult = 0;
  int errorCode = 0;
  engine = getInterface(&queryResult, &errorCode);
  if (errorCode != 0) {
    code = errorCode;
    return false;
  }
  if (!engine || queryResult != 0) {
    jsonSet(result, "result", queryResult);
    code = 0;
    return false;
  }
  return true;
}

void IRtcEngineExWrapper::afterLeave(int ret, const char* channelId, bool clearFlags) {
  // A connection without a channel names nothing the tracker could hold.
  if (ret == 0 && channelId) FirstFrameTracker::instance().eraseChannel(channelId);
  if (!clearFlags) return;
  if (std::shared_ptr<TovuRtcRenderingImpl> rendering = weak_rendering_.lock()) rendering->ClearRemoteFirstFrameFlags();
}

int IRtcEngineExWrapper::joinChannelEx(const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  const char* token = optionalText(params, "token");
  velmo::rtc::RtcConnection connection;
  if (!readRecord(params, "connection", connection)) return -2;
  velmo::rtc::ChannelMediaOptions options;
  if (!readRecord(params, "options", options)) return -2;
  // Engine events reach the caller through the engine wrapper's bridge.
  const int ret = engine->joinChannelEx(token, connection, options, nullptr);
  if (ret == 0 && connection.channelId) {
    FirstFrameTracker::instance().recordChannelJoin(connection.channelId, connection.localUid);
  }
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineExWrapper::leaveChannelEx_c81e1a4(const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  velmo::rtc::RtcConnection connection;
  if (!readRecord(params, "connection", connection)) return -2;
  const int ret = engine->leaveChannelEx(connection);
  // The flags go whatever the SDK answered: a half-left connection must not
  // keep hiding the next first frame.
  afterLeave(ret, connection.channelId, true);
  jsonSet(result, "result", ret);
  postCall(result);
  return 0;
}

int IRtcEngineExWrapper::leaveChannelEx_b03ee9a(const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  velmo::rtc::RtcConnection connection;
  if (!readRecord(params, "connection", connection)) return -2;
  int ret = 0;
  velmo::rtc::LeaveChannelOptions options;
  if (jsonHasObject(params, "options")) {
    if (!readRecord(params, "options", options)) return -2;
    ret = engine->leaveChannelEx(connection, options);
  } else {
    ret = engine->leaveChannelEx(connection);
  }
  afterLeave(ret, connection.channelId, ret == 0);
  jsonSet(result, "result", ret);
  postCall(result);
  return 0;
}

int IRtcEngineExWrapper::leaveChannelWithUserAccountEx_ccad422(const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  const char* channelId = nullptr;
  const char* userAccount = nullptr;
  if (!readText(params, "channelId", channelId) || !readText(params, "userAccount", userAccount)) return -2;
  const int ret = engine->leaveChannelWithUserAccountEx(channelId, userAccount);
  afterLeave(ret, channelId, ret == 0);
  jsonSet(result, "result", ret);
  postCall(result);
  return 0;
}

int IRtcEngineExWrapper::leaveChannelWithUserAccountEx_8bbe372(const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  const char* channelId = nullptr;
  const char* userAccount = nullptr;
  if (!readText(params, "channelId", channelId) || !readText(params, "userAccount", userAccount)) return -2;
  velmo::rtc::LeaveChannelOptions options;
  if (!readRecord(params, "options", options)) return -2;
  const int ret = engine->leaveChannelWithUserAccountEx(channelId, userAccount, options);
  afterLeave(ret, channelId, ret == 0);
  jsonSet(result, "result", ret);
  postCall(result);
  return 0;
}

int IRtcEngineExWrapper::callWithUidList(UidListCall call, const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  velmo::rtc::RtcConnection connection;
  if (!readRecord(params, "connection", connection)) return -2;
  int count = 0;
  if (!readInt(params, "uidNumber", count)) return -2;
  std::vector<uint32_t> uids;
  if (!readUidList(params, count, uids)) return -2;
  const int ret = (engine->*call)(uids.empty() ? nullptr : uids.data(), static_cast<int>(uids.size()), connection);
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineExWrapper::setSubscribeAudioBlocklistEx(const json& params, json& result) {
  return callWithUidList(&velmo::rtc::IRtcEngineEx::setSubscribeAudioBlocklistEx, params, result);
}

int IRtcEngineExWrapper::setSubscribeAudioAllowlistEx(const json& params, json& result) {
  return callWithUidList(&velmo::rtc::IRtcEngineEx::setSubscribeAudioAllowlistEx, params, result);
}

int IRtcEngineExWrapper::setSubscribeVideoBlocklistEx(const json& params, json& result) {
  return callWithUidList(&velmo::rtc::IRtcEngineEx::setSubscribeVideoBlocklistEx, params, result);
}

int IRtcEngineExWrapper::setSubscribeVideoAllowlistEx(const json& params, json& result) {
  return callWithUidList(&velmo::rtc::IRtcEngineEx::setSubscribeVideoAllowlistEx, params, result);
}

int IRtcEngineExWrapper::enableLoopbackRecordingEx(const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  velmo::rtc::RtcConnection connection;
  if (!readRecord(params, "connection", connection)) return -2;
  if (!jsonHasBool(params, "enabled")) return -2;
  const bool enabled = params["enabled"].get<bool>();
  const char* deviceName = optionalText(params, "deviceName");
  jsonSet(result, "result", engine->enableLoopbackRecordingEx(connection, enabled, deviceName));
  return 0;
}

int IRtcEngineExWrapper::sendStreamMessageEx(const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  int streamId = 0;
  void* data = nullptr;
  size_t length = 0;
  velmo::rtc::RtcConnection connection;
  if (!readInt(params, "streamId", streamId) || !readAddress(params, "data", data) ||
      !readBufferLength(params, length) || !readRecord(params, "connection", connection)) {
    return -2;
  }
  jsonSet(result, "result", engine->sendStreamMessageEx(streamId, data, length, connection));
  return 0;
}

int IRtcEngineExWrapper::setHighPriorityUserListEx(const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  int count = 0;
  if (!readInt(params, "uidNum", count)) return -2;
  std::vector<uint32_t> read;
  if (!readUidList(params, count, read)) return -2;
  int option = 0;
  velmo::rtc::RtcConnection connection;
  if (!readInt(params, "option", option) || !readRecord(params, "connection", connection)) return -2;
  // This list holds signed ids: the same 32 bits, read as int.
  std::vector<int32_t> uids;
  uids.reserve(read.size());
  for (uint32_t uid : read) uids.push_back(static_cast<int32_t>(uid));
  const int ret = engine->setHighPriorityUserListEx(uids.empty() ? nullptr : uids.data(), static_cast<int>(uids.size()),
                                                    option, connection);
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineExWrapper::sendAudioMetadataEx(const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  velmo::rtc::RtcConnection connection;
  if (!readRecord(params, "connection", connection)) return -2;
  // Absent, or not a number: no buffer.
  void* metadata = nullptr;
  readAddress(params, "metadata", metadata);
  size_t length = 0;
  if (!readBufferLength(params, length)) return -2;
  jsonSet(result, "result", engine->sendAudioMetadataEx(connection, metadata, length));
  postCall(result);
  return 0;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
