// The JSON face of one SDK player, a media player or a music player
// ("MediaPlayer_..." and "MusicPlayer_..." APIs), and owner of the player's
// event bridges. Only IMediaPlayerManager builds, calls and destroys it.
//
// Each bridge is built with the player's id, so that its events name the
// player in "playerId". A bridge stays attached to the player while at least
// one handler listens to it (ObserverAttachment keeps the record); the
// wrapper detaches every attached bridge before it gives its player up. What
// the player may still call once the wrapper is gone (a bridge whose detach
// it refused, or the data provider of an opened media source) is kept alive
// without handlers when the SDK did not destroy the player; once it did, the
// player calls none of them and they go with the wrapper.
//
// Threads. Every call runs without the table's lock, and so do the
// manager's destroy operations: an SDK unregistration or destroy may wait for
// events in progress, whose handlers may call this player (or a call of this
// player may raise an event whose handler destroys it), so no lock of the
// wrapper is held while the SDK runs. The bridges never change during the
// wrapper's life, their attachments are settled one caller at a time per
// slot, and the player reference is read and taken under player_mutex_. A
// call on another thread keeps the wrapper alive (the manager hands out
// shared references). What a handler asks of the SDK that may wait (a
// detach, the destroy) runs on the API engine's DeferredSdkCalls.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "gen/velmo_rtc_IMediaPlayerWrapperGen.h"
#include "impl/deferred_sdk_calls.h"
#include "impl/observer_attachments.h"
#include "tovu_event_handler.h"

namespace velmo {
namespace tovu {
namespace rtc {

class MediaPlayerCustomDataProvider;

class IMediaPlayerWrapper : public velmo_rtc_IMediaPlayerWrapperGen,
                            public std::enable_shared_from_this<IMediaPlayerWrapper> {
 public:
  // `later` (the API engine's, which outlives the wrapper) runs what a
  // handler leaves to the SDK.
  IMediaPlayerWrapper(::velmo::rtc::IRtcEngine* rtcEngine, ::velmo::rtc::RefPtr<::velmo::rtc::IMediaPlayer> player,
                      bool isMusicPlayer, DeferredSdkCalls& later);
  // Destroys a player it still holds (through the engine), unless a
  // destroy ran.
  ~IMediaPlayerWrapper() override;

  // Every call runs without the table's lock (see Threads above).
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

  // The manager's destroy, in two steps. close: at once, on any thread,
  // every handler goes (no wait inside a handler) and no registration
  // attaches or adds a handler any more. teardown, outside handlers: every
  // bridge the player holds is detached, the SDK is asked to destroy the
  // player (through the music content centre for `music`, else through the
  // engine), and once no handler call through the bridges still runs on
  // another thread, the SDK's answer is returned (or a failed query's code).
  // When the SDK refuses, the wrapper holds the player again.
  void close();
  int teardown(bool music);

  bool isMusicPlayer() const { return is_music_player_; }
  int playerId() const { return player_id_; }

 private:
  enum class Observer { kSource, kPcmFrame, kVideoFrame, kSpectrum };
  static constexpr Observer kObservers[] = {Observer::kSource, Observer::kPcmFrame, Observer::kVideoFrame,
                                            Observer::kSpectrum};

  EventHandlerList* handlerList(Observer kind) const;
  ObserverSlot slotOf(Observer kind) const { return ObserverSlot{player_object_, static_cast<int>(kind)}; }
  // The player's registration operation of that kind for the wrapper's
  // bridge: attach, or detach. The PCM sink and the spectrum observer attach
  // with the mode and interval their last registration gave.
  int setPlayerObserver(::velmo::rtc::IMediaPlayer* player, Observer kind, bool attach);
  int registerObserver(Observer kind, const json& params, json& result, const char* extraKey);
  int unregisterObserver(Observer kind, const json& params, json& result);
  ObserverAttachment& attachment(Observer kind) { return attachments_[static_cast<int>(kind)]; }
  ObserverAttachment::Target target(::velmo::rtc::RefPtr<::velmo::rtc::IMediaPlayer> player, Observer kind);

  // The player, taken from the wrapper (null when it holds none), and put
  // back when the SDK refused to destroy it.
  ::velmo::rtc::RefPtr<::velmo::rtc::IMediaPlayer> takePlayer();
  void restorePlayer(::velmo::rtc::RefPtr<::velmo::rtc::IMediaPlayer> player);
  // Detaches every bridge the player holds, before the player is given up; a
  // bridge whose detach the SDK refuses stays attached.
  void detachFromPlayer(const ::velmo::rtc::RefPtr<::velmo::rtc::IMediaPlayer>& player);
  // Hands the player to the engine's destroyMediaPlayer; on success the
  // wrapper no longer holds it, otherwise it holds it again.
  int destroyThroughEngine(::velmo::rtc::RefPtr<::velmo::rtc::IMediaPlayer> player);
  int destroyThroughCentre(::velmo::rtc::RefPtr<::velmo::rtc::IMediaPlayer> player);
  // Runs `destroy`, the SDK's destroy of the player, in its slots' turns.
  int destroyInTurns(const std::function<int()>& destroy);
  // What follows the SDK's answer `ret` to a destroy of `player`.
  int destroyAnswered(int ret, ::velmo::rtc::RefPtr<::velmo::rtc::IMediaPlayer> player);

  // The player's address: its slots' name in ObserverAttachment.
  const void* const player_object_;
  // One per observer kind, in the order of Observer.
  ObserverAttachment attachments_[sizeof(kObservers) / sizeof(kObservers[0])];
  // The PCM sink's attach form and mode, and the spectrum observer's
  // interval, as the last registration of each gave them.
  std::atomic<bool> pcm_moded_{false};
  std::atomic<int> pcm_mode_{0};
  std::atomic<int> spectrum_interval_{0};
  // Guards sdk_interface_ only; a leaf, never held while the SDK runs.
  mutable std::mutex player_mutex_;
  BridgePtr<MediaPlayerCustomDataProvider> custom_data_provider_;
  // Whether the player was handed the data provider; it keeps it until the
  // SDK destroys the player.
  std::atomic<bool> provider_given_{false};
  // Whether the SDK accepted to destroy the player: it calls nothing of the
  // wrapper's from then on.
  std::atomic<bool> player_destroyed_{false};
  const bool is_music_player_;
  int player_id_ = 0;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
