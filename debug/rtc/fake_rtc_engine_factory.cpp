#include "fake_rtc_engine_factory.h"

#include <mutex>

#include "impl/sdk_engine_release.h"

namespace velmo {
namespace rtc {

namespace {

// Guards the four values below; creation and destruction of the engine run
// entirely under it. Constant-initialised and trivially destructible, so
// users may still let go during unload.
std::mutex g_factory_mutex;

std::mutex& factoryMutex() { return g_factory_mutex; }

FakeIRtcEngine* g_fake_rtc_engine = nullptr;
int g_fake_rtc_engine_owners = 0;  // uses of the current engine that the SDK's release ends
int g_fake_rtc_engine_holds = 0;   // debug engines on the current engine
uint64_t g_fake_rtc_engine_generation = 0;

// With factoryMutex() held.
FakeRtcEngineUse currentOrNewLocked() {
  if (!g_fake_rtc_engine) {
    g_fake_rtc_engine = new FakeIRtcEngine();
    g_fake_rtc_engine_owners = 0;
    g_fake_rtc_engine_holds = 0;
    ++g_fake_rtc_engine_generation;
  }
  return FakeRtcEngineUse{g_fake_rtc_engine, g_fake_rtc_engine_generation};
}

// With factoryMutex() held: the current engine leaves the factory, whatever
// its users; the next user gets a new one.
FakeIRtcEngine* takeLocked() {
  FakeIRtcEngine* engine = g_fake_rtc_engine;
  g_fake_rtc_engine = nullptr;
  g_fake_rtc_engine_owners = 0;
  g_fake_rtc_engine_holds = 0;
  return engine;
}

// With factoryMutex() held.
void destroyLocked() {
  // Deleted now, or by the last trigger still delivering on it.
  FakeIRtcEngine::retire(takeLocked());
}

// With factoryMutex() held. Ends one owner's use of the current engine when
// one is left; then destroys the engine when no owner and no debug engine
// keeps it.
void ownerLetsGoLocked() {
  if (g_fake_rtc_engine_owners > 0) --g_fake_rtc_engine_owners;
  if (g_fake_rtc_engine_owners == 0 && g_fake_rtc_engine_holds == 0) destroyLocked();
}

}  // namespace

FakeRtcEngineUse acquireFakeRtcEngine() {
  std::lock_guard<std::mutex> lock(factoryMutex());
  const FakeRtcEngineUse use = currentOrNewLocked();
  ++g_fake_rtc_engine_owners;
  return use;
}

void releaseFakeRtcEngine(uint64_t generation) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  if (!g_fake_rtc_engine || generation != g_fake_rtc_engine_generation) return;
  ownerLetsGoLocked();
}

FakeRtcEngineUse holdFakeRtcEngine() {
  std::lock_guard<std::mutex> lock(factoryMutex());
  const FakeRtcEngineUse use = currentOrNewLocked();
  ++g_fake_rtc_engine_holds;
  return use;
}

void dropFakeRtcEngineHold(uint64_t generation) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  if (!g_fake_rtc_engine || generation != g_fake_rtc_engine_generation) return;
  if (g_fake_rtc_engine_holds > 0) --g_fake_rtc_engine_holds;
}

FakeIRtcEngine* takeFakeRtcEngine() {
  std::lock_guard<std::mutex> lock(factoryMutex());
  return takeLocked();
}

bool destroyFakeRtcEngine() {
  FakeIRtcEngine* engine = takeFakeRtcEngine();
  FakeIRtcEngine::retire(engine);
  return engine != nullptr;
}

// The SDK's release names no engine: it lets go of the current one. An API
// engine's wrapper says which engine it means (sdkEngineBeingReleased): one
// whose engine has left the factory since (DestroyFakeRtcEngine) ends no use
// of the successor. A bare release (a host that called CreateFakeRtcEngine)
// lets go of the current engine; a debug engine's hold is never what it
// ends. While others still use the engine, what a user registered stays
// until it unregisters it, so a user takes back its handlers before it lets
// go.
void IRtcEngine::release(bool) {
  const void* meant = ::velmo::tovu::sdkEngineBeingReleased();
  std::lock_guard<std::mutex> lock(factoryMutex());
  if (!g_fake_rtc_engine) return;
  if (meant && meant != static_cast<const IRtcEngine*>(g_fake_rtc_engine)) return;
  ownerLetsGoLocked();
}

}  // namespace rtc
}  // namespace velmo

velmo::rtc::IRtcEngine* createVelmoRtcEngine() { return velmo::rtc::acquireFakeRtcEngine().engine; }
