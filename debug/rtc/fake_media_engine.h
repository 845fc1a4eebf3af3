// The fake media engine: keeps the four observers registered with it.
#pragma once

#include "fake_handler_slot.h"

#include "gen/fake_default_interfaces.h"

namespace velmo {
namespace rtc {

// One per fake engine, owned by it. Observers are stored as given (null
// clears) and never owned, per client (see fake_handler_slot.h), because the
// trigger centre reads them from whatever thread fires an event.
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

 private:
  FakeHandlerSlot<IAudioFrameObserver> audioFrameObserver_;
  FakeHandlerSlot<IVideoFrameObserver> videoFrameObserver_;
  FakeHandlerSlot<IVideoEncodedFrameObserver> videoEncodedFrameObserver_;
  FakeHandlerSlot<IFaceInfoObserver> faceInfoObserver_;
};

}  // namespace rtc
}  // namespace velmo
