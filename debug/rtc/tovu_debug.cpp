#include "tovu_debug.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "debug_call_record.h"
#include "event_triggers/trigger_dispense_center.h"
#include "fake_handler_slot.h"
#include "fake_rtc_engine_factory.h"
#include "impl/api_engine_teardowns.h"
#include "tovu_macro.h"
#include "tovu_never_destroyed.h"

namespace velmo {
namespace tovu {

namespace {

constexpr size_t kMaxMockedResult = TOVU_RESULT_BUFFER_SIZE - 1;

std::atomic<bool> g_should_read_buffer_from_json{true};

// Every DebugApiEngine alive: the trigger export is handed an untyped engine
// and must not call GetRtcEngine on anything else.
struct DebugEngineRegistry {
  std::mutex mutex;
  std::set<const TovuApiEngine*> engines;
};

// Never destroyed: triggers may still look engines up while the process exits.
DebugEngineRegistry& registry() {
  static NeverDestroyed<DebugEngineRegistry> r;
  return r.get();
}

// Triggers through `engine` answer "not available" from now on.
void leaveRegistry(const TovuApiEngine* engine) {
  DebugEngineRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.engines.erase(engine);
}

int triggerEvent(velmo::rtc::IRtcEngine* rtcEngine, EventParam* param) {
  if (!param) return TOVU_ERR_INVALID_PARAMS;
  // The trigger centre reads the fake engine's members directly: held for
  // the trigger, so that a handler letting the engine's last owner go does
  // not delete it under the delivery.
  if (!rtcEngine) return TriggerDispenseCenterTriggerEvent(nullptr, param);
  const velmo::rtc::FakeIRtcEngine::TriggerHold hold = velmo::rtc::FakeIRtcEngine::holdIfLive(rtcEngine);
  if (!hold) return TOVU_ERR_NOT_AVAILABLE;
  return TriggerDispenseCenterTriggerEvent(hold.get(), param);
}

}  // namespace

DebugApiEngine::DebugApiEngine(TovuApiEngine* apiEngine, velmo::rtc::IRtcEngine* rtcEngine,
                               uint64_t fakeEngineGeneration, uint64_t fakeClient)
    : api_engine_(apiEngine),
      rtc_engine_(rtcEngine),
      fake_engine_generation_(fakeEngineGeneration),
      fake_client_(fakeClient != 0 ? fakeClient : velmo::rtc::newFakeClient()) {
  // What handlers leave to the SDK runs later on a thread of the engine's
  // own: as this engine's client, as its calls do.
  if (auto* impl = dynamic_cast<TovuRtcApiEngineImpl*>(api_engine_.get())) {
    const uint64_t client = fake_client_;
    impl->setDeferredSdkCallScope([client](const std::function<void()>& task) {
      velmo::rtc::FakeClientScope scope(client);
      task();
    });
  }
  DebugEngineRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.engines.insert(this);
}

DebugApiEngine::~DebugApiEngine() {
  leaveRegistry(this);
  // As this engine's client: the inner engine goes first (it ends the
  // deferred SDK calls that handlers left, and its wrappers take back what
  // they attached and stop using the client's own SDK objects, to whose
  // media engine and music content centre they hold raw pointers), and only
  // then does the fake engine forget the client, dropping those objects and
  // whatever the client left registered. The fake engine may have been
  // destroyed already (DestroyFakeRtcEngine).
  {
    velmo::rtc::FakeClientScope client(fake_client_);
    api_engine_.reset();
    if (velmo::rtc::FakeIRtcEngine::isLive(rtc_engine_)) {
      static_cast<velmo::rtc::FakeIRtcEngine*>(rtc_engine_)->forgetClient(fake_client_);
    }
  }
  // Only the hold ends: the fake engine outlives its debug engines.
  if (fake_engine_generation_ != 0) velmo::rtc::dropFakeRtcEngineHold(fake_engine_generation_);
}

std::shared_ptr<DeliveryEnd> DebugApiEngine::prepareDestroy(const std::shared_ptr<DeliveryEnd>& madeIn) {
  velmo::rtc::FakeClientScope client(fake_client_);
  return api_engine_ ? api_engine_->prepareDestroy(madeIn) : nullptr;
}

void DebugApiEngine::closeEventHandlers() {
  leaveRegistry(this);
  if (api_engine_) api_engine_->closeEventHandlers();
}

bool DebugApiEngine::rtcEngineOf(const TovuApiEngine* engine, velmo::rtc::IRtcEngine*& rtcEngine,
                                 uint64_t& fakeClient) {
  DebugEngineRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!engine || !r.engines.count(engine)) return false;
  rtcEngine = static_cast<const DebugApiEngine*>(engine)->rtc_engine_;
  fakeClient = static_cast<const DebugApiEngine*>(engine)->fake_client_;
  return true;
}

int DebugApiEngine::CallTovuApi(ApiParam* param) {
  if (!api_engine_) return TOVU_ERR_NOT_AVAILABLE;
  if (!param) return api_engine_->CallTovuApi(param);
  const bool callerBuffer = param->result != nullptr;
  int rc;
  {
    velmo::rtc::FakeClientScope client(fake_client_);
    rc = api_engine_->CallTovuApi(param);
  }
  if (rc < 0 || !param->api_name) return rc;
  recordCall(makeCallKey(*param));

  MockEntry mock;
  if (!findMock(param->api_name, mock)) return rc;
  // `result` now points at the caller's buffer or at the inner engine's own,
  // both at least TOVU_RESULT_BUFFER_SIZE bytes.
  if ((mock.flags & MockEntry::kResult) && param->result) {
    const size_t n = std::min(mock.result.size(), kMaxMockedResult);
    std::memcpy(param->result, mock.result.data(), n);
    param->result[n] = '\0';
    if (!callerBuffer && param->result_length) *param->result_length = static_cast<uint32_t>(n);
  }
  if (mock.flags & MockEntry::kCode) return mock.code;
  return rc;
}

bool shouldReadBufferFromJson() { return g_should_read_buffer_from_json.load(); }

}  // namespace tovu
}  // namespace velmo

