// Readers of the streaming records beyond their generated converters.
#pragma once

#include "sdk/gen/velmo_records.h"
#include "tovu_json.h"

namespace velmo {
namespace rtc {

// The transcoding description of an RTMP stream: the record's defaults, then
// the members present in `j`. Its arrays live in `j`'s decode storage, so the
// result must not outlive the document; a refused storage request is reported
// to the open velmo::tovu::DecodeScope.
RtmpTranscoding getRtmpTranscoding(const nlohmann::json& j);

}  // namespace rtc
}  // namespace velmo
