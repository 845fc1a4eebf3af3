// The JSON face of the SDK's H.265 transcoder ("H265Transcoder_..." APIs) and
// owner of its observer bridge.
//
// The transcoder is queried from the SDK engine on the first API call that
// needs it and held by a counted reference until the wrapper goes away.
#pragma once

#include "gen/velmo_rtc_IH265TranscoderWrapperGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class IH265TranscoderWrapper : public velmo_rtc_IH265TranscoderWrapperGen {
 public:
  explicit IH265TranscoderWrapper(::velmo::rtc::IRtcEngine* rtcEngine);
  // Takes the bridge off the transcoder (which outlives the wrapper), then
  // gives the transcoder back.
  ~IH265TranscoderWrapper() override;

  ::velmo::rtc::RefPtr<::velmo::rtc::IH265Transcoder> getInterface(int* queryResult, int* errorCode) override;

  // The bridge joins the transcoder with the first handler and leaves it with
  // the last; a handler that is not listed changes nothing.
  int registerTranscoderObserver(const json& params, json& result) override;
  int unregisterTranscoderObserver(const json& params, json& result) override;

 private:
  // Steps 1 and 2 of every API: the transcoder when it is at hand; otherwise
  // null, with `code` the answer and "result" perhaps the failed query's code.
  ::velmo::rtc::RefPtr<::velmo::rtc::IH265Transcoder> haveTranscoder(json& result, int& code);

  // Whether the transcoder may still hold the bridge: set by an accepted
  // registration, cleared only by an accepted unregistration that reached
  // the transcoder. One skipped because another wrapper's bridge holds the
  // record leaves it set: a transcoder that keeps one observer per client may
  // still hold this bridge, and destruction takes it back.
  bool may_be_held_ = false;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
