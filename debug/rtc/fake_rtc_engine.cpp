#include "fake_rtc_engine.h"

#include <algorithm>
#include <set>
#include <utility>

#include "tovu_never_destroyed.h"

namespace velmo {
namespace rtc {

namespace {

// Every FakeIRtcEngine alive, so that the debug exports can refuse a pointer
// that is not one. The mutex is constant-initialised and trivially
// destructible, so it serves at any time of the unload or the exit; the set
// is empty again once the engines are gone.
std::mutex g_live_mutex;

std::mutex& liveMutex() { return g_live_mutex; }

// Never destroyed: triggers may still check engines while the process exits.
std::set<const IRtcEngine*>& liveEngines() {
  static tovu::NeverDestroyed<std::set<const IRtcEngine*>> engines;
  return engines.get();
}

template <typename T>
RefPtr<T> makeCounted() {
  return RefPtr<T>(new T());
}

}  // namespace

FakeIRtcEngine::FakeIRtcEngine()
    : mediaPlayerCount_(std::make_shared<std::atomic<int>>(0)),
      parameterStore_(makeCounted<FakeIParameterStore>()),
      audioDeviceManager_(makeCounted<FakeIAudioDeviceManager>()),
      videoDeviceManager_(new FakeIVideoDeviceManager()),
      localSpatialAudioEngine_(makeCounted<FakeILocalSpatialAudioEngine>()) {
  clientObjects_.emplace(0, std::make_shared<FakeClientObjects>(mediaPlayerCount_));
  std::lock_guard<std::mutex> lock(liveMutex());
  liveEngines().insert(this);
}

// Waits for nothing: the engine's users have gone (or a test destroys the
// engine under them, DestroyFakeRtcEngine), and DestroyFakeRtcEngine runs
// under the factory's lock, which a handler may need.
FakeIRtcEngine::~FakeIRtcEngine() {
  std::lock_guard<std::mutex> lock(liveMutex());
  liveEngines().erase(this);
}

bool FakeIRtcEngine::isLive(const IRtcEngine* engine) {
  if (!engine) return false;
  std::lock_guard<std::mutex> lock(liveMutex());
  return liveEngines().count(engine) != 0;
}

FakeIRtcEngine::TriggerHold FakeIRtcEngine::holdIfLive(IRtcEngine* engine) {
  if (!engine) return TriggerHold(nullptr);
  std::lock_guard<std::mutex> lock(liveMutex());
  if (liveEngines().count(engine) == 0) return TriggerHold(nullptr);
  auto* fake = static_cast<FakeIRtcEngine*>(engine);
  ++fake->triggerHolds_;
  return TriggerHold(fake);
}

FakeIRtcEngine::TriggerHold::~TriggerHold() {
  if (!engine_) return;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(liveMutex());
    last = --engine_->triggerHolds_ == 0 && engine_->retired_;
  }
  if (last) delete engine_;
}

void FakeIRtcEngine::retire(FakeIRtcEngine* engine) {
  if (!engine) return;
  {
    std::lock_guard<std::mutex> lock(liveMutex());
    liveEngines().erase(engine);
    if (engine->triggerHolds_ != 0) {
      // The trigger that lets go last deletes it.
      engine->retired_ = true;
      return;
    }
  }
  delete engine;
}

// No reference is taken for the caller: a counted holder takes its own.
int FakeIRtcEngine::queryInterface(InterfaceId iid, void** inter) {
  if (!inter) return 0;
  switch (iid) {
    case AudioDeviceManager:
      *inter = static_cast<IAudioDeviceManager*>(audioDeviceManager_.get());
      break;
    case VideoDeviceManager:
      *inter = static_cast<IVideoDeviceManager*>(videoDeviceManager_.get());
      break;
    case ParameterStore:
      *inter = static_cast<IParameterStore*>(parameterStore_.get());
      break;
    case MediaEngine:
      *inter = static_cast<media::IMediaEngine*>(&clientObjects()->mediaEngine);
      break;
    case LocalSpatialAudioEngine:
      *inter = static_cast<ILocalSpatialAudioEngine*>(localSpatialAudioEngine_.get());
      break;
    case MusicContentCenter:
      *inter = static_cast<IMusicContentCenter*>(&clientObjects()->musicContentCenter);
      break;
    case H265Transcoder:
      *inter = static_cast<IH265Transcoder*>(clientObjects()->transcoder.get());
      break;
    default:
      break;
  }
  return 0;
}

std::shared_ptr<FakeClientObjects> FakeIRtcEngine::clientObjects() {
  const uint64_t client = currentFakeClient();
  std::lock_guard<std::mutex> lock(clientObjectsMutex_);
  std::shared_ptr<FakeClientObjects>& objects = clientObjects_[client];
  if (!objects) objects = std::make_shared<FakeClientObjects>(mediaPlayerCount_);
  return objects;
}

std::shared_ptr<FakeClientObjects> FakeIRtcEngine::findClientObjects() const {
  const uint64_t client = currentFakeClient();
  std::lock_guard<std::mutex> lock(clientObjectsMutex_);
  auto it = clientObjects_.find(client);
  return it == clientObjects_.end() ? std::shared_ptr<FakeClientObjects>() : it->second;
}

void FakeIRtcEngine::forgetClient(uint64_t client) {
  if (client == 0) return;
  std::vector<const void*> taken;
  eventHandler_.takeClient(client, taken);
  audioEncodedFrameObserver_.takeClient(client, taken);
  directCdnStreamingEventHandler_.takeClient(client, taken);
  audioSpectrumObserver_.takeClient(client, taken);
  metadataObserver_.takeClient(client, taken);
  // Both let go after the wait, on this thread unless a trigger still holds
  // them.
  RefPtr<FakeIMediaPlayer> player;
  std::shared_ptr<FakeClientObjects> objects;
  {
    std::lock_guard<std::mutex> lock(mediaPlayerMutex_);
    auto it = mediaPlayerEntryLocked(client);
    if (it != mediaPlayers_.end()) {
      player.swap(it->second);
      mediaPlayers_.erase(it);
    }
  }
  {
    std::lock_guard<std::mutex> lock(clientObjectsMutex_);
    auto it = clientObjects_.find(client);
    if (it != clientObjects_.end()) {
      objects = std::move(it->second);
      clientObjects_.erase(it);
    }
  }
  if (player) player->takeClient(client, taken);
  if (objects) objects->takeObservers(taken);
  if (!taken.empty()) awaitFakeHandlerUsesElsewhere(taken);
}

int FakeIRtcEngine::initialize(const RtcEngineContext& context) {
  eventHandler_.store(context.eventHandler);
  return 0;
}

const char* FakeIRtcEngine::getVersion(int*) { return "v1"; }

const char* FakeIRtcEngine::getErrorDescription(int) { return "fatal"; }

int FakeIRtcEngine::registerAudioEncodedFrameObserver(const AudioEncodedFrameObserverConfig&,
                                                      IAudioEncodedFrameObserver* observer) {
  audioEncodedFrameObserver_.store(observer);
  return 0;
}

RefPtr<IMediaPlayer> FakeIRtcEngine::createMediaPlayer() {
  const int id = mediaPlayerCount_->fetch_add(1) + 1;
  FakeIMediaPlayer* player = new FakeIMediaPlayer(id);
  // The caller's reference is taken first: once the player is published,
  // another thread's createMediaPlayer may replace it at once.
  RefPtr<IMediaPlayer> answer(player);
  RefPtr<FakeIMediaPlayer> held(player);
  const uint64_t client = currentFakeClient();
  {
    std::lock_guard<std::mutex> lock(mediaPlayerMutex_);
    auto it = mediaPlayerEntryLocked(client);
    // The replaced player is let go after the lock is released.
    if (it != mediaPlayers_.end()) {
      held.swap(it->second);
      std::rotate(it, it + 1, mediaPlayers_.end());
    } else {
      mediaPlayers_.emplace_back(client, RefPtr<FakeIMediaPlayer>());
      mediaPlayers_.back().second.swap(held);
    }
  }
  return answer;
}

FakeIRtcEngine::MediaPlayerEntries::iterator FakeIRtcEngine::mediaPlayerEntryLocked(uint64_t client) {
  return std::find_if(mediaPlayers_.begin(), mediaPlayers_.end(),
                      [client](const MediaPlayerEntries::value_type& e) { return e.first == client; });
}

RefPtr<FakeIMediaPlayer> FakeIRtcEngine::currentMediaPlayerLocked() {
  if (mediaPlayers_.empty()) return RefPtr<FakeIMediaPlayer>();
  const uint64_t client = currentFakeClient();
  if (client == 0) return mediaPlayers_.back().second;
  auto it = mediaPlayerEntryLocked(client);
  return it == mediaPlayers_.end() ? RefPtr<FakeIMediaPlayer>() : it->second;
}

FakeIMediaPlayer* FakeIRtcEngine::getFirstMediaPlayer() {
  std::lock_guard<std::mutex> lock(mediaPlayerMutex_);
  return currentMediaPlayerLocked().get();
}

RefPtr<FakeIMediaPlayer> FakeIRtcEngine::holdFirstMediaPlayer() {
  std::lock_guard<std::mutex> lock(mediaPlayerMutex_);
  return currentMediaPlayerLocked();
}

RefPtr<IMediaRecorder> FakeIRtcEngine::createMediaRecorder(const RecorderStreamInfo&) {
  return RefPtr<IMediaRecorder>(clientObjects()->recorder.get());
}

int FakeIRtcEngine::destroyMediaPlayer(RefPtr<IMediaPlayer> media_player) {
  if (auto* player = dynamic_cast<FakeIMediaPlayer*>(media_player.get())) player->detachAll();
  return 0;
}

int FakeIRtcEngine::destroyMediaRecorder(RefPtr<IMediaRecorder> mediaRecorder) {
  auto* recorder = dynamic_cast<FakeIMediaRecorder*>(mediaRecorder.get());
  if (recorder) recorder->setMediaRecorderObserver(nullptr);
  return 0;
}

int FakeIRtcEngine::registerAudioSpectrumObserver(IAudioSpectrumObserver* observer) {
  audioSpectrumObserver_.store(observer);
  return 0;
}

int FakeIRtcEngine::unregisterAudioSpectrumObserver(IAudioSpectrumObserver* observer) {
  audioSpectrumObserver_.remove(observer);
  return 0;
}

uint32_t FakeIRtcEngine::createCustomVideoTrack() { return 1; }

uint32_t FakeIRtcEngine::createCustomEncodedVideoTrack(const SenderOptions&) { return 1; }

int FakeIRtcEngine::getConnectionState() { return 1; }

bool FakeIRtcEngine::registerEventHandler(IRtcEngineEventHandler* eventHandler) {
  eventHandler_.store(eventHandler);
  return false;
}

bool FakeIRtcEngine::unregisterEventHandler(IRtcEngineEventHandler* eventHandler) {
  eventHandler_.remove(eventHandler);
  return false;
}

int FakeIRtcEngine::registerMediaMetadataObserver(IMetadataObserver* observer, int) {
  metadataObserver_.store(observer);
  return 0;
}

int FakeIRtcEngine::unregisterMediaMetadataObserver(IMetadataObserver* observer, int) {
  metadataObserver_.remove(observer);
  return 0;
}

int FakeIRtcEngine::startDirectCdnStreaming(IDirectCdnStreamingEventHandler* eventHandler, const char*,
                                            const DirectCdnStreamingMediaOptions&) {
  // A handler of a stream started before may still be called: nothing waits
  // for its deliveries (the library keeps every streaming handler it gave
  // alive, and a start may be made from inside any handler).
  directCdnStreamingEventHandler_.store(eventHandler, false);
  return 0;
}

uint64_t FakeIRtcEngine::getNtpWallTimeInMs() { return 1; }

bool FakeIRtcEngine::isFeatureAvailableOnDevice(int) { return true; }

int FakeIRtcEngine::getConnectionStateEx(const RtcConnection&) { return 1; }

}  // namespace rtc
}  // namespace velmo
