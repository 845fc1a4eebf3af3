#include "model/records_stats.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "model/tovu_json_convert.h"

namespace velmo {
namespace rtc {

using json = nlohmann::json;

namespace {

// A NUL-terminated copy from the C allocator, so that a failed allocation is
// a refusal instead of the end of the process.
char* copyText(const char* text) {
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (!copy) {
    tovu::reportDecodeFailure();
    return nullptr;
  }
  std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

LocalVideoStats getLocalVideoStats(const json& j) {
  LocalVideoStats stats;
  from_json(j, stats);
  return stats;
}

// The generic decoder keeps its private userId copies in the document's
// storage (under each entry's "_tovu_data"), so they live exactly as long as
// the element array beside them and need no release of their own.
void from_json(const json& j, DownlinkNetworkInfo& out) {
  tovu::jsonGetIfPresent(j, "lastmile_buffer_delay_time_ms", out.lastmile_buffer_delay_time_ms);
  tovu::jsonGetIfPresent(j, "bandwidth_estimation_bps", out.bandwidth_estimation_bps);
  tovu::jsonGetIfPresent(j, "total_downscale_level_count", out.total_downscale_level_count);
  tovu::readArray(j, "peer_downlink_info", out.peer_downlink_info, out.total_received_video_count);
  if (!out.peer_downlink_info) return;
  const json& entries = *tovu::detail::jsonMember(j, "peer_downlink_info");
  for (int i = 0; i < out.total_received_video_count; ++i) {
    PeerDownlinkInfo& element = out.peer_downlink_info[i];
    if (!element.userId) continue;
    const size_t size = std::strlen(element.userId) + 1;
    char* copy = static_cast<char*>(tovu::allocJsonStorage(entries[static_cast<size_t>(i)], "userId", size));
    if (copy) std::memcpy(copy, element.userId, size);
    element.userId = copy;
  }
}

OwnedDownlinkNetworkInfo::OwnedDownlinkNetworkInfo() {
  info_.lastmile_buffer_delay_time_ms = -1;
  info_.bandwidth_estimation_bps = -1;
  info_.total_downscale_level_count = -1;
  info_.total_received_video_count = -1;
  info_.peer_downlink_info = nullptr;
}

OwnedDownlinkNetworkInfo::~OwnedDownlinkNetworkInfo() { release(); }

void OwnedDownlinkNetworkInfo::release() {
  for (int i = 0; i < elementCount_; ++i) std::free(const_cast<char*>(elements_[i].userId));
  std::free(elements_);
  if (info_.peer_downlink_info == elements_) info_.peer_downlink_info = nullptr;
  elements_ = nullptr;
  elementCount_ = 0;
}

void readDownlinkNetworkInfo(OwnedDownlinkNetworkInfo& target, const json& j) {
  DownlinkNetworkInfo& info = target.info_;
  tovu::jsonGetIfPresent(j, "lastmile_buffer_delay_time_ms", info.lastmile_buffer_delay_time_ms);
  tovu::jsonGetIfPresent(j, "bandwidth_estimation_bps", info.bandwidth_estimation_bps);
  tovu::jsonGetIfPresent(j, "total_downscale_level_count", info.total_downscale_level_count);
  tovu::jsonGetIfPresent(j, "total_received_video_count", info.total_received_video_count);

  const int count = info.total_received_video_count;
  if (!tovu::jsonHasKey(j, "peer_downlink_info") || count <= 0) return;

  // The count comes from the caller, not from the array: bound it before
  // allocating, and never leave a count larger than the storage behind.
  const size_t n = static_cast<size_t>(count);
  void* block = n <= tovu::kMaxJsonStorageBytes / sizeof(PeerDownlinkInfo) ? std::calloc(n, sizeof(PeerDownlinkInfo))
                                                                           : nullptr;
  if (!block) {
    tovu::reportDecodeFailure();
    info.total_received_video_count = 0;
    return;
  }
  target.release();
  PeerDownlinkInfo* elements = static_cast<PeerDownlinkInfo*>(block);
  for (size_t i = 0; i < n; ++i) ::new (static_cast<void*>(elements + i)) PeerDownlinkInfo{};
  target.elements_ = elements;
  target.elementCount_ = count;
  info.peer_downlink_info = elements;

  const json& entries = *tovu::detail::jsonMember(j, "peer_downlink_info");
  if (!entries.is_array()) return;
  const size_t filled = entries.size() < n ? entries.size() : n;
  for (size_t i = 0; i < filled; ++i) {
    const json& entry = entries[i];
    PeerDownlinkInfo& element = elements[i];
    if (tovu::jsonHasString(entry, "userId")) {
      element.userId = copyText(entry["userId"].get_ptr<const std::string*>()->c_str());
    }
    tovu::jsonGetIfPresent(entry, "stream_type", element.stream_type);
    tovu::jsonGetIfPresent(entry, "current_downscale_level", element.current_downscale_level);
    tovu::jsonGetIfPresent(entry, "expected_bitrate_bps", element.expected_bitrate_bps);
  }
}

}  // namespace rtc
}  // namespace velmo
