// The SDK engine under an API engine, and a hold that keeps it alive for a
// whole test: plain API engines share one SDK engine, and the last of them
// to go takes it along (from under a trigger that is still delivering, when
// it goes from inside a handler).
#pragma once

#include <cstdint>
#include <string>

#include "tovu_call.h"
#include "tovu_json.h"
#include "velmo_tovu.h"

namespace tovu_test {

inline void* sdkEngineOf(void* apiEngine) {
  if (!apiEngine) return nullptr;
  const CallReply reply = callTovuApi(apiEngine, "RtcEngine_getNativeHandle", "{}");
  if (reply.code != TOVU_OK) return nullptr;
  velmo::tovu::json answer;
  if (!velmo::tovu::jsonParse(reply.text.data(), reply.text.size(), answer) || !answer.is_object()) return nullptr;
  const auto it = answer.find("result");
  if (it == answer.end() || !it->is_number_unsigned()) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(it->get<uint64_t>()));
}

class SdkEngineHold {
 public:
  SdkEngineHold() : engine_(CreateTovuApiEngine(nullptr)), sdk_(sdkEngineOf(engine_)) {}
  ~SdkEngineHold() { DestroyTovuApiEngine(engine_); }
  SdkEngineHold(const SdkEngineHold&) = delete;
  SdkEngineHold& operator=(const SdkEngineHold&) = delete;
  void* sdk() const { return sdk_; }

 private:
  void* engine_;
  void* sdk_;
};

}  // namespace tovu_test