using velmo::tovu::DebugApiEngine;
using velmo::tovu::TovuApiEngine;

TOVU_EXTERN_C TOVU_API void* CreateFakeRtcEngine() {
  TOVU_LOG_INFO("CreateFakeRtcEngine");
  return createVelmoRtcEngine();
}

TOVU_EXTERN_C TOVU_API void DestroyFakeRtcEngine() {
  // Out of the factory at once: an engine made from now on gets a new one.
  // The API engines destroyed from inside handlers may still use this one,
  // so it is deleted once they have ended: here, after waiting, outside
  // handlers; by the last of them inside a handler or such a destroy (a
  // host's SDK engine calling back from it), where nothing waits.
  velmo::rtc::FakeIRtcEngine* engine = velmo::rtc::takeFakeRtcEngine();
  velmo::tovu::afterApiEngineTeardowns([engine] { velmo::rtc::FakeIRtcEngine::retire(engine); });
  TOVU_LOG_INFO("DestroyFakeRtcEngine");
}

TOVU_EXTERN_C TOVU_API void* CreateDebugApiEngine() {
  velmo::tovu::runWaitingApiEngineTeardowns();
  const velmo::rtc::FakeRtcEngineUse use = velmo::rtc::holdFakeRtcEngine();
  velmo::rtc::IRtcEngine* rtcEngine = use.engine;
  const uint64_t client = velmo::rtc::newFakeClient();
  velmo::rtc::FakeClientScope scope(client);
  void* inner = CreateTovuApiEngine(rtcEngine);
  if (!inner) inner = CreateTovuApiEngine(nullptr);
  TovuApiEngine* engine =
      new (std::nothrow) DebugApiEngine(static_cast<TovuApiEngine*>(inner), rtcEngine, use.generation, client);
  if (!engine) {
    DestroyTovuApiEngine(inner);
    velmo::rtc::dropFakeRtcEngineHold(use.generation);
  }
  TOVU_LOG_INFO("CreateDebugApiEngine");
  return engine;
}

TOVU_EXTERN_C TOVU_API void DestroyDebugApiEngine(void* engine) {
  velmo::tovu::destroyApiEngine(static_cast<TovuApiEngine*>(engine));
  TOVU_LOG_INFO("DestroyDebugApiEngine");
}

TOVU_EXTERN_C TOVU_API void MockApiResult(const char* apiName, const char* result, int length) {
  if (!apiName) return;
  std::string text;
  if (result && length > 0) text.assign(result, static_cast<size_t>(length));
  velmo::tovu::mockResult(apiName, std::move(text));
}

TOVU_EXTERN_C TOVU_API void MockApiReturnCode(const char* apiName, int code) {
  if (!apiName) return;
  velmo::tovu::mockReturnCode(apiName, code);
}

TOVU_EXTERN_C TOVU_API bool ExpectCalled(ApiParam* param) {
  if (!param || !param->api_name) return false;
  return velmo::tovu::wasCalled(velmo::tovu::makeCallKey(*param));
}

TOVU_EXTERN_C TOVU_API bool GetShouldReadBufferFromJson() { return velmo::tovu::shouldReadBufferFromJson(); }

TOVU_EXTERN_C TOVU_API void SetShouldReadBufferFromJson(bool value) {
  velmo::tovu::g_should_read_buffer_from_json.store(value);
  TOVU_LOG_INFO("SetShouldReadBufferFromJson: {}", value);
}

TOVU_EXTERN_C TOVU_API int TriggerEventWithFakeRtcEngine(void* rtcEngine, EventParam* param) {
  return velmo::tovu::triggerEvent(static_cast<velmo::rtc::IRtcEngine*>(rtcEngine), param);
}

TOVU_EXTERN_C TOVU_API int TriggerEventWithFakeApiEngine(void* apiEngine, EventParam* param) {
  if (!param) return TOVU_ERR_INVALID_PARAMS;
  velmo::rtc::IRtcEngine* rtcEngine = nullptr;
  uint64_t client = 0;
  if (!DebugApiEngine::rtcEngineOf(static_cast<TovuApiEngine*>(apiEngine), rtcEngine, client)) {
    return TOVU_ERR_NOT_AVAILABLE;
  }
  // Only what this engine registered is reached: another engine's bridges
  // may be going away on another thread.
  velmo::rtc::FakeClientScope scope(client);
  return velmo::tovu::triggerEvent(rtcEngine, param);
}
