// The fake engine's small counted sub-objects: recorder, H.265 transcoder,
// local spatial audio engine and parameter store.
#pragma once

#include <atomic>
#include <vector>

#include "fake_handler_slot.h"
#include "fake_ref_counted.h"
#include "gen/fake_default_interfaces.h"

namespace velmo {
namespace rtc {

// A client's one recorder (see fake_client_objects.h): createMediaRecorder
// hands out references to it. Setting another observer or null waits for
// deliveries in progress through the one taken out (see
// fake_handler_slot.h).
class FakeIMediaRecorder : public FakeRefCounted<DefaultIMediaRecorder> {
 public:
  int setMediaRecorderObserver(IMediaRecorderObserver* callback) override {
    observer_.store(callback);
    return 0;
  }
  virtual IMediaRecorderObserver* getIMediaRecorderObserver() const { return observer_.load(); }
  // The same, held for a delivery by the trigger centre.
  FakeHandlerUse<IMediaRecorderObserver> useIMediaRecorderObserver() const { return observer_.use(); }
  // Takes the observer out without waiting, adding it to `taken`.
  void takeObservers(std::vector<const void*>& taken) { observer_.takeAll(taken); }

 private:
  FakeHandlerSlot<IMediaRecorderObserver> observer_;
};

// A client's one H.265 transcoder (see fake_client_objects.h). Unregistering
// waits as setting the recorder's observer does.
class FakeIH265Transcoder : public FakeRefCounted<DefaultIH265Transcoder> {
 public:
  int registerTranscoderObserver(IH265TranscoderObserver* observer) override {
    observer_.store(observer);
    return 0;
  }
  int unregisterTranscoderObserver(IH265TranscoderObserver* observer) override {
    observer_.remove(observer);
    return 0;
  }
  virtual IH265TranscoderObserver* getIH265TranscoderObserver() const { return observer_.load(); }
  // The same, held for a delivery by the trigger centre.
  FakeHandlerUse<IH265TranscoderObserver> useIH265TranscoderObserver() const { return observer_.use(); }
  // Takes the observer out without waiting, adding it to `taken`.
  void takeObservers(std::vector<const void*>& taken) { observer_.takeAll(taken); }

 private:
  FakeHandlerSlot<IH265TranscoderObserver> observer_;
};

// Answers 0 from everything; its `release` (how a wrapper gives it back after
// queryInterface) does nothing.
class FakeILocalSpatialAudioEngine : public FakeRefCounted<DefaultILocalSpatialAudioEngine> {};

// Its four string-returning operations fill the slot they are given.
class FakeIParameterStore : public FakeRefCounted<DefaultIParameterStore> {
 public:
  int op13(const char* key, IStringHolder*& value) override;
  int op14(const char* key, IStringHolder*& value) override;
  int op15(const char* key, const char* args, IStringHolder*& value) override;
  int op17(const char* key, IStringHolder*& value) override;
};

}  // namespace rtc
}  // namespace velmo
