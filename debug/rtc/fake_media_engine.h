// The fake media engine: keeps the four observers registered with it.
#pragma once

#include <vector>

#include "fake_handler_slot.h"
#include "gen/fake_default_interfaces.h"

namespace velmo {
namespace rtc {

// One per client of a fake engine, owned by the client's objects (see
// fake_client_objects.h); its `release` does nothing. Observers are stored as
// given (null clears) and never owned, per client (see fake_handler_slot.h),
// because the trigger centre reads them from whatever thread fires an event;
// taking one out waits for deliveries through it in progress on other
// threads.
class FakeIMediaEngine : public media::DefaultIMediaEngine {
 public:
  int registerAudioFrameObserver(IAudioFrameObserver* observer) override;
  int registerVideoFrameObserver(IVideoFrameObserver* observer) override;
  int registerVideoEncodedFrameObserver(IVideoEncodedFrameObserver* observer) override;
  int registerFaceInfoObserver(IFaceInfoObserver* observer) override;
  uint32_t createCustomAudioTrack(int trackType, const CustomAudioTrackConfig& config) override;

  virtual IAudioFrameObserver* getIAudioFrameObserver() const { return audioFrameObserver_.load(); }
  virtual IVideoEncodedFrameObserver* getIVideoEncodedFrameObserver() const {
    return videoEncodedFrameObserver_.load();
  }
  virtual IVideoFrameObserver* getIVideoFrameObserver() const { return videoFrameObserver_.load(); }
  virtual IFaceInfoObserver* getIFaceInfoObserver() const { return faceInfoObserver_.load(); }

  // The same, held for a delivery by the trigger centre.
  FakeHandlerUse<IAudioFrameObserver> useIAudioFrameObserver() const { return audioFrameObserver_.use(); }
  FakeHandlerUse<IVideoEncodedFrameObserver> useIVideoEncodedFrameObserver() const {
    return videoEncodedFrameObserver_.use();
  }
  FakeHandlerUse<IVideoFrameObserver> useIVideoFrameObserver() const { return videoFrameObserver_.use(); }
  FakeHandlerUse<IFaceInfoObserver> useIFaceInfoObserver() const { return faceInfoObserver_.use(); }

  // Takes every observer out without waiting, adding each to `taken`.
  void takeObservers(std::vector<const void*>& taken);

 private:
  FakeHandlerSlot<IAudioFrameObserver> audioFrameObserver_;
  FakeHandlerSlot<IVideoFrameObserver> videoFrameObserver_;
  FakeHandlerSlot<IVideoEncodedFrameObserver> videoEncodedFrameObserver_;
  FakeHandlerSlot<IFaceInfoObserver> faceInfoObserver_;
};

}  // namespace rtc
}  // namespace velmo
