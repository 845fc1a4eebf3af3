#include "fake_rtc_engine_factory.h"

#include <mutex>

namespace velmo {
namespace rtc {

namespace {

// Guards the three values below; creation and destruction of the engine run
// entirely under it. Constant-initialised and trivially destructible, so
// users may still let go during unload.
std::mutex g_factory_mutex;

std::mutex& factoryMutex() { return g_factory_mutex; }

FakeIRtcEngine* g_fake_rtc_engine = nullptr;
int g_fake_rtc_engine_users = 0;
uint64_t g_fake_rtc_engine_generation = 0;

}  // namespace

FakeRtcEngineUse acquireFakeRtcEngine() {
  std::lock_guard<std::mutex> lock(factoryMutex());
  if (!g_fake_rtc_engine) {
    g_fake_rtc_engine = new FakeIRtcEngine();
    g_fake_rtc_engine_users = 0;
    ++g_fake_rtc_engine_generation;
  }
  ++g_fake_rtc_engine_users;
  return FakeRtcEngineUse{g_fake_rtc_engine, g_fake_rtc_engine_generation};
}

namespace {

// With factoryMutex() held.
void letGoLocked(uint64_t generation) {
  if (!g_fake_rtc_engine || generation != g_fake_rtc_engine_generation) return;
  if (--g_fake_rtc_engine_users > 0) return;
  delete g_fake_rtc_engine;
  g_fake_rtc_engine = nullptr;
  g_fake_rtc_engine_users = 0;
}

}  // namespace

void releaseFakeRtcEngine(uint64_t generation) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  letGoLocked(generation);
}

bool destroyFakeRtcEngine() {
  std::lock_guard<std::mutex> lock(factoryMutex());
  if (!g_fake_rtc_engine) return false;
  delete g_fake_rtc_engine;
  g_fake_rtc_engine = nullptr;
  g_fake_rtc_engine_users = 0;
  return true;
}

// The SDK's release takes no engine: it lets go of the current one. While
// others still use the engine, what a user registered stays until it
// unregisters it, so a user takes back its handlers before it lets go.
void IRtcEngine::release(bool) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  letGoLocked(g_fake_rtc_engine_generation);
}

}  // namespace rtc
}  // namespace velmo

velmo::rtc::IRtcEngine* createVelmoRtcEngine() { return velmo::rtc::acquireFakeRtcEngine().engine; }
