// Construction, initialisation, release and destruction of the engine wrapper,
// and the table of its hand-written API names.
#include "impl/IVelmoRtcEngine_wrapper.h"

#include <climits>

#include "impl/engine_bridges.h"
#include "impl/engine_log_settings.h"
#include "impl/first_frame_tracker.h"
#include "rendering/tovu_rtc_rendering_impl.h"
#include "sdk/velmo_sdk_factory.h"
#include "tovu_macro.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

// The configuration that detaches the audio encoded frame bridge.
velmo::rtc::AudioEncodedFrameObserverConfig defaultEncodedFrameConfig() { return {}; }

}  // namespace

IRtcEngineWrapper::IRtcEngineWrapper(velmo::rtc::IRtcEngine* rtcEngine)
    : velmo_rtc_IRtcEngineWrapperGen(rtcEngine, nullptr) {
  TOVU_LOG_DEBUG("IRtcEngineWrapper::IRtcEngineWrapper");
  if (!rtc_engine_) {
    rtc_engine_ = createVelmoRtcEngine();
    own_rtc_engine_ = true;
    TOVU_LOG_DEBUG("createVelmoRtcEngine called, own the IRtcEngine.");
  }
  FirstFrameTracker::instance().addUser();

  direct_cdn_streaming_event_handler_.reset(new DirectCdnStreamingEventHandler());
  metadata_queue_observer_.reset(new MetadataQueueObserver(&metadata_send_queue_));
  // The generated bridges make way for the ones that emit this wrapper's events.
  audio_encoded_frame_observer_.reset(new AudioEncodedFrameObserver());
  audio_spectrum_observer_.reset(new AudioSpectrumObserver(0));
  event_handler_.reset(new RtcEngineEventHandler());
  metadata_observer_.reset(new MetadataObserver(metadata_queue_observer_.get()));
  async_worker_ = AsyncWorker::Create();

  RegisterApis();
}

IRtcEngineWrapper::~IRtcEngineWrapper() {
  // Held until the end, so that the rendering cannot go while it may still
  // hold this wrapper as its observer.
  std::shared_ptr<TovuRtcRenderingImpl> rendering = weak_rendering_.lock();
  if (rendering) rendering->RegisterVideoFrameRendererObserver(nullptr);

  // Other engine wrappers may still use the tracker; it empties itself when
  // the last one goes.
  FirstFrameTracker::instance().removeUser();

  // The SDK engine may outlive this wrapper (it is shared, or the caller's),
  // so everything this wrapper handed to it is taken back before the bridges
  // go, whoever owns the engine.
  detachFromEngine();
  if (own_rtc_engine_) {
    velmo::rtc::IRtcEngine::release(true);
    TOVU_LOG_DEBUG("rtc_engine_->release called.");
  }

  // No synthesised event may run against a bridge that is about to go.
  async_worker_.reset();
  TOVU_LOG_DEBUG("IRtcEngineWrapper::~IRtcEngineWrapper");
  rendering.reset();
}

void IRtcEngineWrapper::detachFromEngine() {
  if (!rtc_engine_) return;
  if (!own_rtc_engine_) TOVU_LOG_DEBUG("unregister event handlers for shared IRtcEngine.");
  if (event_handler_attached_) {
    rtc_engine_->unregisterEventHandler(event_handler_.get());
    event_handler_attached_ = false;
    TOVU_LOG_DEBUG("rtc_engine_->unregisterEventHandler called.");
  }
  if (audio_encoded_frame_observer_->isRegistered()) {
    TOVU_LOG_DEBUG("rtc_engine_->registerAudioEncodedFrameObserver called.");
    rtc_engine_->registerAudioEncodedFrameObserver(defaultEncodedFrameConfig(), nullptr);
    audio_encoded_frame_observer_->setRegistered(false);
  }
  if (audio_spectrum_observer_->isRegistered()) {
    TOVU_LOG_DEBUG("rtc_engine_->unregisterAudioSpectrumObserver called.");
    rtc_engine_->unregisterAudioSpectrumObserver(audio_spectrum_observer_.get());
    audio_spectrum_observer_->setRegistered(false);
  }
  if (metadata_observer_->isRegistered()) {
    TOVU_LOG_DEBUG("rtc_engine_->unregisterMediaMetadataObserver called.");
    rtc_engine_->unregisterMediaMetadataObserver(metadata_observer_.get(), 0);
    metadata_observer_->setRegistered(false);
  }
}

velmo::rtc::IRtcEngine* IRtcEngineWrapper::getInterface(int* queryResult, int* errorCode) { return rtc_engine_; }

void IRtcEngineWrapper::setMediaEngineAndRendering(const std::shared_ptr<IMediaEngineWrapper>& mediaEngineWrapper,
                                                   const std::shared_ptr<TovuRtcRenderingImpl>& rendering) {
  weak_media_engine_wrapper_ = mediaEngineWrapper;
  weak_rendering_ = rendering;
}

