// The fake SDK engine: answers every call at once and keeps what the bridge
// registers with it, so that the trigger centre can fire callbacks into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fake_client_objects.h"
#include "fake_device_managers.h"
#include "fake_engine_sub_objects.h"
#include "fake_handler_slot.h"
#include "fake_media_engine.h"
#include "fake_media_players.h"
#include "fake_music_content_center.h"
#include "gen/fake_default_interfaces.h"

namespace velmo {
namespace rtc {

// Normally the process-wide engine of createVelmoRtcEngine (see
// fake_rtc_engine_factory.h); tests may build one of their own.
//
// Handler and observer pointers are never owned. They are kept per client
// (see fake_handler_slot.h): the bridge registers on the caller's thread
// while the trigger centre reads them on whichever thread fires an event,
// and a trigger through one debug engine reads that engine's registration.
// The engine's own slots (event handler, metadata, spectrum, audio encoded,
// direct CDN) are shared by the clients; the media engine, the recorder, the
// transcoder and the music content centre are each client's own (see
// fake_client_objects.h).
//
// Ownership of what the engine hands out:
// - media players, the recorders, the transcoders, the spatial audio engine,
//   the audio device manager and the parameter store are counted: the engine
//   holds one reference (to the newest player of each client only, and to
//   each client's recorder and transcoder through its objects) and each
//   lives until its last RefPtr goes, so a wrapper that still holds one may
//   outlive the engine;
// - the media engine and the music content centre belong to the objects of
//   their client, which the engine keeps until it forgets the client; the
//   video device manager belongs to the engine; their `release` does
//   nothing;
// - device collections and string holders belong to the caller, who frees
//   them with their `release`.
//
// Lock order: mediaPlayerMutex_ and clientObjectsMutex_ are leaves, never
// held together, nor while a slot is used or an observer called.
class FakeIRtcEngine : public DefaultIRtcEngineEx {
 public:
  FakeIRtcEngine();
  ~FakeIRtcEngine() override;
  FakeIRtcEngine(const FakeIRtcEngine&) = delete;
  FakeIRtcEngine& operator=(const FakeIRtcEngine&) = delete;

  // Answers the current client's media engine, transcoder and music content
  // centre, valid until the engine forgets the client.
  int queryInterface(InterfaceId iid, void** inter) override;
  // Adds the context's event handler (see registerEventHandler).
  int initialize(const RtcEngineContext& context) override;
  const char* getVersion(int* build) override;
  const char* getErrorDescription(int code) override;
  int registerAudioEncodedFrameObserver(const AudioEncodedFrameObserverConfig& config,
                                        IAudioEncodedFrameObserver* observer) override;
  RefPtr<IMediaPlayer> createMediaPlayer() override;
  // The current client's one recorder, whatever the stream.
  RefPtr<IMediaRecorder> createMediaRecorder(const RecorderStreamInfo& info) override;
  // Both answer 0 whatever they are given. A fake player given here loses
  // every observer and its data provider, and the recorder the current
  // client's observer, once deliveries through them on other threads have
  // returned: the library frees what it gave a destroyed object, relying on
  // the SDK to call none of it again.
  int destroyMediaPlayer(RefPtr<IMediaPlayer> media_player) override;
  int destroyMediaRecorder(RefPtr<IMediaRecorder> mediaRecorder) override;
  int registerAudioSpectrumObserver(IAudioSpectrumObserver* observer) override;
  int unregisterAudioSpectrumObserver(IAudioSpectrumObserver* observer) override;
  uint32_t createCustomVideoTrack() override;
  uint32_t createCustomEncodedVideoTrack(const SenderOptions& sender_option) override;
  int getConnectionState() override;
  // A registration adds the handler beside those registered before and
  // takes none out, as the SDK's does; an unregister takes out the handler
  // it names, once deliveries through it on other threads have returned.
  bool registerEventHandler(IRtcEngineEventHandler* eventHandler) override;
  bool unregisterEventHandler(IRtcEngineEventHandler* eventHandler) override;
  int registerMediaMetadataObserver(IMetadataObserver* observer, int type) override;
  int unregisterMediaMetadataObserver(IMetadataObserver* observer, int type) override;
  int startDirectCdnStreaming(IDirectCdnStreamingEventHandler* eventHandler, const char* publishUrl,
                              const DirectCdnStreamingMediaOptions& options) override;
  uint64_t getNtpWallTimeInMs() override;
  bool isFeatureAvailableOnDevice(int type) override;
  int getConnectionStateEx(const RtcConnection& connection) override;

  // Accessors of the trigger centre and of tests; each answers a borrowed
  // pointer or null, from the current client's registrations (with no
  // client, the newest of all).
  // The newest media player of the current client (with no client, the
  // newest of all); creating another replaces it, destroying one does not
  // clear it.
  virtual FakeIMediaPlayer* getFirstMediaPlayer();
  // The same player with a reference taken while the engine still holds it.
  // A reader on another thread than the one creating players uses this: the
  // plain pointer above may be freed by the next createMediaPlayer before
  // the reader has taken a reference of its own.
  RefPtr<FakeIMediaPlayer> holdFirstMediaPlayer();
  virtual IRtcEngineEventHandler* getIRtcEngineEventHandler() const { return eventHandler_.load(); }
  virtual IAudioEncodedFrameObserver* getIAudioEncodedFrameObserver() const {
    return audioEncodedFrameObserver_.load();
  }
  virtual IDirectCdnStreamingEventHandler* getDirectCdnStreamingEventHandler() const {
    return directCdnStreamingEventHandler_.load();
  }
  virtual IAudioSpectrumObserver* getIAudioSpectrumObserver() const { return audioSpectrumObserver_.load(); }
  virtual IMetadataObserver* getIMetadataObserver() const { return metadataObserver_.load(); }

