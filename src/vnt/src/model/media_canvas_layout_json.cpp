// Decoder of the canvas layout. appDataLength travels beside the appData text
// and is not derived from it; whoever reads appDataLength bytes of appData
// must stay inside the text, so the length is kept within it.
#include "model/tovu_json_convert.h"
#include "sdk/gen/velmo_records.h"

#include <cstring>
#include <limits>
#include <string>

namespace velmo {
namespace rtc {

namespace {

// Bytes available behind appData: the decoded JSON string's size (which may
// hold NULs) when it came from this document, else the C text's length.
int availableAppDataBytes(const tovu::json& j, const char* appData) {
  if (!appData) return 0;
  size_t size = std::strlen(appData);
  if (tovu::jsonHasString(j, "appData")) {
    const std::string& text = *j.find("appData")->get_ptr<const std::string*>();
    if (text.c_str() == appData) size = text.size();
  }
  return size > static_cast<size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                      : static_cast<int>(size);
}

}  // namespace

void from_json(const tovu::json& j, CanvasLayout& layout) {
  tovu::jsonGetIfPresent(j, "canvasWidth", layout.canvasWidth);
  tovu::jsonGetIfPresent(j, "canvasHeight", layout.canvasHeight);
  tovu::jsonGetIfPresent(j, "backgroundColor", layout.backgroundColor);
  tovu::readArray(j, "regions", layout.regions, layout.regionCount);
  tovu::jsonGetIfPresent(j, "appData", layout.appData);
  tovu::jsonGetIfPresent(j, "appDataLength", layout.appDataLength);
  const int available = availableAppDataBytes(j, layout.appData);
  if (layout.appDataLength < 0) layout.appDataLength = 0;
  if (layout.appDataLength > available) layout.appDataLength = available;
}

}  // namespace rtc
}  // namespace velmo
