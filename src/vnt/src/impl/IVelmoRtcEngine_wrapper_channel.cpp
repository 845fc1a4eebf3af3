// Joins, leaves and previews: generated methods whose success also moves the
// first-frame clocks.
#include "impl/IVelmoRtcEngine_wrapper.h"

#include "impl/first_frame_tracker.h"
#include "rendering/tovu_rtc_rendering_impl.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

// Records a join only when the SDK call returned 0. A failed join leaves the tracker as it was, so
// no first-frame clock starts for a channel the engine never entered.
void trackJoin(int ret, const char* channelId, uint32_t uid) {
  if (ret == 0) FirstFrameTracker::instance().recordChannelJoin(channelId, uid);
}

}  // namespace

// The token is optional. A present but empty string is passed on as null, the same as an absent
// key. The method returns false only when the token entry itself cannot be read.
bool IRtcEngineWrapper::readJoinChannelWithUserAccountEx_token(const wrap::Params& in, const char*& value) {
  if (!in.text("token", value, wrap::Need::OptionalAnyKind)) return false;
  if (value && value[0] == '\0') value = nullptr;
  return true;
}

// A successful join is keyed by the channel and the uid the caller passed. This uid may be 0, the
// same key a join by user account gets.
void IRtcEngineWrapper::afterJoinChannel_f097389(json& result, int ret, const char* token, const char* channelId,
                                                 const char* info, uint32_t uid) {
  trackJoin(ret, channelId, uid);
}

// The same tracking as the plain join. The media options play no part in the first-frame clocks.
void IRtcEngineWrapper::afterJoinChannel_cdbb747(json& result, int ret, const char* token, const char* channelId,
                                                 uint32_t uid, const velmo::rtc::ChannelMediaOptions& options) {
  trackJoin(ret, channelId, uid);
}

// A join by user account has no uid of its own yet: tracked as uid 0.
void IRtcEngineWrapper::afterJoinChannelWithUserAccount_0e4f59e(json& result, int ret, const char* token,
                                                                const char* channelId, const char* userAccount) {
  trackJoin(ret, channelId, 0);
}

// The same as the other joins by user account: the channel is recorded under uid 0 once the join
// returned 0.
void IRtcEngineWrapper::afterJoinChannelWithUserAccount_4685af9(json& result, int ret, const char* token,
                                                                const char* channelId, const char* userAccount,
                                                                const velmo::rtc::ChannelMediaOptions& options) {
  trackJoin(ret, channelId, 0);
}

// The Ex variant keeps to the same rule. Only the channel id and a zero uid reach the tracker.
void IRtcEngineWrapper::afterJoinChannelWithUserAccountEx(json& result, int ret, const char* token,
                                                          const char* channelId, const char* userAccount,
                                                          const velmo::rtc::ChannelMediaOptions& options) {
  trackJoin(ret, channelId, 0);
}

// Both leave variants come here. Only a leave that returned 0 clears every channel's join record
// and the rendering's remote first-frame flags. After a failed leave the channels keep their
// clocks.
void IRtcEngineWrapper::afterLeave(int ret) {
  if (ret != 0) return;
  FirstFrameTracker::instance().clearChannels();
  // The rendering is held weakly. If it has already gone, only the tracker is cleared and the
  // flags are skipped.
  if (std::shared_ptr<TovuRtcRenderingImpl> rendering = weak_rendering_.lock()) rendering->ClearRemoteFirstFrameFlags();
}

void IRtcEngineWrapper::afterLeaveChannel(json& result, int ret) { afterLeave(ret); }

void IRtcEngineWrapper::afterLeaveChannel_2c0e3aa(json& result, int ret,
                                                  const velmo::rtc::LeaveChannelOptions& options) {
  afterLeave(ret);
}

// The plain preview calls stand for the primary camera, source type 0.
void IRtcEngineWrapper::afterStartPreview(json& result, int ret) {
  if (ret == 0) FirstFrameTracker::instance().recordPreviewStart(0);
}

// A successful preview of source type N starts that type's clock. Each type has its own entry, so
// types 0 and 1 can run at once.
void IRtcEngineWrapper::afterStartPreview_4fd718e(json& result, int ret, int32_t sourceType) {
  if (ret == 0) FirstFrameTracker::instance().recordPreviewStart(sourceType);
}

void IRtcEngineWrapper::afterStopPreview(json& result, int ret) {
  // Only a successful stop removes source 0's preview start. Other source types keep theirs.
  if (ret == 0) FirstFrameTracker::instance().erasePreviewStart(0);
}

void IRtcEngineWrapper::afterStopPreview_4fd718e(json& result, int ret, int32_t sourceType) {
  // The source type erased here is the one the caller passes, checked on ret alone.
  if (ret == 0) FirstFrameTracker::instance().erasePreviewStart(sourceType);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