bool IRtcEngineWrapper::engineReady(json& result, velmo::rtc::IRtcEngine*& engine, int& code) {
  int queryResult = 0;
  int errorCode = 0;
  engine = getInterface(&queryResult, &errorCode);
  if (errorCode != 0) {
    code = errorCode;
    return false;
  }
  if (!engine || queryResult != 0) {
    jsonSet(result, "result", queryResult);
    code = 0;
    return false;
  }
  return true;
}

int IRtcEngineWrapper::initialize(const json& params, json& result) {
  velmo::rtc::IRtcEngine* engine = nullptr;
  int code = 0;
  if (!engineReady(result, engine, code)) return code;
  if (!jsonHasObject(params, "context")) return -2;

  velmo::rtc::RtcEngineContext context;
  {
    DecodeScope scope;
    from_json(params["context"], context);
    if (scope.failed()) return -2;
  }
  // Whatever the caller passed: the SDK's events must reach the caller's
  // handlers through this wrapper's bridge.
  context.eventHandler = event_handler_.get();
  applySdkLogConfig(context.logConfig);

  const int ret = engine->initialize(context);
  event_handler_attached_ = true;
  if (!own_rtc_engine_) engine->registerEventHandler(event_handler_.get());

  if (ret == 0) {
    if (std::shared_ptr<TovuRtcRenderingImpl> rendering = weak_rendering_.lock()) {
      rendering->Initialize();
      rendering->RegisterVideoFrameRendererObserver(this);
    }
  }
  jsonSet(result, "result", ret);
  return 0;
}

int IRtcEngineWrapper::release(const json& params, json& result) {
  // The engine stays usable: it is released or detached when the wrapper goes.
  jsonSet(result, "result", 0);
  return 0;
}

