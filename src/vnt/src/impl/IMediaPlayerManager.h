// The wrapper under "MediaPlayer": creates and destroys the SDK's media and
// music players and passes every other player call to the wrapper of the
// player that its "playerId" names. A call that ends a use by the id (a
// destroy, an unregistration) returns, outside handlers, once the destroys
// made by that id before are over: the SDK may give an id out again.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "sdk/gen/velmo_call_interfaces.h"
#include "gen/IMediaPlayerManagerApis.h"
#include "impl/deferred_sdk_calls.h"
#include "impl/object_teardowns.h"
#include "tovu_api_wrapper_base.h"
#include "tovu_json.h"

namespace velmo {
namespace tovu {
namespace rtc {

class IMediaPlayerWrapper;

class IMediaPlayerManager : public IMediaPlayerManagerApis<IMediaPlayerManager>,
                            public std::enable_shared_from_this<IMediaPlayerManager> {
 public:
  // `later` (the API engine's, which outlives the manager) runs the SDK's
  // side of what handlers ask. Held by a shared_ptr: a deferred destroy
  // holds the manager until it has run.
  IMediaPlayerManager(::velmo::rtc::IRtcEngine* rtcEngine, DeferredSdkCalls& later);
  // Destroys every player still held.
  ~IMediaPlayerManager() override;

  int CallApi(const char* apiName, const json& params, json& result) override;
  void closeEventHandlers() override;

  int createMediaPlayer(const json& params, json& result);
  int destroyMediaPlayer(const json& params, json& result);
  int createMusicPlayer(const json& params, json& result);
  int destroyMusicPlayer(const json& params, json& result);

 private:
  using PlayerWrapper = std::shared_ptr<IMediaPlayerWrapper>;

  void RegisterApis();
  // Stores a wrapper for a new player under the id the player reports; a
  // wrapper stored under that id before is torn down as by a destroy.
  void addPlayer(::velmo::rtc::RefPtr<::velmo::rtc::IMediaPlayer> player, bool isMusicPlayer,
               json& result);
  PlayerWrapper findPlayer(int playerId);
  int destroyPlayer(const json& params, json& result, bool music);
  // The rest of a destroy whose begin took `wrapper` out of the map: its
  // handlers go at once; its teardown (through the music content centre
  // when `music`) runs now, answering the SDK's code, or inside a handler
  // on the deferred queue, answering 0.
  int finishDestroy(PlayerWrapper wrapper, bool music);

  // Lock order: players_mutex_ -> the teardowns' lock (a leaf). It guards
  // players_ and music_content_center_ only and is never held while a player
  // wrapper, the SDK's player operations or a caller's handler run: a handler
  // that calls a player API from inside an event raised during a player call
  // therefore finds it free. Calls of one player may run at the same time; a
  // wrapper stays alive while a call runs in it (the call holds a
  // reference), even when a nested call destroys its player.
  std::mutex players_mutex_;
  ::velmo::rtc::IRtcEngine* rtc_engine_;
  ::velmo::rtc::IMusicContentCenter* music_content_center_ = nullptr;
  std::unordered_map<int, PlayerWrapper> players_;
  // Destroys under way, by player id; declared last, so that it goes first.
  ObjectTeardowns<int, IMediaPlayerWrapper> teardowns_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
