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

// Two kinds of user keep the engine:
// - an owner (what createVelmoRtcEngine counts) lets go with the SDK's
//   release; the last owner to let go destroys the engine unless a debug
//   engine still works on it;
// - a debug engine keeps the owners' release from destroying the engine
//   under it, but its own going never destroys it: the engine, with its
//   player numbering and what others registered on it, outlives every debug
//   engine, until DestroyFakeRtcEngine or the SDK's release. What the engine
//   kept for a debug engine goes with it (FakeIRtcEngine::forgetClient).

// What createVelmoRtcEngine does, telling which engine the use is of.
FakeRtcEngineUse acquireFakeRtcEngine();
// Lets go of one owner's use of the engine of `generation`; nothing when
// that engine is gone.
void releaseFakeRtcEngine(uint64_t generation);
// A debug engine's hold, creating the engine when there is none.
FakeRtcEngineUse holdFakeRtcEngine();
// Ends a hold of the engine of `generation`; never destroys the engine.
void dropFakeRtcEngineHold(uint64_t generation);
// Takes the engine out of the factory whatever its users, without destroying
// it: the caller retires it (FakeIRtcEngine::retire) once nothing uses it any
// more. Null when there was none. The next user gets a new engine.
FakeIRtcEngine* takeFakeRtcEngine();
// Takes the engine and retires it at once; answers whether there was one.
bool destroyFakeRtcEngine();

}  // namespace rtc
}  // namespace velmo
