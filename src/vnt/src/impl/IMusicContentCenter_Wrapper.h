// The JSON face of the SDK's music content centre ("MusicContentCenter_..."
// APIs) and owner of its event bridge, which the SDK receives through
// initialize.
//
// The centre is queried from the SDK engine on the first API call that needs
// it, kept raw (it is not reference-counted) and given back with
// IMusicContentCenter::release when the wrapper goes away.
#pragma once

#include "gen/velmo_rtc_IMusicContentCenterWrapperGen.h"
#include "impl/observer_attachments.h"

namespace velmo {
namespace tovu {
namespace rtc {

class IMusicContentCenterWrapper : public velmo_rtc_IMusicContentCenterWrapperGen {
 public:
  explicit IMusicContentCenterWrapper(::velmo::rtc::IRtcEngine* rtcEngine);
  // Takes the bridge off the centre when the centre holds it (another
  // wrapper of the same centre may have initialised it since), then
  // releases the centre.
  ~IMusicContentCenterWrapper() override;

  ::velmo::rtc::IMusicContentCenter* getInterface(int* queryResult, int* errorCode) override;

  int release(const json& params, json& result) override;
  int registerEventHandler(const json& params, json& result) override;
  int unregisterEventHandler(const json& params, json& result) override;
  int createMusicPlayer(const json& params, json& result) override;
  int destroyMusicPlayer(const json& params, json& result) override;
  int getCaches(const json& params, json& result) override;

 protected:
  // The SDK always gets this wrapper's bridge as the configuration's event
  // handler, whatever address the caller sent.
  bool readInitialize_configuration(const wrap::Params& in,
                                    ::velmo::rtc::MusicContentCenterConfiguration& value) override;
  // A "jsonOption" of another kind than text counts as none.
  bool readGetInternalSongCode_jsonOption(const wrap::Params& in, const char*& value) override;
  // Records that the centre holds the bridge after an accepted initialize.
  void postCall(json& result) override;

 private:
  // Steps 1 and 2 of every API that needs the centre: true when it is at
  // hand; otherwise `code` is the answer and "result" may hold the failed
  // query's code.
  bool haveCentre(json& result, int& code);

  ::velmo::rtc::IMusicContentCenter* music_content_center_ = nullptr;
  ObserverAttachment attachment_;
  // Set while an initialize runs (calls run under the table's lock): the
  // configuration was read, and postCall follows the SDK's answer.
  bool initializing_ = false;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
