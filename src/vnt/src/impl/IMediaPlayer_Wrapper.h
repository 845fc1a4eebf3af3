// The JSON face of one SDK player, a media player or a music player
// ("MediaPlayer_..." and "MusicPlayer_..." APIs), and owner of the player's
// event bridges. Only IMediaPlayerManager builds, calls and destroys it.
//
// Each bridge is built with the player's id, so that its events name the
// player in "playerId". A bridge stays attached to the player while at least
// one handler listens to it; the wrapper detaches every attached bridge
// before it gives its player up, and a bridge the player may still call (one
// whose detach the SDK refused, or the data provider of an opened media
// source, which cannot be taken back) is kept alive without handlers instead
// of being destroyed.
#pragma once

#include <memory>
#include <mutex>

#include "gen/velmo_rtc_IMediaPlayerWrapperGen.h"
#include "tovu_event_handler.h"

namespace velmo {
namespace tovu {
namespace rtc {

class MediaPlayerCustomDataProvider;

class IMediaPlayerWrapper : public velmo_rtc_IMediaPlayerWrapperGen {
 public:
  IMediaPlayerWrapper(::velmo::rtc::IRtcEngine* rtcEngine, ::velmo::rtc::RefPtr<::velmo::rtc::IMediaPlayer> player,
                      bool isMusicPlayer);
  ~IMediaPlayerWrapper() override;

  // Every API of the player runs under call_mutex_, as do the destroy
  // operations, so that a destroy never overlaps a call on another thread.
  int CallApi(const char* apiName, const json& params, json& result) override;
  ::velmo::rtc::RefPtr<::velmo::rtc::IMediaPlayer> getInterface(int* queryResult, int* errorCode) override;

  int initialize(const json& params, json& result) override;
  int registerPlayerSourceObserver(const json& params, json& result) override;
  int unregisterPlayerSourceObserver(const json& params, json& result) override;
  int registerAudioFrameObserver_89ab9b5(const json& params, json& result) override;
  int registerAudioFrameObserver_a5b510b(const json& params, json& result) override;
  int unregisterAudioFrameObserver(const json& params, json& result) override;
  int registerVideoFrameObserver(const json& params, json& result) override;
  int unregisterVideoFrameObserver(const json& params, json& result) override;
  int registerMediaPlayerAudioSpectrumObserver(const json& params, json& result) override;
  int unregisterMediaPlayerAudioSpectrumObserver(const json& params, json& result) override;

  int unOpenWithMediaSource(const json& params, json& result);

 protected:
  bool readOpenWithMediaSource_source(const wrap::Params& in, ::velmo::rtc::MediaSource& value) override;

 public:
  // The music-player APIs; a plain media player refuses them with -2.
  int open(const json& params, json& result);
  int setPlayMode(const json& params, json& result);

  // For the manager's two destroy APIs: the SDK's answer to destroying the
  // player (or the failed query's code); nothing is written. When the SDK
  // destroyed the player the wrapper no longer holds it.
  int destroyMediaPlayer();
  int destroyMusicPlayer();

  bool isMusicPlayer() const { return is_music_player_; }
  int playerId() const { return player_id_; }

 private:
  enum class Observer { kSource, kPcmFrame, kVideoFrame, kSpectrum };

  EventHandlerList* handlerList(Observer kind) const;
  // The player's registration operation of that kind for the wrapper's
  // bridge: attach, or detach. `mode` is used by the PCM sink's moded form.
  int setPlayerObserver(Observer kind, bool attach, const int* mode = nullptr, int interval = 0);
  int registerObserver(Observer kind, const json& params, json& result, const char* extraKey);
  int unregisterObserver(Observer kind, const json& params, json& result);

  // Detaches every attached bridge from the player, before the player is
  // given up; a bridge the SDK refuses to let go is retired, so that it
  // outlives this wrapper, as is the data provider once the player has it.
  void detachFromPlayer();
  // Hands the player to the engine's destroyMediaPlayer; drops the
  // wrapper's reference when the engine accepted.
  int destroyThroughEngine();

  // Lock order: call_mutex_, then the table's mutex. Recursive: a caller's
  // handler may call this player again, or destroy it, from inside an event
  // that one of its calls raised on the same thread.
  std::recursive_mutex call_mutex_;
  // Owned until retired (then the process's keep-alive list has it).
  BridgePtr<MediaPlayerCustomDataProvider> custom_data_provider_;
  // Whether the player was handed the data provider; it keeps it for good.
  bool provider_given_ = false;
  const bool is_music_player_;
  int player_id_ = 0;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
