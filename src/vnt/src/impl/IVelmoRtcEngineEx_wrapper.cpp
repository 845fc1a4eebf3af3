// The connection-aware APIs: the hooks by which joins and leaves move the
// first-frame clocks, and the methods of another shape than the generated
// recipe (a leave that picks its overload, uid lists).
#include "impl/IVelmoRtcEngineEx_wrapper.h"

#include <vector>

#include "impl/engine_params.h"
#include "impl/first_frame_tracker.h"
#include "model/tovu_json_convert.h"
#include "rendering/tovu_rtc_rendering_impl.h"

namespace velmo {
namespace tovu {
namespace rtc {

// Passes the SDK engine on to the generated base with no second object; registering the
// hand-written APIs after that base is built lets this class's methods answer for their API names.
IRtcEngineExWrapper::IRtcEngineExWrapper(velmo::rtc::IRtcEngine* rtcEngine)
    : velmo_rtc_IRtcEngineExWrapperGen(rtcEngine, nullptr) {
  registerHandWrittenApis<IRtcEngineExWrapper>();
}

// Until this is called, the lock in afterLeave yields nothing and clearing the remote first-frame
// flags is skipped.
void IRtcEngineExWrapper::setRendering(const std::weak_ptr<TovuRtcRenderingImpl>& rendering) {
  weak_rendering_ = rendering;
}

// Cannot fail while the engine is set, and leaves both out-parameters as the caller set them.
velmo::rtc::IRtcEngineEx* IRtcEngineExWrapper::getInterface(int* queryResult, int* errorCode) {
  // The engine object implements the extension itself: no query, no count.
  return static_cast<velmo::rtc::IRtcEngineEx*>(rtc_engine_);
}

// The channel is forgotten only on success, but the flags go whenever `clearFlags` is set: with
// ret -1 and true, the tracker keeps the channel and the flags are still cleared.
void IRtcEngineExWrapper::afterLeave(int ret, const char* channelId, bool clearFlags) {
  // A connection without a channel names nothing the tracker could hold.
  if (ret == 0 && channelId) FirstFrameTracker::instance().eraseChannel(channelId);
  if (!clearFlags) return;
  if (std::shared_ptr<TovuRtcRenderingImpl> rendering = weak_rendering_.lock()) rendering->ClearRemoteFirstFrameFlags();
}

// Only a successful join with a channel name starts the tracker's clock for that channel and local
// uid; the token, options and result are not used.
void IRtcEngineExWrapper::afterJoinChannelEx(json& result, int ret, const char* token,
                                             const velmo::rtc::RtcConnection& connection,
                                             const velmo::rtc::ChannelMediaOptions& options) {
  if (ret == 0 && connection.channelId) {
    FirstFrameTracker::instance().recordChannelJoin(connection.channelId, connection.localUid);
  }
}

// The flags go whatever the SDK answered: a half-left connection must not
// keep hiding the next first frame.
void IRtcEngineExWrapper::afterLeaveChannelEx_c81e1a4(json& result, int ret,
                                                      const velmo::rtc::RtcConnection& connection) {
  // Passing true here is what makes the flags go on a failed leave.
  afterLeave(ret, connection.channelId, true);
}

void IRtcEngineExWrapper::afterLeaveChannelWithUserAccountEx_ccad422(json& result, int ret, const char* channelId,
                                                                     const char* userAccount) {
  // Unlike the connection leave, a failure changes nothing here: with ret -2, the channel stays
  // tracked and the flags stay set.
  afterLeave(ret, channelId, ret == 0);
}

void IRtcEngineExWrapper::afterLeaveChannelWithUserAccountEx_8bbe372(json& result, int ret, const char* channelId,
                                                                     const char* userAccount,
                                                                     const velmo::rtc::LeaveChannelOptions& options) {
  afterLeave(ret, channelId, ret == 0);
}

// Two overloads behind one name: the one with options only when "options" is
// an object.
int IRtcEngineExWrapper::leaveChannelEx_b03ee9a(const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  velmo::rtc::RtcConnection connection;
  // The connection is required; a missing or malformed one answers an error before any SDK call.
  if (!wrap::Params(params).record("connection", connection)) return TOVU_ERR_INVALID_PARAMS;
  int ret = 0;
  velmo::rtc::LeaveChannelOptions options;
  // An "options" key of another kind is ignored and the plain overload runs; a malformed options
  // object fails before the SDK is called.
  if (jsonHasObject(params, "options")) {
    if (!wrap::Params(params).record("options", options)) return TOVU_ERR_INVALID_PARAMS;
    ret = engine->leaveChannelEx(connection, options);
  } else {
    ret = engine->leaveChannelEx(connection);
  }
  // Here, as in the user-account leaves, the flags are cleared only on success.
  afterLeave(ret, connection.channelId, ret == 0);
  jsonSet(result, "result", ret);
  // postCall does nothing for this wrapper.
  postCall(result);
  return 0;
}

// The four subscribe lists share this path: connection, then the count under "uidNumber", then the
// list. Any failed read answers TOVU_ERR_INVALID_PARAMS and the SDK is not called.
int IRtcEngineExWrapper::callWithUidList(UidListCall call, const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  velmo::rtc::RtcConnection connection;
  if (!wrap::Params(params).record("connection", connection)) return TOVU_ERR_INVALID_PARAMS;
  int count = 0;
  if (!readInt(params, "uidNumber", count)) return TOVU_ERR_INVALID_PARAMS;
  std::vector<uint32_t> uids;
  if (!readUidList(params, count, uids)) return TOVU_ERR_INVALID_PARAMS;
  // The SDK gets the size of the list that was read rather than the count from "uidNumber", and an
  // empty list arrives as a null pointer with 0.
  const int ret = (engine->*call)(uids.empty() ? nullptr : uids.data(), static_cast<int>(uids.size()), connection);
  // The SDK's code goes into "result", while the call itself answers 0.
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

int IRtcEngineExWrapper::setHighPriorityUserListEx(const json& params, json& result) {
  velmo::rtc::IRtcEngineEx* engine = nullptr;
  int code = 0;
  if (!wrap::interfaceReady(*this, engine, result, code)) return code;
  int count = 0;
  // This API reads its count from "uidNum", not "uidNumber"; "option" and the connection are read
  // only after the list.
  if (!readInt(params, "uidNum", count)) return TOVU_ERR_INVALID_PARAMS;
  std::vector<uint32_t> read;
  if (!readUidList(params, count, read)) return TOVU_ERR_INVALID_PARAMS;
  int option = 0;
  velmo::rtc::RtcConnection connection;
  if (!readInt(params, "option", option) || !wrap::Params(params).record("connection", connection)) {
    return TOVU_ERR_INVALID_PARAMS;
  }
  // This list holds signed ids: the same 32 bits, read as int.
  std::vector<int32_t> uids;
  uids.reserve(read.size());
  // For example, 4294967295 reaches the SDK as -1.
  for (uint32_t uid : read) uids.push_back(static_cast<int32_t>(uid));
  const int ret = engine->setHighPriorityUserListEx(uids.empty() ? nullptr : uids.data(), static_cast<int>(uids.size()),
                                                    option, connection);
  jsonSet(result, "result", ret);
  return 0;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
