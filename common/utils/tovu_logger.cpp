// Placeholder logger; replaced by the full logger implementation.
#include <atomic>

#include "tovu_macro.h"

namespace velmo {
namespace tovu {
namespace logging {

bool isEnabled(int level) noexcept { return level >= 2 && level < 6; }

std::shared_ptr<spdlog::logger> current() noexcept { return spdlog::default_logger(); }

}  // namespace logging
}  // namespace tovu
}  // namespace velmo
