// The JSON face of the SDK engine ("RtcEngine_..." APIs) and the owner of the
// engine's runtime pieces: the SDK engine when it created it, the event
// bridges through which SDK callbacks reach the caller's handlers, the
// metadata send queue and the worker that delivers synthesised first-frame
// events.
//
// Locks: every API runs under the wrapper's table mutex but those that hand
// an observer to the SDK or take one back (the three observers' register and
// unregister, and direct CDN streaming's start): an SDK removal or
// replacement may wait for callbacks in progress, whose handlers may call
// this wrapper. Those go through ObserverAttachment (which never waits inside
// a handler) or touch nothing but the bridge. Inside the table mutex the
// first-frame tracker's locks, the rendering's locks and the metadata queue's
// lock are each taken alone, never nested; observers_mutex_ is a leaf. A
// first-frame notice arrives on the rendering's thread under the rendering's
// observer lock and only posts to the worker.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "gen/velmo_rtc_IRtcEngineWrapperGen.h"
#include "impl/deferred_sdk_calls.h"
#include "impl/metadata_send_queue.h"
#include "impl/observer_attachments.h"
#include "rendering/tovu_video_frame_renderer_observer.h"
#include "tovu_async.h"

namespace velmo {
namespace tovu {

class EventHandlerList;
class TovuRtcRenderingImpl;
class TovuEventHandler;

namespace rtc {

class IMediaEngineWrapper;
class DirectCdnStreamingEventHandler;
struct FirstFrameEvent;

class IRtcEngineWrapper : public VideoFrameRendererObserver,
                          public velmo_rtc_IRtcEngineWrapperGen,
                          public std::enable_shared_from_this<IRtcEngineWrapper> {
 public:
  // rtcEngine may be null: the wrapper then creates the SDK engine and owns
  // it. `later` (the API engine's, which outlives the wrapper) runs what a
  // handler's unregistration leaves to the SDK; a deferred one holds the
  // wrapper when a shared_ptr holds it.
  IRtcEngineWrapper(velmo::rtc::IRtcEngine* rtcEngine, DeferredSdkCalls& later);
  ~IRtcEngineWrapper() override;

  // Detaches what this wrapper attached to the SDK engine, handing shared
  // slots over to other engines' bridges; once (its destruction does it
  // when no one did before). The SDK engine stays in use until the wrapper
  // goes.
  void detachFromEngine();

  void closeEventHandlers() override;

  // The SDK engine; stores no code (callers zero both first).
  velmo::rtc::IRtcEngine* getInterface(int* queryResult, int* errorCode) override;
  void postCall(json& result) override {}

  // Weak references only: both belong to the API engine, which destroys them
  // before this wrapper. Every use locks them and is skipped once they are gone.
  void setMediaEngineAndRendering(const std::shared_ptr<IMediaEngineWrapper>& mediaEngineWrapper,
                                  const std::shared_ptr<TovuRtcRenderingImpl>& rendering);

  // From the rendering's thread; turns the notice into an event on the worker.
  void OnFirstVideoFrameReceived(const TovuRtcVideoFrameConfig* config, int32_t width, int32_t height) override;

  // Lifecycle.
  int initialize(const json& params, json& result) override;
  int release(const json& params, json& result);
  // Handler and observer registration.
  int registerEventHandler(const json& params, json& result) override;
  int unregisterEventHandler(const json& params, json& result) override;
  int registerAudioEncodedFrameObserver(const json& params, json& result) override;
  int unregisterAudioEncodedFrameObserver(const json& params, json& result);
  int registerAudioSpectrumObserver(const json& params, json& result) override;
  int unregisterAudioSpectrumObserver(const json& params, json& result) override;
  int registerMediaMetadataObserver(const json& params, json& result) override;
  int unregisterMediaMetadataObserver(const json& params, json& result) override;
  int startDirectCdnStreaming(const json& params, json& result) override;
  // Metadata queue.
  int sendMetaData(const json& params, json& result);
  int setMaxMetadataSize(const json& params, json& result);
  // Queries, lists and messages.
  int getNativeHandle(const json& params, json& result);
  int queryCodecCapability(const json& params, json& result) override;
  int getScreenCaptureSources(const json& params, json& result) override;
  int releaseScreenCaptureSources(const json& params, json& result);
  int setSubscribeAudioBlocklist(const json& params, json& result) override;
  int setSubscribeAudioAllowlist(const json& params, json& result) override;
  int setSubscribeVideoBlocklist(const json& params, json& result) override;
  int setSubscribeVideoAllowlist(const json& params, json& result) override;
  int setHighPriorityUserList(const json& params, json& result) override;
  int sendAudioMetadata(const json& params, json& result) override;
  // Settings that the library applies too.
  int setAppType(const json& params, json& result);

 protected:
  // Steps added to generated methods. Joins are tracked for the first-frame
  // events and leaves forget them; the user-account join with a connection
  // takes an empty token as none.
  bool readJoinChannelWithUserAccountEx_token(const wrap::Params& in, const char*& value) override;
  void afterJoinChannel_f097389(json& result, int ret, const char* token, const char* channelId, const char* info,
                                uint32_t uid) override;
  void afterJoinChannel_cdbb747(json& result, int ret, const char* token, const char* channelId, uint32_t uid,
                                const velmo::rtc::ChannelMediaOptions& options) override;
  void afterJoinChannelWithUserAccount_0e4f59e(json& result, int ret, const char* token, const char* channelId,
                                               const char* userAccount) override;
  void afterJoinChannelWithUserAccount_4685af9(json& result, int ret, const char* token, const char* channelId,
                                               const char* userAccount,
                                               const velmo::rtc::ChannelMediaOptions& options) override;
  void afterJoinChannelWithUserAccountEx(json& result, int ret, const char* token, const char* channelId,
                                         const char* userAccount,
                                         const velmo::rtc::ChannelMediaOptions& options) override;
  void afterLeaveChannel(json& result, int ret) override;
  void afterLeaveChannel_2c0e3aa(json& result, int ret, const velmo::rtc::LeaveChannelOptions& options) override;
  // The previews keep the first-frame tracker's start times; the log settings
  // apply to the library's log too.
  void afterStartPreview(json& result, int ret) override;
  void afterStartPreview_4fd718e(json& result, int ret, int32_t sourceType) override;
  void afterStopPreview(json& result, int ret) override;
  void afterStopPreview_4fd718e(json& result, int ret, int32_t sourceType) override;
  void afterSetLogFile(json& result, int ret, const char* filePath) override;
  void afterSetLogLevel(json& result, int ret, int32_t level) override;
  void afterSetLogFileSize(json& result, int ret, uint32_t fileSizeInKBytes) override;
  void afterSetParameters(json& result, int ret, const char* parameters) override;
  // The audio frame parameters the SDK took are mirrored to the media engine
  // wrapper, which hands them to its observers.
  void afterSetRecordingAudioFrameParameters(json& result, int ret, int32_t sampleRate, int32_t channel,
                                             int32_t mode, int32_t samplesPerCall) override;
  void afterSetPlaybackAudioFrameParameters(json& result, int ret, int32_t sampleRate, int32_t channel,
                                            int32_t mode, int32_t samplesPerCall) override;
  void afterSetMixedAudioFrameParameters(json& result, int ret, int32_t sampleRate, int32_t channel,
                                         int32_t samplesPerCall) override;
  void afterSetEarMonitoringAudioFrameParameters(json& result, int ret, int32_t sampleRate, int32_t channel,
                                                 int32_t mode, int32_t samplesPerCall) override;

 private:
  // A plain leave forgets every channel, and the remote renderers show their
  // next frame as a first frame again.
  void afterLeave(int ret);

  void emitFirstFrameEvent(const FirstFrameEvent& event);

  // The opening of the handler and observer APIs: the engine, then the
  // caller's handler under "event". False when the API answers `code`.
  bool engineAndHandler(const json& params, json& result, velmo::rtc::IRtcEngine*& engine,
                        TovuEventHandler*& handler, int& code);
  // The three observers that registrations attach to the SDK engine; each
  // kind's number is its slot of the engine.
  enum class Observer { kAudioEncodedFrame, kAudioSpectrum, kMetadata };
  static constexpr int kObserverKinds = 3;
  EventHandlerList* bridge(Observer kind) const;
  ObserverAttachment& attachment(Observer kind) { return attachments_[static_cast<int>(kind)]; }
  ObserverAttachment::Target target(velmo::rtc::IRtcEngine* engine, Observer kind);
  // The observer registration shared by the three bridges: `read` reads the
  // keys besides the handler.
  template <typename Read>
  int registerObserver(const json& params, json& result, Observer kind, Read read);
  int unregisterObserver(const json& params, json& result, Observer kind);

  bool own_rtc_engine_ = false;
  std::atomic<bool> detached_{false};
  BridgePtr<DirectCdnStreamingEventHandler> direct_cdn_streaming_event_handler_;
  std::unique_ptr<MetadataQueueObserver> metadata_queue_observer_;
  MetadataSendQueue metadata_send_queue_;
  std::weak_ptr<IMediaEngineWrapper> weak_media_engine_wrapper_;
  std::weak_ptr<TovuRtcRenderingImpl> weak_rendering_;
  std::unique_ptr<AsyncWorker> async_worker_;
  // Whether this wrapper has handed its engine event bridge to the SDK
  // (initialize), so that destruction takes back exactly that and nothing
  // another wrapper of the same SDK engine put there.
  std::atomic<bool> event_handler_attached_{false};
  // Whether direct CDN streaming was given the bridge: the SDK may call it
  // until the engine goes, so it outlives the wrapper.
  std::atomic<bool> cdn_handler_given_{false};
  ObserverAttachment attachments_[kObserverKinds];
  // Guards encoded_frame_config_: the configuration the audio encoded frame
  // observer's next attach passes.
  std::mutex observers_mutex_;
  velmo::rtc::AudioEncodedFrameObserverConfig encoded_frame_config_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
