#include "impl/IMediaPlayerManager.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "impl/IMediaPlayer_Wrapper.h"
#include "tovu_wrapper_runtime.h"
#include "velmo_tovu.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

using ::velmo::rtc::IMediaPlayer;
using ::velmo::rtc::IMusicPlayer;
using ::velmo::rtc::RefPtr;

// The player named by "playerId"; false when the key holds no number.
bool readPlayerId(const json& params, int& playerId) {
  int32_t id = 0;
  if (!wrap::Params(params).i32("playerId", id)) return false;
  playerId = id;
  return true;
}

// The calls that take a handler or the data provider's handler off a player
// by its id. The id may have named another player before (destroyed, and
// the id given out again), whose destroy is still under way and whose
// handlers may still be running: such a call returns, outside handlers,
// once those destroys are over, whatever it answered.
bool endsAUse(const std::string& apiName) {
  static const char* const kEndings[] = {
      "MediaPlayer_unregisterPlayerSourceObserver_15621d7",
      "MediaPlayer_unregisterAudioFrameObserver_89ab9b5",
      "MediaPlayer_unregisterVideoFrameObserver_5165d4c",
      "MediaPlayer_unregisterMediaPlayerAudioSpectrumObserver_09064ce",
      "MediaPlayer_unOpenWithMediaSource",
  };
  for (const char* name : kEndings) {
    if (apiName == name) return true;
  }
  return false;
}

}  // namespace

IMediaPlayerManager::IMediaPlayerManager(::velmo::rtc::IRtcEngine* rtcEngine, DeferredSdkCalls& later)
    : rtc_engine_(rtcEngine), teardowns_(later) {
  RegisterApis();
}

IMediaPlayerManager::~IMediaPlayerManager() {
  std::unordered_map<int, PlayerWrapper> players;
  ::velmo::rtc::IMusicContentCenter* centre = nullptr;
  {
    std::lock_guard<std::mutex> lock(players_mutex_);
    players.swap(players_);
    centre = music_content_center_;
    music_content_center_ = nullptr;
  }
  // Each wrapper hands a player it still holds to the engine.
  players.clear();
  if (centre) centre->release();
}

void IMediaPlayerManager::RegisterApis() {
  ResetApiTable();
  registerManagerApis();
}

int IMediaPlayerManager::CallApi(const char* apiName, const json& params, json& result) {
  const std::string name(apiName);
  // The manager's own names run without the table's lock: destroying a
  // player waits for its events in progress, whose handlers may create or
  // destroy players themselves.
  ApiFunc own;
  if (table_ && table_->Find(name, own)) return own(params, result);
  int playerId = 0;
  if (!readPlayerId(params, playerId)) return TOVU_ERR_INVALID_PARAMS;
  PlayerWrapper player = findPlayer(playerId);
  int code = TOVU_OK;
  if (player) {
    code = player->CallApi(apiName, params, result);
  } else {
    wrap::setResult(result, TOVU_ERR_INVALID_PARAMS);
  }
  if (endsAUse(name)) teardowns_.await(playerId);
  return code;
}

void IMediaPlayerManager::closeEventHandlers() {
  std::vector<PlayerWrapper> players;
  {
    std::lock_guard<std::mutex> lock(players_mutex_);
    for (const auto& entry : players_) players.push_back(entry.second);
  }
  for (const PlayerWrapper& player : players) player->close();
}

IMediaPlayerManager::PlayerWrapper IMediaPlayerManager::findPlayer(int playerId) {
  std::lock_guard<std::mutex> lock(players_mutex_);
  auto it = players_.find(playerId);
  return it == players_.end() ? PlayerWrapper() : it->second;
}

