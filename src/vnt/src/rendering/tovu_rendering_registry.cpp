#include "rendering/tovu_rendering_registry.h"

#include <mutex>
#include <unordered_map>

namespace velmo {
namespace tovu {

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<const void*, std::weak_ptr<TovuRtcRenderingImpl>> renderings;
};

Registry& registry() {
  static Registry instance;
  return instance;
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
