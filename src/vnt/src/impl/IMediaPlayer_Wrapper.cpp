#include "impl/IMediaPlayer_Wrapper.h"

#include <cstdint>
#include <utility>

#include "bridges/AudioPcmFrameSink.h"
#include "bridges/AudioSpectrumObserver.h"
#include "bridges/MediaPlayerCustomDataProvider.h"
#include "bridges/MediaPlayerSourceObserver.h"
#include "bridges/MediaPlayerVideoFrameObserver.h"
#include "impl/retired_bridges.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_wrapper_runtime.h"
#include "velmo_tovu.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

using ::velmo::rtc::IMediaPlayer;
using ::velmo::rtc::IMusicPlayer;
using ::velmo::rtc::RefPtr;

}  // namespace

IMediaPlayerWrapper::IMediaPlayerWrapper(::velmo::rtc::IRtcEngine* rtcEngine, RefPtr<IMediaPlayer> player,
                                         bool isMusicPlayer, DeferredSdkCalls& later)
    : velmo_rtc_IMediaPlayerWrapperGen(rtcEngine, player),
      player_object_(player.get()),
      is_music_player_(isMusicPlayer) {
  registerHandWrittenApis<IMediaPlayerWrapper>();
  player_id_ = sdk_interface_ ? sdk_interface_->getMediaPlayerId() : 0;
  custom_data_provider_.reset(new MediaPlayerCustomDataProvider(player_id_));
  // The generated bridges emit without naming the player; they are replaced
  // before anything can be registered.
  source_observer_.reset(new MediaPlayerSourceObserver(player_id_));
  audio_pcm_frame_sink_.reset(new AudioPcmFrameSink(player_id_));
  video_frame_observer_.reset(new MediaPlayerVideoFrameObserver(player_id_));
  audio_spectrum_observer_.reset(new AudioSpectrumObserver(player_id_));
  for (Observer kind : kObservers) {
    attachment(kind).bind(
        later, *handlerList(kind),
        [this, kind](ObserverAttachment::Target& out) {
          // A destroy that took the player meanwhile has closed the list:
          // nothing is attached any more.
          RefPtr<IMediaPlayer> player = getInterface(nullptr, nullptr);
          if (!player) return false;
          out = target(std::move(player), kind);
          return true;
        },
        [this] { return std::shared_ptr<const void>(weak_from_this().lock()); });
  }
}

IMediaPlayerWrapper::~IMediaPlayerWrapper() {
  // No call runs any more: the manager's references are gone.
  close();
  RefPtr<IMediaPlayer> player = takePlayer();
  if (player) {
    detachFromPlayer(player);
    destroyThroughEngine(std::move(player));
  }
  if (player_destroyed_) return;  // the bridges go with the generated layer
  // The SDK kept the player: what it may still call must outlive the wrapper.
  auto retireHeld = [this](Observer kind, auto& bridge) {
    if (ObserverAttachment::holds(slotOf(kind), bridge.get())) retireBridge(bridge.release());
  };
  retireHeld(Observer::kSource, source_observer_);
  retireHeld(Observer::kPcmFrame, audio_pcm_frame_sink_);
  retireHeld(Observer::kVideoFrame, video_frame_observer_);
  retireHeld(Observer::kSpectrum, audio_spectrum_observer_);
  if (provider_given_) retireBridge(custom_data_provider_.release());
}

int IMediaPlayerWrapper::CallApi(const char* apiName, const json& params, json& result) {
  return CallApiUnlocked(apiName, params, result);
}

RefPtr<IMediaPlayer> IMediaPlayerWrapper::getInterface(int*, int*) {
  std::lock_guard<std::mutex> lock(player_mutex_);
  return sdk_interface_;
}

RefPtr<IMediaPlayer> IMediaPlayerWrapper::takePlayer() {
  RefPtr<IMediaPlayer> player;
  std::lock_guard<std::mutex> lock(player_mutex_);
  player.swap(sdk_interface_);
  return player;
}