void IMediaPlayerManager::addPlayer(RefPtr<IMediaPlayer> player, bool isMusicPlayer, json& result) {
  const int playerId = player->getMediaPlayerId();
  PlayerWrapper wrapper =
      std::make_shared<IMediaPlayerWrapper>(rtc_engine_, std::move(player), isMusicPlayer, teardowns_.later());
  {
    std::lock_guard<std::mutex> lock(players_mutex_);
    players_[playerId].swap(wrapper);
    if (wrapper) teardowns_.begin(playerId, wrapper);
  }
  wrap::setResult(result, playerId);
  // A wrapper that held the same id goes as a destroy would (its SDK side
  // deferred inside a handler).
  if (wrapper) {
    const bool music = wrapper->isMusicPlayer();
    finishDestroy(std::move(wrapper), music);
  }
}

int IMediaPlayerManager::createMediaPlayer(const json&, json& result) {
  if (!rtc_engine_) return TOVU_ERR_NOT_AVAILABLE;
  RefPtr<IMediaPlayer> player = rtc_engine_->createMediaPlayer();
  if (!player) {
    wrap::setResult(result, -1);
    return TOVU_OK;
  }
  addPlayer(std::move(player), false, result);
  return TOVU_OK;
}

int IMediaPlayerManager::createMusicPlayer(const json&, json& result) {
  if (!rtc_engine_) return TOVU_ERR_NOT_AVAILABLE;
  ::velmo::rtc::IMusicContentCenter* centre = nullptr;
  {
    std::lock_guard<std::mutex> lock(players_mutex_);
    if (!music_content_center_) {
      void* found = nullptr;
      const int query = rtc_engine_->queryInterface(::velmo::rtc::MusicContentCenter, &found);
      if (query != 0) {
        wrap::setResult(result, query);
        return TOVU_OK;
      }
      music_content_center_ = static_cast<::velmo::rtc::IMusicContentCenter*>(found);
    }
    centre = music_content_center_;
  }
  RefPtr<IMusicPlayer> musicPlayer = centre ? centre->createMusicPlayer() : RefPtr<IMusicPlayer>();
  if (!musicPlayer) {
    wrap::setResult(result, -1);
    return TOVU_OK;
  }
  addPlayer(RefPtr<IMediaPlayer>(std::move(musicPlayer)), true, result);
  return TOVU_OK;
}

// The entry leaves the map before the SDK is asked, so that a second
// destroy of the same id, on any thread, finds nothing to destroy twice; it
// answers -2. A destroy from inside a handler answers 0 as soon as the
// player is gone from the library; the SDK's side follows on the deferred
// queue. Outside handlers, either returns once no destroy of the id is
// under way here: the SDK may have handed the id out again since an
// earlier player's destroy began, whose handlers may still be running.
int IMediaPlayerManager::destroyPlayer(const json& params, json& result, bool music) {
  int playerId = 0;
  if (!readPlayerId(params, playerId)) return TOVU_ERR_INVALID_PARAMS;
  PlayerWrapper wrapper;
  {
    std::lock_guard<std::mutex> lock(players_mutex_);
    auto it = players_.find(playerId);
    // A plain media player is not the music content centre's to destroy.
    if (it != players_.end() && (!music || it->second->isMusicPlayer())) {
      wrapper = std::move(it->second);
      players_.erase(it);
      teardowns_.begin(playerId, wrapper);
    }
  }
  // Destroyed when the teardown is over, unless a call still runs in it; a
  // player the SDK kept goes back to the engine then.
  const int code = wrapper ? finishDestroy(std::move(wrapper), music) : TOVU_ERR_INVALID_PARAMS;
  teardowns_.await(playerId);
  wrap::setResult(result, code);
  return TOVU_OK;
}

int IMediaPlayerManager::finishDestroy(PlayerWrapper wrapper, bool music) {
  wrapper->close();
  return teardowns_.finish(
      std::move(wrapper), weak_from_this().lock(),
      [music](IMediaPlayerWrapper& player, const TeardownEnd&) { return player.teardown(music); });
}

int IMediaPlayerManager::destroyMediaPlayer(const json& params, json& result) {
  return destroyPlayer(params, result, false);
}

int IMediaPlayerManager::destroyMusicPlayer(const json& params, json& result) {
  return destroyPlayer(params, result, true);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
