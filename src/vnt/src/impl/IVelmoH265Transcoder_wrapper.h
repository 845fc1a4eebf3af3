// The JSON face of the SDK's H.265 transcoder ("H265Transcoder_..." APIs) and
// owner of its observer bridge.
//
// The transcoder is queried from the SDK engine on the first API call that
// needs it and held by a counted reference until the wrapper goes away. It
// lives as long as the SDK engine and keeps one observer: the bridge's
// attachment goes through ObserverAttachment, so that API engines sharing
// the SDK engine never detach each other's bridge.
//
// Every call runs without the table's lock: the transcoder's unregistration
// may wait for callbacks in progress, whose handlers may call this wrapper.
// Lock order: transcoder_mutex_ is a leaf; only the SDK engine's
// queryInterface, which neither calls back nor waits, runs under it.
#pragma once

#include <memory>
#include <mutex>

#include "gen/velmo_rtc_IH265TranscoderWrapperGen.h"
#include "impl/deferred_sdk_calls.h"
#include "impl/observer_attachments.h"

namespace velmo {
namespace tovu {
namespace rtc {

class IH265TranscoderWrapper : public velmo_rtc_IH265TranscoderWrapperGen,
                               public std::enable_shared_from_this<IH265TranscoderWrapper> {
 public:
  // `later` (the API engine's, which outlives the wrapper) runs what a
  // handler's unregistration leaves to the SDK. Held by a shared_ptr.
  IH265TranscoderWrapper(::velmo::rtc::IRtcEngine* rtcEngine, DeferredSdkCalls& later);
  // Takes the bridge off the transcoder (which outlives the wrapper) when
  // the transcoder holds it, then gives the transcoder back.
  ~IH265TranscoderWrapper() override;

  int CallApi(const char* apiName, const json& params, json& result) override;
  ::velmo::rtc::RefPtr<::velmo::rtc::IH265Transcoder> getInterface(int* queryResult, int* errorCode) override;

  // The bridge joins the transcoder with the first handler and leaves it with
  // the last; a handler that is not listed changes nothing.
  int registerTranscoderObserver(const json& params, json& result) override;
  int unregisterTranscoderObserver(const json& params, json& result) override;

 private:
  // Steps 1 and 2 of every API: the transcoder when it is at hand; otherwise
  // null, with `code` the answer and "result" perhaps the failed query's code.
  ::velmo::rtc::RefPtr<::velmo::rtc::IH265Transcoder> haveTranscoder(json& result, int& code);

  ObserverAttachment::Target target(::velmo::rtc::RefPtr<::velmo::rtc::IH265Transcoder> transcoder);

  // Guards sdk_interface_, found once and kept for the wrapper's life.
  std::mutex transcoder_mutex_;
  ObserverAttachment attachment_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