void IMediaPlayerWrapper::restorePlayer(RefPtr<IMediaPlayer> player) {
  std::lock_guard<std::mutex> lock(player_mutex_);
  sdk_interface_.swap(player);
}

// Not supported: the player is initialised by the SDK that made it.
int IMediaPlayerWrapper::initialize(const json&, json&) { return TOVU_ERR_NOT_SUPPORTED; }

// The source as the caller describes it; a handler under "event" makes the
// wrapper's data provider the source's provider in place of any given one.
bool IMediaPlayerWrapper::readOpenWithMediaSource_source(const wrap::Params& in, ::velmo::rtc::MediaSource& value) {
  if (!velmo_rtc_IMediaPlayerWrapperGen::readOpenWithMediaSource_source(in, value)) return false;
  void* address = nullptr;
  // Anything but a handler's address leaves the source's own provider.
  if (!in.address("event", address, wrap::Need::Optional) || !address) return true;
  custom_data_provider_->addEventHandler(static_cast<TovuEventHandler*>(address));
  value.provider = custom_data_provider_.get();
  // From the call on, whatever it answers, the player may keep the provider.
  provider_given_ = true;
  return true;
}

// The player keeps the provider it was given; only the handler leaves, and
// the provider goes on serving the others.
int IMediaPlayerWrapper::unOpenWithMediaSource(const json& params, json& result) {
  TovuEventHandler* handler = nullptr;
  if (!wrap::readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  if (handler) custom_data_provider_->removeEventHandler(handler);
  wrap::setResult(result, 0);
  return TOVU_OK;
}

EventHandlerList* IMediaPlayerWrapper::handlerList(Observer kind) const {
  switch (kind) {
    case Observer::kSource:
      return source_observer_.get();
    case Observer::kPcmFrame:
      return audio_pcm_frame_sink_.get();
    case Observer::kVideoFrame:
      return video_frame_observer_.get();
    case Observer::kSpectrum:
      break;
  }
  return audio_spectrum_observer_.get();
}

int IMediaPlayerWrapper::setPlayerObserver(IMediaPlayer* player, Observer kind, bool attach) {
  switch (kind) {
    case Observer::kSource:
      return attach ? player->registerPlayerSourceObserver(source_observer_.get())
                    : player->unregisterPlayerSourceObserver(source_observer_.get());
    case Observer::kPcmFrame:
      if (!attach) return player->unregisterAudioFrameObserver(audio_pcm_frame_sink_.get());
      return pcm_moded_ ? player->registerAudioFrameObserver(audio_pcm_frame_sink_.get(), pcm_mode_.load())
                        : player->registerAudioFrameObserver(audio_pcm_frame_sink_.get());
    case Observer::kVideoFrame:
      return attach ? player->registerVideoFrameObserver(video_frame_observer_.get())
                    : player->unregisterVideoFrameObserver(video_frame_observer_.get());
    case Observer::kSpectrum:
      break;
  }
  return attach ? player->registerMediaPlayerAudioSpectrumObserver(audio_spectrum_observer_.get(),
                                                                   spectrum_interval_.load())
                : player->unregisterMediaPlayerAudioSpectrumObserver(audio_spectrum_observer_.get());
}

ObserverAttachment::Target IMediaPlayerWrapper::target(RefPtr<IMediaPlayer> player, Observer kind) {
  ObserverAttachment::Target out;
  out.slot = slotOf(kind);
  out.calls.attach = [this, player, kind] { return setPlayerObserver(player.get(), kind, true); };
  out.calls.detach = [this, player, kind] { return setPlayerObserver(player.get(), kind, false); };
  return out;
}

// The handler joins the list before the extra key is checked, so a call
// refused for its extra key still leaves the handler listed. A bridge that
// is attached already only gains the handler; its extra value is kept for
// the next attach. A registration that finds the player destroyed answers
// "result" -2, as a call by an unknown id does: its handler was not added.
int IMediaPlayerWrapper::registerObserver(Observer kind, const json& params, json& result, const char* extraKey) {
  TovuEventHandler* handler = nullptr;
  if (!wrap::readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  EventHandlerList* list = handlerList(kind);
  if (handler && !list->addEventHandler(handler) && list->isClosed()) {
    wrap::setResult(result, TOVU_ERR_INVALID_PARAMS);
    return TOVU_OK;
  }

  int32_t extra = 0;
  if (extraKey && !wrap::Params(params).i32(extraKey, extra)) return TOVU_ERR_INVALID_PARAMS;
  if (kind == Observer::kPcmFrame) {
    pcm_mode_ = extra;
    pcm_moded_ = extraKey != nullptr;
  } else if (kind == Observer::kSpectrum) {
    spectrum_interval_ = extra;
  }
  if (!getInterface(nullptr, nullptr)) return wrap::interfaceLost(wrap::ResultKind::Int, result);
  wrap::setResult(result, attachment(kind).settle(ObserverAttachment::Request::kAttach));
  return TOVU_OK;
}

// A bridge leaves the player only with its last handler: one handler leaving
// does not silence the others, and a handler that is not listed changes
// nothing and reaches no SDK operation. A detach the SDK refuses leaves the
// bridge attached and the handler listed, so that the caller can try again.
int IMediaPlayerWrapper::unregisterObserver(Observer kind, const json& params, json& result) {
  TovuEventHandler* handler = nullptr;
  if (!wrap::readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  const bool removed = handler && handlerList(kind)->removeEventHandler(handler);
  wrap::setResult(result,
                  removed ? attachment(kind).settle(ObserverAttachment::Request::kDetachWhenEmpty, handler) : 0);
  return TOVU_OK;
}

int IMediaPlayerWrapper::registerPlayerSourceObserver(const json& params, json& result) {
  return registerObserver(Observer::kSource, params, result, nullptr);
}
int IMediaPlayerWrapper::unregisterPlayerSourceObserver(const json& params, json& result) {
  return unregisterObserver(Observer::kSource, params, result);
}
int IMediaPlayerWrapper::registerAudioFrameObserver_89ab9b5(const json& params, json& result) {
  return registerObserver(Observer::kPcmFrame, params, result, nullptr);
}
int IMediaPlayerWrapper::registerAudioFrameObserver_a5b510b(const json& params, json& result) {
  return registerObserver(Observer::kPcmFrame, params, result, "mode");
}
int IMediaPlayerWrapper::unregisterAudioFrameObserver(const json& params, json& result) {
  return unregisterObserver(Observer::kPcmFrame, params, result);
}
int IMediaPlayerWrapper::registerVideoFrameObserver(const json& params, json& result) {
  return registerObserver(Observer::kVideoFrame, params, result, nullptr);
}
int IMediaPlayerWrapper::unregisterVideoFrameObserver(const json& params, json& result) {
  return unregisterObserver(Observer::kVideoFrame, params, result);
}
int IMediaPlayerWrapper::registerMediaPlayerAudioSpectrumObserver(const json& params, json& result) {
  return registerObserver(Observer::kSpectrum, params, result, "intervalInMS");
}
int IMediaPlayerWrapper::unregisterMediaPlayerAudioSpectrumObserver(const json& params, json& result) {
  return unregisterObserver(Observer::kSpectrum, params, result);
}

// A plain media player has no music-player operations: the call is refused
// like a bad parameter, before anything is read or called.
int IMediaPlayerWrapper::open(const json& params, json& result) {
  if (!is_music_player_) return TOVU_ERR_INVALID_PARAMS;
  const wrap::Params read(params);
  int64_t songCode = 0;
  int64_t startPos = 0;
  if (!read.i64("songCode", songCode) || !read.i64("startPos", startPos)) return TOVU_ERR_INVALID_PARAMS;
  RefPtr<IMediaPlayer> player = getInterface(nullptr, nullptr);
  if (!player) return wrap::interfaceLost(wrap::ResultKind::Int, result);
  wrap::setResult(result, static_cast<IMusicPlayer*>(player.get())->open(songCode, startPos));
  postCall(result);
  return TOVU_OK;
}

int IMediaPlayerWrapper::setPlayMode(const json& params, json& result) {
  if (!is_music_player_) return TOVU_ERR_INVALID_PARAMS;
  int32_t mode = 0;
  if (!wrap::Params(params).i32("mode", mode)) return TOVU_ERR_INVALID_PARAMS;
  RefPtr<IMediaPlayer> player = getInterface(nullptr, nullptr);
  if (!player) return wrap::interfaceLost(wrap::ResultKind::Int, result);
  wrap::setResult(result, static_cast<IMusicPlayer*>(player.get())->setPlayMode(mode));
  postCall(result);
  return TOVU_OK;
}

void IMediaPlayerWrapper::detachFromPlayer(const RefPtr<IMediaPlayer>& player) {
  for (Observer kind : kObservers) attachment(kind).release(target(player, kind));
}

int IMediaPlayerWrapper::destroyThroughEngine(RefPtr<IMediaPlayer> player) {
  const int ret = rtc_engine_ ? destroyInTurns([this, &player] { return rtc_engine_->destroyMediaPlayer(player); })
                              : TOVU_ERR_NOT_AVAILABLE;
  return destroyAnswered(ret, std::move(player));
}

int IMediaPlayerWrapper::destroyInTurns(const std::function<int()>& destroy) {
  std::vector<ObserverSlot> slots;
  for (Observer kind : kObservers) slots.push_back(slotOf(kind));
  return ObserverAttachment::destroyObject(slots, destroy);
}

int IMediaPlayerWrapper::destroyThroughCentre(RefPtr<IMediaPlayer> player) {
  void* found = nullptr;
  const int query = rtc_engine_->queryInterface(::velmo::rtc::MusicContentCenter, &found);
  auto* centre = static_cast<::velmo::rtc::IMusicContentCenter*>(found);
  if (query != 0 || !centre) {
    restorePlayer(std::move(player));
    return query != 0 ? query : TOVU_ERR_NOT_AVAILABLE;
  }
  RefPtr<IMusicPlayer> musicPlayer(static_cast<IMusicPlayer*>(player.get()));
  const int ret =
      destroyAnswered(destroyInTurns([centre, &musicPlayer] { return centre->destroyMusicPlayer(musicPlayer); }),
                      std::move(player));
  musicPlayer = nullptr;
  centre->release();
  return ret;
}

int IMediaPlayerWrapper::destroyAnswered(int ret, RefPtr<IMediaPlayer> player) {
  if (ret == 0) {
    // The SDK calls nothing of a player it destroyed.
    player_destroyed_ = true;
  } else {
    restorePlayer(std::move(player));
  }
  return ret;
}

void IMediaPlayerWrapper::close() {
  for (Observer kind : kObservers) handlerList(kind)->closeEventHandlers();
  custom_data_provider_->closeEventHandlers();
  ObserverAttachment::closeWaits();
}

int IMediaPlayerWrapper::teardown(bool music) {
  int ret = TOVU_ERR_NOT_AVAILABLE;
  RefPtr<IMediaPlayer> player = rtc_engine_ ? takePlayer() : RefPtr<IMediaPlayer>();
  if (player) {
    detachFromPlayer(player);
    ret = music ? destroyThroughCentre(std::move(player)) : destroyThroughEngine(std::move(player));
  }
  // Calls that began before the handlers went may still run, listed or not.
  for (Observer kind : kObservers) awaitHandlerCallsElsewhere(handlerList(kind));
  awaitHandlerCallsElsewhere(custom_data_provider_.get());
  return ret;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
