// Decoder of the content inspection configuration. moduleCount travels beside
// the fixed module array and is not derived from it; the SDK walks moduleCount
// modules, so the count is kept within the array.
#include "model/tovu_json_convert.h"
#include "sdk/gen/velmo_records.h"

namespace velmo {
namespace rtc {

void from_json(const tovu::json& j, ContentInspectConfig& config) {
  constexpr int kCapacity = static_cast<int>(sizeof(config.modules) / sizeof(config.modules[0]));
  tovu::jsonGetIfPresent(j, "extraInfo", config.extraInfo);
  tovu::jsonGetIfPresent(j, "serverConfig", config.serverConfig);
  tovu::readFixedArray(j, "modules", config.modules);
  tovu::jsonGetIfPresent(j, "moduleCount", config.moduleCount);
  if (config.moduleCount < 0) config.moduleCount = 0;
  if (config.moduleCount > kCapacity) config.moduleCount = kCapacity;
}

}  // namespace rtc
}  // namespace velmo
