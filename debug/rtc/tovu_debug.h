// The debug API engine: an API engine on the fake SDK that remembers the
// calls that succeeded and answers registered mocks instead.
#pragma once

#include <cstdint>
#include <memory>

#include "tovu_rtc_api_engine.h"
#include "velmo_tovu_debug.h"

namespace velmo {
namespace rtc {
class IRtcEngine;
}  // namespace rtc

namespace tovu {

class DebugApiEngine : public TovuApiEngine {
 public:
  // Takes `apiEngine` (the engine doing the work, built on `rtcEngine`).
  // A non-zero `fakeEngineGeneration` is a hold on the process-wide fake
  // engine (holdFakeRtcEngine) that this object drops when it is destroyed;
  // the fake engine itself stays. `fakeClient` names this engine to the fake
  // engine (see fake_handler_slot.h): every call, the destruction and every
  // trigger run as that client, so the engine's triggers reach the bridges
  // it registered itself. 0 picks a fresh one.
  DebugApiEngine(TovuApiEngine* apiEngine, velmo::rtc::IRtcEngine* rtcEngine, uint64_t fakeEngineGeneration,
                 uint64_t fakeClient = 0);
  ~DebugApiEngine() override;
  DebugApiEngine(const DebugApiEngine&) = delete;
  DebugApiEngine& operator=(const DebugApiEngine&) = delete;

  int CallTovuApi(ApiParam* param) override;
  // Also takes the engine out of the registry: triggers through it answer
  // "not available" from now on.
  void closeEventHandlers() override;
  // As this engine's client, as the destruction.
  std::shared_ptr<DeliveryEnd> prepareDestroy(const std::shared_ptr<DeliveryEnd>& madeIn) override;
  virtual velmo::rtc::IRtcEngine* GetRtcEngine() { return rtc_engine_; }
  // The engine doing the work, for a caller whose call must not be
  // remembered (a benchmark that names a new player in every round); call it
  // as this engine's client (rtcEngineOf, velmo::rtc::FakeClientScope).
  TovuApiEngine* innerEngine() const { return api_engine_.get(); }

  // The SDK engine of `engine` when it is a live DebugApiEngine; false
  // otherwise. The look-up and the read run under one lock, so a debug
  // engine being destroyed on another thread is either found whole or not.
  static bool rtcEngineOf(const TovuApiEngine* engine, velmo::rtc::IRtcEngine*& rtcEngine, uint64_t& fakeClient);

 private:
  std::unique_ptr<TovuApiEngine> api_engine_;
  velmo::rtc::IRtcEngine* rtc_engine_;
  uint64_t fake_engine_generation_;
  uint64_t fake_client_;
};

// The flag behind Get/SetShouldReadBufferFromJson, for the triggers.
bool shouldReadBufferFromJson();

}  // namespace tovu
}  // namespace velmo
