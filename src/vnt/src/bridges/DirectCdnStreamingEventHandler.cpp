/*
 * Turns the two direct CDN streaming callbacks into JSON events and serialises each event once.
 * deliver then chooses how that text reaches the handlers from the current application type.
 */
#include "bridges/DirectCdnStreamingEventHandler.h"

#include "sdk/gen/velmo_records.h"
#include "tovu_base.h"
#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

void DirectCdnStreamingEventHandler::onDirectCdnStreamingStateChanged(int state, int reason, const char* message) {
  json event = json::object();
  bridge::putInteger(event, "state", state);
  bridge::putInteger(event, "reason", reason);
  bridge::putString(event, "message", message);
  deliver("DirectCdnStreamingEventHandler_onDirectCdnStreamingStateChanged_40f1fa3", event);
}

void DirectCdnStreamingEventHandler::onDirectCdnStreamingStats(const ::velmo::rtc::DirectCdnStreamingStats& stats) {
  json event = json::object();
  to_json(bridge::putSlot(event, "stats"), stats);
  deliver("DirectCdnStreamingEventHandler_onDirectCdnStreamingStats_d50595f", event);
}

void DirectCdnStreamingEventHandler::deliver(const char* name, const json& event) {
  const std::string text = jsonDump(event);
  if (getCurrentAppType() != 2) {
    bridge::emitText(*this, name, text);
    return;
  }
  // The lambda captures text by reference. That holds only because this call waits for the task to
  // finish before deliver returns and text goes out of scope.
  bridge::runAsTaskAndWait([this, name, &text] { bridge::emitText(*this, name, text); });
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
