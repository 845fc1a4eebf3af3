/*
 * Builds an RTMP transcoding description from JSON on top of the record's default values.
 */
#include "model/records_streaming.h"

namespace velmo {
namespace rtc {

RtmpTranscoding getRtmpTranscoding(const nlohmann::json& j) {
  RtmpTranscoding transcoding;
  from_json(j, transcoding);
  return transcoding;
}

}  // namespace rtc
}  // namespace velmo
