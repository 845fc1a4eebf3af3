// The JSON face of the connection-aware engine ("RtcEngineEx_..." APIs). The
// engine wrapper owns the SDK engine; this wrapper only calls it, and keeps
// the process-wide first-frame clocks and the rendering's remote first-frame
// flags in step with its joins and leaves.
//
// Locks: every API runs under the wrapper's table mutex; inside it the
// first-frame tracker's lock and the rendering's lock are each taken alone.
#pragma once

#include <memory>

#include "gen/velmo_rtc_IRtcEngineExWrapperGen.h"

namespace velmo {
namespace tovu {

class TovuRtcRenderingImpl;

namespace rtc {

class IRtcEngineExWrapper : public velmo_rtc_IRtcEngineExWrapperGen {
 public:
  // The same engine object serves both interfaces; it belongs to the engine
  // wrapper, which outlives this one.
  explicit IRtcEngineExWrapper(velmo::rtc::IRtcEngine* rtcEngine);

  // A weak reference only: the rendering belongs to the API engine. Every
  // use locks it and is skipped once it is gone.
  void setRendering(const std::weak_ptr<TovuRtcRenderingImpl>& rendering);

  // The engine itself; stores no code.
  velmo::rtc::IRtcEngineEx* getInterface(int* queryResult, int* errorCode) override;
  void postCall(json& result) override {}

  int leaveChannelEx_b03ee9a(const json& params, json& result) override;
  int setSubscribeAudioBlocklistEx(const json& params, json& result) override;
  int setSubscribeAudioAllowlistEx(const json& params, json& result) override;
  int setSubscribeVideoBlocklistEx(const json& params, json& result) override;
  int setSubscribeVideoAllowlistEx(const json& params, json& result) override;
  int setHighPriorityUserListEx(const json& params, json& result) override;

 protected:
  // Steps added to generated methods: a join is tracked for the first-frame
  // events, a leave forgets its channel.
  void afterJoinChannelEx(json& result, int ret, const char* token, const velmo::rtc::RtcConnection& connection,
                          const velmo::rtc::ChannelMediaOptions& options) override;
  void afterLeaveChannelEx_c81e1a4(json& result, int ret, const velmo::rtc::RtcConnection& connection) override;
  void afterLeaveChannelWithUserAccountEx_ccad422(json& result, int ret, const char* channelId,
                                                  const char* userAccount) override;
  void afterLeaveChannelWithUserAccountEx_8bbe372(json& result, int ret, const char* channelId,
                                                  const char* userAccount,
                                                  const velmo::rtc::LeaveChannelOptions& options) override;

 private:
  // After a leave: forgets the channel when the SDK left it, and lets the
  // next remote frame count as a first frame again when `clearFlags`.
  void afterLeave(int ret, const char* channelId, bool clearFlags);
  using UidListCall = int (velmo::rtc::IRtcEngineEx::*)(uint32_t*, int, const velmo::rtc::RtcConnection&);
  int callWithUidList(UidListCall call, const json& params, json& result);

  std::weak_ptr<TovuRtcRenderingImpl> weak_rendering_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
