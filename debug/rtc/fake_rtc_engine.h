// The fake SDK engine: answers every call at once and keeps what the bridge
// registers with it, so that the trigger centre can fire callbacks into it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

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
//
// Ownership of what the engine hands out:
// - media players, the recorder, the transcoder, the spatial audio engine,
//   the audio device manager and the parameter store are counted: the engine
//   holds one reference (the newest player only) and each lives until its
//   last RefPtr goes, so a wrapper that still holds one may outlive the engine;
// - the media engine, the video device manager and the music content centre
//   belong to the engine; their `release` does nothing;
// - device collections and string holders belong to the caller, who frees
//   them with their `release`.
class FakeIRtcEngine : public DefaultIRtcEngineEx {
 public:
  FakeIRtcEngine();
  ~FakeIRtcEngine() override;
  FakeIRtcEngine(const FakeIRtcEngine&) = delete;
  FakeIRtcEngine& operator=(const FakeIRtcEngine&) = delete;

  int queryInterface(InterfaceId iid, void** inter) override;
  int initialize(const RtcEngineContext& context) override;
  const char* getVersion(int* build) override;
  const char* getErrorDescription(int code) override;
  int registerAudioEncodedFrameObserver(const AudioEncodedFrameObserverConfig& config,
                                        IAudioEncodedFrameObserver* observer) override;
  RefPtr<IMediaPlayer> createMediaPlayer() override;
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
  bool registerEventHandler(IRtcEngineEventHandler* eventHandler) override;
  bool unregisterEventHandler(IRtcEngineEventHandler* eventHandler) override;
  int registerMediaMetadataObserver(IMetadataObserver* observer, int type) override;
  int unregisterMediaMetadataObserver(IMetadataObserver* observer, int type) override;
  int startDirectCdnStreaming(IDirectCdnStreamingEventHandler* eventHandler, const char* publishUrl,
                              const DirectCdnStreamingMediaOptions& options) override;
  uint64_t getNtpWallTimeInMs() override;
  bool isFeatureAvailableOnDevice(int type) override;
  int getConnectionStateEx(const RtcConnection& connection) override;

  // Accessors of the trigger centre; each answers a borrowed pointer or null.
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
  virtual FakeIMediaRecorder* getMediaRecorder() const { return mediaRecorder_.get(); }

  // Whether `engine` is a FakeIRtcEngine that has not been destroyed.
  static bool isLive(const IRtcEngine* engine);

 private:
  // Numbers media players and, through the music content centre, music
  // players alike: a player id names one player of either kind.
  std::atomic<int> mediaPlayerCount_{0};
  FakeHandlerSlot<IRtcEngineEventHandler> eventHandler_;
  FakeHandlerSlot<IAudioEncodedFrameObserver> audioEncodedFrameObserver_;

 public:
  // Read directly by the trigger centre.
  FakeHandlerSlot<IDirectCdnStreamingEventHandler> directCdnStreamingEventHandler_;

 private:
  FakeHandlerSlot<IAudioSpectrumObserver> audioSpectrumObserver_;
  FakeHandlerSlot<IMetadataObserver> metadataObserver_;
  // Guards the players below only: the trigger centre reads them while a
  // caller may be creating the next player.
  std::mutex mediaPlayerMutex_;
  // The newest player of each client that made one, oldest client first; the
  // last entry is the newest player of all.
  std::vector<std::pair<uint64_t, RefPtr<FakeIMediaPlayer>>> mediaPlayers_;
  // With mediaPlayerMutex_ held.
  RefPtr<FakeIMediaPlayer> currentMediaPlayerLocked();

  // The sub-objects, created in this order and let go in the reverse order
  // (members are destroyed last-declared first); the newest player above goes
  // after all of them.
  RefPtr<FakeIMediaRecorder> mediaRecorder_;

 public:
  RefPtr<FakeIH265Transcoder> h265Transcoder_;

 private:
  RefPtr<FakeIParameterStore> parameterStore_;
  RefPtr<FakeIAudioDeviceManager> audioDeviceManager_;
  std::unique_ptr<FakeIVideoDeviceManager> videoDeviceManager_;

 public:
  std::unique_ptr<FakeIMediaEngine> mediaEngine_;

 private:
  RefPtr<FakeILocalSpatialAudioEngine> localSpatialAudioEngine_;

 public:
  std::unique_ptr<FakeIMusicContentCenter> musicContentCenter_;
};

}  // namespace rtc
}  // namespace velmo
