// The API engines alive in the process, with their renderings. A host hands
// CreateTovuRtcRendering any pointer; looking it up here means a pointer that
// is not a live engine is never read through, and a handle keeps only a weak
// reference, which empties when its engine goes.
#pragma once

#include <memory>

namespace velmo {
namespace tovu {

class TovuRtcRenderingImpl;

// `engine` is the address the exports hand out (the TovuApiEngine*).
void registerEngineRendering(const void* engine, const std::shared_ptr<TovuRtcRenderingImpl>& rendering);
void unregisterEngineRendering(const void* engine);
// Empty for anything but a registered engine.
std::weak_ptr<TovuRtcRenderingImpl> findEngineRendering(const void* engine);

}  // namespace tovu
}  // namespace velmo
