// Turns a trigger's JSON text into a callback's arguments. Every argument
// has a default, so "{}" fires any callback; a key that is present but of a
// kind its argument does not accept makes the whole trigger undecodable
// (ok() false, the member answers -2 and calls nothing).
//
// Everything an argument needs (the parsed document its texts and records
// point into, scratch blocks, arrays, frames) belongs to the TriggerArgs and
// lives until the member returns, i.e. until the callback is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/media_decoded_video_frame.h"
#include "model/media_music_collections.h"
#include "model/records_stats.h"
#include "model/tovu_json_convert.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_json.h"

namespace velmo {
namespace tovu {
namespace trigger {

// Bytes of the block handed to a callback in place of a caller's buffer.
constexpr size_t kScratchBytes = 10;
// Records of an array argument whose key is absent.
constexpr size_t kDefaultRecordCount = 10;

// ShouldReadBufferFromJson, read each time an argument depends on it.
bool readBuffersFromJson();

class TriggerArgs {
 public:
  TriggerArgs(const char* params, size_t length);
  TriggerArgs(const TriggerArgs&) = delete;
  TriggerArgs& operator=(const TriggerArgs&) = delete;

  bool ok() const { return ok_; }

  // Numbers: int-like kinds also take a boolean as 0 or 1; 64-bit kinds and
  // enumerations take numbers only. Floating values are truncated.
  int int32(const char* key, int fallback = 10);
  uint32_t uint32(const char* key, uint32_t fallback = 10);
  uint16_t uint16(const char* key, uint16_t fallback = 10);
  int64_t int64(const char* key, int64_t fallback = 10);
  uint64_t uint64(const char* key, uint64_t fallback = 10);
  int enumeration(const char* key, int fallback);
  // Borrowed from the document (or the fallback literal).
  const char* text(const char* key, const char* fallback = "10");
  bool boolean(const char* key, bool fallback = true);

  // A caller's address while the buffer flag is set and the key holds a
  // number; otherwise a fresh zeroed scratch block, and `scratch` says so.
  void* buffer(const char* key, bool& scratch);

  // Records start default-built; a present object is decoded over them.
  // A flagged record (one that carries buffer addresses) is decoded only
  // while the buffer flag is set. A present value that is not an object
  // leaves the defaults.
  template <typename R>
  void record(const char* key, R& out, bool flagged = false) {
    json* source = recordSource(key, flagged);
    if (source && !decodeRecord(*source, out)) fail();
  }
  void videoFrame(const char* key, ::velmo::rtc::DecodedVideoFrame& out, bool flagged);
  ::velmo::rtc::LocalVideoStats localVideoStats(const char* key);
  void downlinkNetworkInfo(const char* key, ::velmo::rtc::OwnedDownlinkNetworkInfo& out);
  // A heap frame whose sample count never claims more than its inline samples.
  std::unique_ptr<::velmo::rtc::AudioPcmFrame> pcmFrame(const char* key);
  ::velmo::rtc::RefPtr<::velmo::rtc::MusicChartCollection> chartCollection(const char* key);
  ::velmo::rtc::RefPtr<::velmo::rtc::MusicCollection> musicCollection(const char* key);

  // Ten default records when the key is absent (or flagged while the flag is
  // clear); else one record per element of the array.
  template <typename R>
  void recordArray(const char* key, std::vector<R>& out, bool flagged = false) {
    json* source = arraySource(key, flagged);
    if (!source) {
      out.assign(kDefaultRecordCount, R{});
      return;
    }
    out.assign(source->size(), R{});
    if (!decodes([&] {
          for (size_t i = 0; i < out.size(); ++i) from_json((*source)[i], out[i]);
        })) {
      fail();
    }
  }
  // Ten zeros when absent; else one int per element, each read like an int.
  std::vector<int> intArray(const char* key);

  // The length that goes with a buffer. A scratch block is never described
  // as larger than it is: a length above it becomes its size and a negative
  // one 0, judged by the number in the text, since an unsigned length would
  // otherwise turn -5 into a huge value first. A caller's address keeps its
  // length unchanged.
  template <typename T>
  T scratchLength(const char* key, T length, bool scratch) {
    if (!scratch) return length;
    if (negativeNumber(key) || length <= T(0)) return T(0);
    return length > T(kScratchBytes) ? T(kScratchBytes) : length;
  }

  void fail() { ok_ = false; }

 private:
  json* member(const char* key);
  bool negativeNumber(const char* key);
  json* recordSource(const char* key, bool flagged);
  json* arraySource(const char* key, bool flagged);

  json doc_;
  bool ok_ = true;
  std::vector<std::unique_ptr<uint8_t[]>> scratch_;
};

// A count never exceeds the records passed with it.
template <typename T>
T limitCount(T count, size_t available) {
  if (count > T(0) && static_cast<uint64_t>(count) > available) return static_cast<T>(available);
  return count;
}

template <typename R>
const R* arrayData(const std::vector<R>& records) {
  return records.empty() ? nullptr : records.data();
}

}  // namespace trigger
}  // namespace tovu
}  // namespace velmo
