// The JSON face of the SDK's music content centre ("MusicContentCenter_..."
// APIs) and owner of its event bridge, which the SDK receives through
// initialize.
//
// The centre is queried from the SDK engine on the first API call that needs
// it, kept raw (it is not reference-counted) and given back with
// IMusicContentCenter::release when the wrapper goes away. API engines built
// on one SDK engine share its centre, which keeps one event handler: the
// initialize that hands it this wrapper's bridge goes through
// ObserverAttachment, in the turn of the centre's handler slot, so that one
// wrapper going never takes another's bridge away, and one whose last
// handler leaves hands the centre to the newest other wrapper whose
// handlers listen (its initialize, with that wrapper's configuration).
//
// Every call runs without the table's lock: the centre's initialize and
// unregistration may wait for callbacks in progress, whose handlers may call
// this wrapper. Lock order: centre_mutex_ is a leaf; only the SDK engine's
// queryInterface, which neither calls back nor waits, runs under it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "gen/velmo_rtc_IMusicContentCenterWrapperGen.h"
#include "impl/deferred_sdk_calls.h"
#include "impl/observer_attachments.h"

namespace velmo {
namespace tovu {
namespace rtc {

class IMusicContentCenterWrapper : public velmo_rtc_IMusicContentCenterWrapperGen,
                                   public std::enable_shared_from_this<IMusicContentCenterWrapper> {
 public:
  // `later` (the API engine's, which outlives the wrapper) runs an
  // initialize that a handler asks for and that would wait. Held by a
  // shared_ptr.
  IMusicContentCenterWrapper(::velmo::rtc::IRtcEngine* rtcEngine, DeferredSdkCalls& later);
  // Takes the bridge off the centre when the centre holds it (another
  // wrapper of the same centre may have initialised it since), then
  // releases the centre.
  ~IMusicContentCenterWrapper() override;

  int CallApi(const char* apiName, const json& params, json& result) override;
  ::velmo::rtc::IMusicContentCenter* getInterface(int* queryResult, int* errorCode) override;

  // The SDK always gets this wrapper's bridge as the configuration's event
  // handler, whatever address the caller sent. Inside a handler, an
  // initialize that would wait (the slot is busy, or holds another wrapper's
  // bridge) runs just after on the API engine's thread and answers 0.
  int initialize(const json& params, json& result);
  int release(const json& params, json& result) override;
  int registerEventHandler(const json& params, json& result) override;
  int unregisterEventHandler(const json& params, json& result) override;
  int createMusicPlayer(const json& params, json& result) override;
  int destroyMusicPlayer(const json& params, json& result) override;
  int getCaches(const json& params, json& result) override;

 protected:
  // A "jsonOption" of another kind than text counts as none.
  bool readGetInternalSongCode_jsonOption(const wrap::Params& in, const char*& value) override;

 private:
  // Steps 1 and 2 of every API that needs the centre: true when it is at
  // hand; otherwise `code` is the answer and "result" may hold the failed
  // query's code.
  bool haveCentre(json& result, int& code);
  ObserverAttachment::Target target(::velmo::rtc::IMusicContentCenter* centre);

  std::mutex centre_mutex_;  // guards the query, and the two below
  std::atomic<::velmo::rtc::IMusicContentCenter*> music_content_center_{nullptr};
  // The parameters of the newest initialize: what the next attach gives the
  // centre (a deferred one runs after its caller's document has gone); and
  // those the centre was last given, whose texts it may still read.
  std::shared_ptr<const json> configuration_;
  std::shared_ptr<const json> given_configuration_;
  // An initialize has succeeded: a register may take the centre back.
  std::atomic<bool> initialized_{false};
  ObserverAttachment attachment_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
