#include "rendering/tovu_rendering_registry.h"

#include <map>
#include <mutex>

#include "tovu_never_destroyed.h"

namespace velmo {
namespace tovu {

namespace {

// A std::map holds no heap block once empty again, so an unload after the
// engines have gone leaves nothing behind.
struct Registry {
  std::mutex mutex;
  std::map<const void*, std::weak_ptr<TovuRtcRenderingImpl>> renderings;
};

// Never destroyed: frames and polls may still look renderings up while the process exits.
Registry& registry() {
  static NeverDestroyed<Registry> instance;
  return instance.get();
}

}  // namespace

void registerEngineRendering(const void* engine, const std::shared_ptr<TovuRtcRenderingImpl>& rendering) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.renderings[engine] = rendering;
}

void unregisterEngineRendering(const void* engine) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.renderings.erase(engine);
}

std::weak_ptr<TovuRtcRenderingImpl> findEngineRendering(const void* engine) {
  if (!engine) return {};
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto found = r.renderings.find(engine);
  return found == r.renderings.end() ? std::weak_ptr<TovuRtcRenderingImpl>() : found->second;
}

}  // namespace tovu
}  // namespace velmo
