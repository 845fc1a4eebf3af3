// The SDK factory of this build: one process-wide fake engine, shared by
// every user that asks for it.
#pragma once

#include <cstdint>

#include "fake_rtc_engine.h"
#include "sdk/velmo_sdk_factory.h"

namespace velmo {
namespace rtc {

// One user's hold on the process-wide engine. `generation` tells engines
// apart over time: a user of an engine that DestroyFakeRtcEngine has already
// destroyed must not let go of its successor.
struct FakeRtcEngineUse {
  FakeIRtcEngine* engine = nullptr;
  uint64_t generation = 0;
};

// What createVelmoRtcEngine does, telling which engine the use is of.
FakeRtcEngineUse acquireFakeRtcEngine();
// Lets go of one use of the engine of `generation`; nothing when that engine
// is gone.
void releaseFakeRtcEngine(uint64_t generation);
// Destroys the engine whatever its users; answers whether there was one.
bool destroyFakeRtcEngine();

}  // namespace rtc
}  // namespace velmo
