#include "impl/IMediaPlayer_Wrapper.h"

#include <cstdint>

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

// The caller's handler under "event"; false when the key is no number.
bool readHandler(const json& params, TovuEventHandler*& handler) {
  void* address = nullptr;
  if (!wrap::Params(params).address("event", address)) return false;
  handler = static_cast<TovuEventHandler*>(address);
  return true;
}

}  // namespace

IMediaPlayerWrapper::IMediaPlayerWrapper(::velmo::rtc::IRtcEngine* rtcEngine, RefPtr<IMediaPlayer> player,
                                         bool isMusicPlayer)
    : velmo_rtc_IMediaPlayerWrapperGen(rtcEngine, player), is_music_player_(isMusicPlayer) {
  registerHandWrittenApis<IMediaPlayerWrapper>();
  player_id_ = sdk_interface_ ? sdk_interface_->getMediaPlayerId() : 0;
  custom_data_provider_.reset(new MediaPlayerCustomDataProvider(player_id_));
  // The generated bridges emit without naming the player; they are replaced
  // before anything can be registered.
  source_observer_.reset(new MediaPlayerSourceObserver(player_id_));
  audio_pcm_frame_sink_.reset(new AudioPcmFrameSink(player_id_));
  video_frame_observer_.reset(new MediaPlayerVideoFrameObserver(player_id_));
  audio_spectrum_observer_.reset(new AudioSpectrumObserver(player_id_));
}

IMediaPlayerWrapper::~IMediaPlayerWrapper() {
  if (sdk_interface_) {
    detachFromPlayer();
    destroyThroughEngine();
  } else if (provider_given_) {
    // Destroyed through its API, yet the SDK may still hold the provider.
    retireBridge(custom_data_provider_.release());
  }
  custom_data_provider_.reset();
}

int IMediaPlayerWrapper::CallApi(const char* apiName, const json& params, json& result) {
  std::lock_guard<std::recursive_mutex> lock(call_mutex_);
  return velmo_rtc_IMediaPlayerWrapperGen::CallApi(apiName, params, result);
}

RefPtr<IMediaPlayer> IMediaPlayerWrapper::getInterface(int*, int*) { return sdk_interface_; }

// Not supported: the player is initialised by the SDK that made it.
int IMediaPlayerWrapper::initialize(const json&, json&) { return TOVU_ERR_NOT_SUPPORTED; }