  // The same, held for a delivery by the trigger centre.
  FakeHandlerUse<IRtcEngineEventHandler> useIRtcEngineEventHandler() const { return eventHandler_.use(); }
  FakeHandlerUse<IAudioEncodedFrameObserver> useIAudioEncodedFrameObserver() const {
    return audioEncodedFrameObserver_.use();
  }
  FakeHandlerUse<IDirectCdnStreamingEventHandler> useDirectCdnStreamingEventHandler() const {
    return directCdnStreamingEventHandler_.use();
  }
  FakeHandlerUse<IAudioSpectrumObserver> useIAudioSpectrumObserver() const { return audioSpectrumObserver_.use(); }
  FakeHandlerUse<IMetadataObserver> useIMetadataObserver() const { return metadataObserver_.use(); }

  // The current client's own objects, made on the client's first use
  // (client 0's with the engine): what queryInterface and
  // createMediaRecorder answer.
  std::shared_ptr<FakeClientObjects> clientObjects();
  // The same without making them: null when the client has none (it asked
  // for none, or the engine forgot it). The trigger centre holds what this
  // answers for the whole delivery.
  std::shared_ptr<FakeClientObjects> findClientObjects() const;

  // For a client that has gone (a debug engine being destroyed, once its
  // wrappers have): drops what the client registered in the engine's own
  // slots and with its newest player, the engine's hold on that player, and
  // the client's objects; then waits, holding no lock of the engine's, for
  // the deliveries in progress on other threads through anything dropped.
  // Walks only the engine's own slots and the entries of the clients alive,
  // so its cost does not grow with the clients forgotten before. Nothing for
  // client 0.
  void forgetClient(uint64_t client);

  // Whether `engine` is a FakeIRtcEngine that has not been destroyed.
  static bool isLive(const IRtcEngine* engine);

  // A trigger's hold on a live engine: a destroy (retire) that comes
  // meanwhile (a handler may let the engine's last owner go) leaves the
  // deletion to the hold's end. Empty when `engine` is not a live fake
  // engine.
  class TriggerHold {
   public:
    explicit TriggerHold(FakeIRtcEngine* engine) : engine_(engine) {}
    TriggerHold(TriggerHold&& other) noexcept : engine_(other.engine_) { other.engine_ = nullptr; }
    TriggerHold(const TriggerHold&) = delete;
    TriggerHold& operator=(const TriggerHold&) = delete;
    TriggerHold& operator=(TriggerHold&&) = delete;
    ~TriggerHold();
    FakeIRtcEngine* get() const { return engine_; }
    explicit operator bool() const { return engine_ != nullptr; }

   private:
    FakeIRtcEngine* engine_;
  };
  static TriggerHold holdIfLive(IRtcEngine* engine);
  // How the factory destroys an engine: it is no longer live, and it is
  // deleted now, or by the last trigger still holding it.
  static void retire(FakeIRtcEngine* engine);

 private:
  using MediaPlayerEntries = std::vector<std::pair<uint64_t, RefPtr<FakeIMediaPlayer>>>;

  // With mediaPlayerMutex_ held.
  RefPtr<FakeIMediaPlayer> currentMediaPlayerLocked();
  // With mediaPlayerMutex_ held: the entry of `client`'s player, or the end.
  MediaPlayerEntries::iterator mediaPlayerEntryLocked(uint64_t client);

  // Numbers media players and, through the music content centres, music
  // players alike: a player id names one player of either kind. Shared
  // with the centres, which may outlive the engine in a trigger's hands.
  const std::shared_ptr<std::atomic<int>> mediaPlayerCount_;
  FakeHandlerSlot<IRtcEngineEventHandler> eventHandler_{FakeRegistration::kAdds};
  FakeHandlerSlot<IAudioEncodedFrameObserver> audioEncodedFrameObserver_{FakeRegistration::kOneForAll};
  FakeHandlerSlot<IDirectCdnStreamingEventHandler> directCdnStreamingEventHandler_;
  FakeHandlerSlot<IAudioSpectrumObserver> audioSpectrumObserver_{FakeRegistration::kAdds};
  FakeHandlerSlot<IMetadataObserver> metadataObserver_{FakeRegistration::kAdds};
  // Guards the players below only: the trigger centre reads them while a
  // caller may be creating the next player.
  std::mutex mediaPlayerMutex_;
  // The newest player of each client that made one and has not been
  // forgotten, oldest client first; the last entry is the newest player of
  // all.
  MediaPlayerEntries mediaPlayers_;
  // Triggers holding the engine, and whether it was retired meanwhile; under
  // the lock of the set of live engines.
  unsigned triggerHolds_ = 0;
  bool retired_ = false;
  // Guards the map below only.
  mutable std::mutex clientObjectsMutex_;
  // The objects of client 0 and of every client that asked for one and has
  // not been forgotten.
  std::unordered_map<uint64_t, std::shared_ptr<FakeClientObjects>> clientObjects_;

  RefPtr<FakeIParameterStore> parameterStore_;
  RefPtr<FakeIAudioDeviceManager> audioDeviceManager_;
  std::unique_ptr<FakeIVideoDeviceManager> videoDeviceManager_;
  RefPtr<FakeILocalSpatialAudioEngine> localSpatialAudioEngine_;
};

}  // namespace rtc
}  // namespace velmo
