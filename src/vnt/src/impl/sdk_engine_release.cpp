/*
 * Records, per thread, which engine that thread is releasing; each guard sets it and puts back the
 * earlier value when it goes, so guards may nest.
 */
#include "impl/sdk_engine_release.h"

namespace velmo {
namespace tovu {

namespace {

// Thread-local, so a release under way on one thread never shows on another.
thread_local const void* t_released = nullptr;

}  // namespace

SdkEngineRelease::SdkEngineRelease(const void* engine) : previous_(t_released) { t_released = engine; }

SdkEngineRelease::~SdkEngineRelease() { t_released = previous_; }

const void* sdkEngineBeingReleased() { return t_released; }

}  // namespace tovu
}  // namespace velmo
