/*
 * Converts the SDK's counted chart and song collections into JSON by walking each one by index
 * from 0 to its count. Each callback emits one event with requestId, result and reason.
 */
#include "bridges/MusicContentCenterEventHandler.h"

#include "sdk/gen/velmo_records.h"
#include "sdk/velmo_result_objects.h"
#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

void MusicContentCenterEventHandler::onMusicChartsResult(
    const char* requestId, ::velmo::rtc::RefPtr<::velmo::rtc::MusicChartCollection> result, int reason) {
  json event = json::object();
  bridge::putString(event, "requestId", requestId);
  json& charts = bridge::putArray(event, "result");
  if (result) {
    const int count = result->getCount();
    for (int i = 0; i < count; ++i) {
      const ::velmo::rtc::MusicChartInfo* item = result->getItem(i);
      if (!item) continue;
      json& chart = bridge::appendSlot(charts);
      // Each chart becomes an object holding only chartName and id; no other member of the record
      // is passed on.
      chart = json::object();
      bridge::putString(chart, "chartName", item->chartName);
      bridge::putInteger(chart, "id", item->id);
    }
  }
  bridge::putInteger(event, "reason", reason);
  bridge::emitEvent(*this, "MusicContentCenterEventHandler_onMusicChartsResult_fb18135", event);
}

void MusicContentCenterEventHandler::onMusicCollectionResult(
    const char* requestId, ::velmo::rtc::RefPtr<::velmo::rtc::MusicCollection> result, int reason) {
  json event = json::object();
  bridge::putString(event, "requestId", requestId);
  json& page = bridge::putSlot(event, "result");
  // For songs "result" is an object, not an array. With a null collection it stays empty, with
  // neither music nor paging fields.
  page = json::object();
  if (result) {
    // "count" is what the collection says, even when items are left out.
    json& music = bridge::putArray(page, "music");
    bridge::putInteger(page, "count", result->getCount());
    bridge::putInteger(page, "total", result->getTotal());
    bridge::putInteger(page, "page", result->getPage());
    bridge::putInteger(page, "pageSize", result->getPageSize());
    // music holds only the non-null items, in index order, so an entry's position in the array
    // need not match its index in the collection.
    const int count = result->getCount();
    for (int i = 0; i < count; ++i) {
      const ::velmo::rtc::Music* item = result->getItem(i);
      if (item) to_json(bridge::appendSlot(music), *item);
    }
  }
  bridge::putInteger(event, "reason", reason);
  bridge::emitEvent(*this, "MusicContentCenterEventHandler_onMusicCollectionResult_c30c2e6", event);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
