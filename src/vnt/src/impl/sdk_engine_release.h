// Which SDK engine the calling thread lets go of.
//
// The SDK's release of its engine (IRtcEngine::release) names no engine: the
// SDK has one per process. A test build's fake SDK may have been given a new
// engine since an owner took its use (a test destroys the old one whatever
// its users, and the owner's destroy may still be under way on another
// thread), so the engine wrapper says, around its release, which engine it
// means; the fake then leaves the new engine alone.
#pragma once

namespace velmo {
namespace tovu {

class SdkEngineRelease {
 public:
  explicit SdkEngineRelease(const void* engine);
  ~SdkEngineRelease();
  SdkEngineRelease(const SdkEngineRelease&) = delete;
  SdkEngineRelease& operator=(const SdkEngineRelease&) = delete;

 private:
  const void* previous_;
};

// The engine the calling thread is letting go of; null outside such a release.
const void* sdkEngineBeingReleased();

}  // namespace tovu
}  // namespace velmo