// The source as the caller describes it; a handler under "event" makes the
// wrapper's data provider the source's provider in place of any given one.
bool IMediaPlayerWrapper::readOpenWithMediaSource_source(const wrap::Params& in, ::velmo::rtc::MediaSource& value) {
  if (!velmo_rtc_IMediaPlayerWrapperGen::readOpenWithMediaSource_source(in, value)) return false;
  void* address = nullptr;
  // Anything but a handler's address leaves the source's own provider.
  if (!in.address("event", address, wrap::Need::Optional) || !address || !custom_data_provider_) return true;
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
  if (!readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  if (handler && custom_data_provider_) custom_data_provider_->removeEventHandler(handler);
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

int IMediaPlayerWrapper::setPlayerObserver(Observer kind, bool attach, const int* mode, int interval) {
  IMediaPlayer* player = sdk_interface_.get();
  // The player given up, or the bridge retired, by a destroy that a handler
  // ran from inside an event of this very call.
  if (!player || !handlerList(kind)) return TOVU_ERR_NOT_AVAILABLE;
  switch (kind) {
    case Observer::kSource:
      return attach ? player->registerPlayerSourceObserver(source_observer_.get())
                    : player->unregisterPlayerSourceObserver(source_observer_.get());
    case Observer::kPcmFrame:
      if (!attach) return player->unregisterAudioFrameObserver(audio_pcm_frame_sink_.get());
      return mode ? player->registerAudioFrameObserver(audio_pcm_frame_sink_.get(), *mode)
                  : player->registerAudioFrameObserver(audio_pcm_frame_sink_.get());
    case Observer::kVideoFrame:
      return attach ? player->registerVideoFrameObserver(video_frame_observer_.get())
                    : player->unregisterVideoFrameObserver(video_frame_observer_.get());
    case Observer::kSpectrum:
      break;
  }
  return attach ? player->registerMediaPlayerAudioSpectrumObserver(audio_spectrum_observer_.get(), interval)
                : player->unregisterMediaPlayerAudioSpectrumObserver(audio_spectrum_observer_.get());
}

// The handler joins the list before the extra key is checked, so a call
// refused for its extra key still leaves the handler listed. A bridge that
// is attached already only gains the handler; its extra value is not used.
int IMediaPlayerWrapper::registerObserver(Observer kind, const json& params, json& result, const char* extraKey) {
  TovuEventHandler* handler = nullptr;
  if (!readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  EventHandlerList* list = handlerList(kind);
  if (!list) return wrap::interfaceLost(wrap::ResultKind::Int, result);
  if (handler) list->addEventHandler(handler);

  int32_t extra = 0;
  if (extraKey && !wrap::Params(params).i32(extraKey, extra)) return TOVU_ERR_INVALID_PARAMS;
  if (!sdk_interface_) return wrap::interfaceLost(wrap::ResultKind::Int, result);

  int ret = 0;
  if (!list->isRegistered()) {
    const bool moded = kind == Observer::kPcmFrame && extraKey;
    ret = setPlayerObserver(kind, true, moded ? &extra : nullptr, extra);
    if (ret == 0) list->setRegistered(true);
  }
  wrap::setResult(result, ret);
  return TOVU_OK;
}

// A bridge leaves the player only with its last handler: one handler leaving
// does not silence the others, and a handler that is not listed changes
// nothing and reaches no SDK operation. A detach the SDK refuses leaves the
// bridge attached and the handler listed, so that the caller can try again.
int IMediaPlayerWrapper::unregisterObserver(Observer kind, const json& params, json& result) {
  TovuEventHandler* handler = nullptr;
  if (!readHandler(params, handler)) return TOVU_ERR_INVALID_PARAMS;
  EventHandlerList* list = handlerList(kind);
  if (!list) return wrap::interfaceLost(wrap::ResultKind::Int, result);
  const bool removed = handler && list->removeEventHandler(handler);

  int ret = 0;
  if (removed && list->isRegistered() && list->isEmpty() && sdk_interface_) {
    ret = setPlayerObserver(kind, false);
    if (ret == 0) {
      list->setRegistered(false);
    } else {
      list->addEventHandler(handler);
    }
  }
  wrap::setResult(result, ret);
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
  if (!sdk_interface_) return wrap::interfaceLost(wrap::ResultKind::Int, result);
  RefPtr<IMediaPlayer> player = sdk_interface_;
  wrap::setResult(result, static_cast<IMusicPlayer*>(player.get())->open(songCode, startPos));
  postCall(result);
  return TOVU_OK;
}

int IMediaPlayerWrapper::setPlayMode(const json& params, json& result) {
  if (!is_music_player_) return TOVU_ERR_INVALID_PARAMS;
  int32_t mode = 0;
  if (!wrap::Params(params).i32("mode", mode)) return TOVU_ERR_INVALID_PARAMS;
  if (!sdk_interface_) return wrap::interfaceLost(wrap::ResultKind::Int, result);
  RefPtr<IMediaPlayer> player = sdk_interface_;
  wrap::setResult(result, static_cast<IMusicPlayer*>(player.get())->setPlayMode(mode));
  postCall(result);
  return TOVU_OK;
}

void IMediaPlayerWrapper::detachFromPlayer() {
  for (Observer kind : {Observer::kSource, Observer::kPcmFrame, Observer::kVideoFrame, Observer::kSpectrum}) {
    EventHandlerList* list = handlerList(kind);
    // Null once retired by an earlier detach.
    if (!list || !list->isRegistered()) continue;
    if (setPlayerObserver(kind, false) == 0) {
      list->setRegistered(false);
      continue;
    }
    // Still the player's: it must outlive this wrapper.
    switch (kind) {
      case Observer::kSource:
        retireBridge(source_observer_.release());
        break;
      case Observer::kPcmFrame:
        retireBridge(audio_pcm_frame_sink_.release());
        break;
      case Observer::kVideoFrame:
        retireBridge(video_frame_observer_.release());
        break;
      case Observer::kSpectrum:
        retireBridge(audio_spectrum_observer_.release());
        break;
    }
  }
  if (provider_given_) {
    retireBridge(custom_data_provider_.release());
    provider_given_ = false;
  }
}

int IMediaPlayerWrapper::destroyThroughEngine() {
  if (!rtc_engine_ || !sdk_interface_) return TOVU_ERR_NOT_AVAILABLE;
  const int ret = rtc_engine_->destroyMediaPlayer(sdk_interface_);
  if (ret == 0) sdk_interface_ = nullptr;
  return ret;
}

int IMediaPlayerWrapper::destroyMediaPlayer() {
  std::lock_guard<std::recursive_mutex> lock(call_mutex_);
  if (!sdk_interface_) return TOVU_ERR_NOT_AVAILABLE;
  detachFromPlayer();
  return destroyThroughEngine();
}

int IMediaPlayerWrapper::destroyMusicPlayer() {
  std::lock_guard<std::recursive_mutex> lock(call_mutex_);
  if (!rtc_engine_ || !sdk_interface_) return TOVU_ERR_NOT_AVAILABLE;
  void* found = nullptr;
  const int query = rtc_engine_->queryInterface(::velmo::rtc::MusicContentCenter, &found);
  if (query != 0) return query;
  auto* centre = static_cast<::velmo::rtc::IMusicContentCenter*>(found);
  if (!centre) return TOVU_ERR_NOT_AVAILABLE;
  detachFromPlayer();
  RefPtr<IMusicPlayer> musicPlayer(static_cast<IMusicPlayer*>(sdk_interface_.get()));
  const int ret = centre->destroyMusicPlayer(musicPlayer);
  musicPlayer = nullptr;
  if (ret == 0) sdk_interface_ = nullptr;
  centre->release();
  return ret;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