void IRtcEngineWrapper::RegisterApis() {
  using Method = int (IRtcEngineWrapper::*)(const json&, json&);
  struct Entry {
    const char* name;
    Method method;
  };
  // Bound through the member pointer, so that the overridable operations
  // still run a subclass's override.
  static const Entry kEntries[] = {
      {"RtcEngine_getNativeHandle", &IRtcEngineWrapper::getNativeHandle},
      {"RtcEngine_initialize_0320339", &IRtcEngineWrapper::initialize},
      {"RtcEngine_queryInterface_257d192", &IRtcEngineWrapper::queryInterface},
      {"RtcEngine_release", &IRtcEngineWrapper::release},
      {"RtcEngine_registerEventHandler_5fc0465", &IRtcEngineWrapper::registerEventHandler},
      {"RtcEngine_unregisterEventHandler_5fc0465", &IRtcEngineWrapper::unregisterEventHandler},
      {"RtcEngine_setAppType", &IRtcEngineWrapper::setAppType},
      {"RtcEngine_queryCodecCapability_ddf4f31", &IRtcEngineWrapper::queryCodecCapability},
      {"RtcEngine_setSubscribeAudioBlocklist_2d31fd5", &IRtcEngineWrapper::setSubscribeAudioBlocklist},
      {"RtcEngine_setSubscribeAudioAllowlist_2d31fd5", &IRtcEngineWrapper::setSubscribeAudioAllowlist},
      {"RtcEngine_setSubscribeVideoBlocklist_2d31fd5", &IRtcEngineWrapper::setSubscribeVideoBlocklist},
      {"RtcEngine_setSubscribeVideoAllowlist_2d31fd5", &IRtcEngineWrapper::setSubscribeVideoAllowlist},
      {"RtcEngine_setLogFile_3a2037f", &IRtcEngineWrapper::setLogFile},
      {"RtcEngine_setLogLevel_f125d83", &IRtcEngineWrapper::setLogLevel},
      {"RtcEngine_setLogFileSize_2626ac7", &IRtcEngineWrapper::setLogFileSize},
      {"RtcEngine_setRecordingAudioFrameParameters_bd46d1d", &IRtcEngineWrapper::setRecordingAudioFrameParameters},
      {"RtcEngine_setPlaybackAudioFrameParameters_bd46d1d", &IRtcEngineWrapper::setPlaybackAudioFrameParameters},
      {"RtcEngine_setMixedAudioFrameParameters_ee7e270", &IRtcEngineWrapper::setMixedAudioFrameParameters},
      {"RtcEngine_setEarMonitoringAudioFrameParameters_bd46d1d",
       &IRtcEngineWrapper::setEarMonitoringAudioFrameParameters},
      {"RtcEngine_getScreenCaptureSources_f3e02cb", &IRtcEngineWrapper::getScreenCaptureSources},
      {"RtcEngine_releaseScreenCaptureSources", &IRtcEngineWrapper::releaseScreenCaptureSources},
      {"RtcEngine_unregisterAudioEncodedFrameObserver", &IRtcEngineWrapper::unregisterAudioEncodedFrameObserver},
      {"RtcEngine_setHighPriorityUserList_ab88726", &IRtcEngineWrapper::setHighPriorityUserList},
      {"RtcEngine_getExtensionProperty_18768d4", &IRtcEngineWrapper::getExtensionProperty_18768d4},
      {"RtcEngine_getExtensionProperty_38c9723", &IRtcEngineWrapper::getExtensionProperty_38c9723},
      {"RtcEngine_joinChannelWithUserAccountEx_268b977", &IRtcEngineWrapper::joinChannelWithUserAccountEx},
      {"RtcEngine_startDirectCdnStreaming_ed8d77b", &IRtcEngineWrapper::startDirectCdnStreaming},
      {"RtcEngine_getNtpWallTimeInMs", &IRtcEngineWrapper::getNtpWallTimeInMs},
      {"RtcEngine_sendAudioMetadata_878f309", &IRtcEngineWrapper::sendAudioMetadata},
      {"RtcEngine_setParameters_3a2037f", &IRtcEngineWrapper::setParameters},
      {"RtcEngine_sendMetaData", &IRtcEngineWrapper::sendMetaData},
      {"RtcEngine_setMaxMetadataSize", &IRtcEngineWrapper::setMaxMetadataSize},
      {"RtcEngine_joinChannel_f097389", &IRtcEngineWrapper::joinChannel_f097389},
      {"RtcEngine_joinChannel_cdbb747", &IRtcEngineWrapper::joinChannel_cdbb747},
      {"RtcEngine_sendStreamMessage_8715a45", &IRtcEngineWrapper::sendStreamMessage},
      {"RtcEngine_preloadChannel_a0779eb", &IRtcEngineWrapper::preloadChannel},
      {"RtcEngine_preloadChannelWithUserAccount_0e4f59e", &IRtcEngineWrapper::preloadChannelWithUserAccount},
      {"RtcEngine_registerAudioSpectrumObserver_0406ea7", &IRtcEngineWrapper::registerAudioSpectrumObserver},
      {"RtcEngine_unregisterAudioSpectrumObserver_0406ea7", &IRtcEngineWrapper::unregisterAudioSpectrumObserver},
      {"RtcEngine_registerMediaMetadataObserver_8701fec", &IRtcEngineWrapper::registerMediaMetadataObserver},
      {"RtcEngine_unregisterMediaMetadataObserver_8701fec", &IRtcEngineWrapper::unregisterMediaMetadataObserver},
      {"RtcEngine_registerAudioEncodedFrameObserver_ed4a177", &IRtcEngineWrapper::registerAudioEncodedFrameObserver},
      {"RtcEngine_createMediaRecorder_f779617", &IRtcEngineWrapper::createMediaRecorder},
      {"RtcEngine_destroyMediaRecorder_95cdef5", &IRtcEngineWrapper::destroyMediaRecorder},
      {"RtcEngine_createMediaPlayer", &IRtcEngineWrapper::createMediaPlayer},
      {"RtcEngine_destroyMediaPlayer_328a49b", &IRtcEngineWrapper::destroyMediaPlayer},
      {"RtcEngine_registerPacketObserver_f8b44dd", &IRtcEngineWrapper::registerPacketObserver},
      {"RtcEngine_queryCameraFocalLengthCapability_2dee6af",
       &IRtcEngineWrapper::queryCameraFocalLengthCapability},
      {"RtcEngine_setExternalMediaProjection_f337cbf", &IRtcEngineWrapper::setExternalMediaProjection},
      {"RtcEngine_joinChannelWithUserAccount_0e4f59e", &IRtcEngineWrapper::joinChannelWithUserAccount_0e4f59e},
      {"RtcEngine_joinChannelWithUserAccount_4685af9", &IRtcEngineWrapper::joinChannelWithUserAccount_4685af9},
      {"RtcEngine_leaveChannel", &IRtcEngineWrapper::leaveChannel},
      {"RtcEngine_leaveChannel_2c0e3aa", &IRtcEngineWrapper::leaveChannel_2c0e3aa},
      {"RtcEngine_startPreview", &IRtcEngineWrapper::startPreview},
      {"RtcEngine_startPreview_4fd718e", &IRtcEngineWrapper::startPreview_4fd718e},
      {"RtcEngine_stopPreview", &IRtcEngineWrapper::stopPreview},
      {"RtcEngine_stopPreview_4fd718e", &IRtcEngineWrapper::stopPreview_4fd718e},
  };
  for (const Entry& entry : kEntries) {
    const Method method = entry.method;
    RegisterApi(entry.name, [this, method](const json& params, json& result) { return (this->*method)(params, result); });
  }
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
