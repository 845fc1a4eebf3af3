// Statistics records beyond their generated converters: the typed get of the
// local video statistics, and the trigger-side reader of the downlink network
// information, whose element array and userId copies are owned by the reader.
#pragma once

#include "sdk/gen/velmo_records.h"
#include "tovu_json.h"

namespace velmo {
namespace rtc {

// Every member 0 except the seven 640 x 480 simulcast dimensions, then the
// members present in `j`.
LocalVideoStats getLocalVideoStats(const nlohmann::json& j);

// A DownlinkNetworkInfo together with what readDownlinkNetworkInfo allocated
// for it: the element array and each element's userId copy. Both are released
// when the owner is destroyed or reads again, so a handler given info() must
// be done with it before then. info() starts from the reader's defaults: the
// four int members -1 and no elements.
class OwnedDownlinkNetworkInfo {
 public:
  OwnedDownlinkNetworkInfo();
  ~OwnedDownlinkNetworkInfo();
  OwnedDownlinkNetworkInfo(const OwnedDownlinkNetworkInfo&) = delete;
  OwnedDownlinkNetworkInfo& operator=(const OwnedDownlinkNetworkInfo&) = delete;

  DownlinkNetworkInfo& info() { return info_; }
  const DownlinkNetworkInfo& info() const { return info_; }

 private:
  friend void readDownlinkNetworkInfo(OwnedDownlinkNetworkInfo& target, const nlohmann::json& j);
  void release();

  DownlinkNetworkInfo info_;
  PeerDownlinkInfo* elements_ = nullptr;  // owned, with every non-null userId
  int elementCount_ = 0;
};

// The trigger centre's reading of a DownlinkNetworkInfo: the four int members
// when present as numbers, total_received_video_count among them and taken as
// the element count; when `j` holds "peer_downlink_info" and that count is
// positive, a new array of that many default elements, filled from the
// entries of the "peer_downlink_info" array (userId copied). An element array
// beyond the storage limit is refused: the failure goes to the open
// velmo::tovu::DecodeScope and the count becomes 0.
void readDownlinkNetworkInfo(OwnedDownlinkNetworkInfo& target, const nlohmann::json& j);

}  // namespace rtc
}  // namespace velmo
