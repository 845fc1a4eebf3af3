/*
 * Reads a trigger's arguments out of one parsed JSON document. The constructor parses the text
 * once, and member() looks keys up in its top-level object. Each typed reader returns its fallback
 * for an absent key and converts a value of an accepted kind. For any other kind it calls fail()
 * and still returns the fallback, so reading goes on and only ok() reports the trigger as
 * undecodable. A false result from decodes or decodeRecord is handled the same way.
 */
#include "trigger_args.h"

#include <cstring>
#include <limits>

#include "tovu_debug.h"

namespace velmo {
namespace tovu {
namespace trigger {

bool readBuffersFromJson() { return shouldReadBufferFromJson(); }

TriggerArgs::TriggerArgs(const char* params, size_t length) {
  // A null text or a parse error leaves ok_ false, and member then answers null for every key, so
  // each reader gives its fallback.
  ok_ = params != nullptr && jsonParse(params, length, doc_);
}

json* TriggerArgs::member(const char* key) {
  // A document that parses but is not an object, such as "[1]", has no keys: every argument takes
  // its default and ok_ stays true.
  if (!ok_ || !doc_.is_object()) return nullptr;
  auto it = doc_.find(key);
  return it == doc_.end() ? nullptr : &*it;
}

bool TriggerArgs::negativeNumber(const char* key) {
  json* v = member(key);
  if (!v) return false;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>() < 0;
  // A float counts as negative only at -1.0 or below, because it is truncated when read: -0.5
  // reads as 0, which is not negative.
  return v->is_number_float() && v->get<double>() <= -1.0;
}

namespace {

template <typename T>
T numberOrBool(TriggerArgs& args, json* v, T fallback) {
  if (!v) return fallback;
  if (v->is_number() || v->is_boolean()) return jsonNumberAs<T>(*v);
  args.fail();
  return fallback;
}

template <typename T>
T numberOnly(TriggerArgs& args, json* v, T fallback) {
  if (!v) return fallback;
  if (v->is_number()) return jsonNumberAs<T>(*v);
  args.fail();
  return fallback;
}

}  // namespace

int TriggerArgs::int32(const char* key, int fallback) { return numberOrBool(*this, member(key), fallback); }
uint32_t TriggerArgs::uint32(const char* key, uint32_t fallback) { return numberOrBool(*this, member(key), fallback); }
uint16_t TriggerArgs::uint16(const char* key, uint16_t fallback) { return numberOrBool(*this, member(key), fallback); }
int64_t TriggerArgs::int64(const char* key, int64_t fallback) { return numberOnly(*this, member(key), fallback); }
uint64_t TriggerArgs::uint64(const char* key, uint64_t fallback) { return numberOnly(*this, member(key), fallback); }
int TriggerArgs::enumeration(const char* key, int fallback) { return numberOnly(*this, member(key), fallback); }

const char* TriggerArgs::text(const char* key, const char* fallback) {
  json* v = member(key);
  if (!v) return fallback;
  if (v->is_string()) return v->get_ptr<const std::string*>()->c_str();
  fail();
  return fallback;
}

bool TriggerArgs::boolean(const char* key, bool fallback) {
  json* v = member(key);
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  fail();
  return fallback;
}

// With the flag set, a number is taken as the caller's address. A present non-number fails, and an
// absent key falls through; both still get a scratch block. Each call makes a new zeroed block
// owned by scratch_, so two buffer arguments never share one.
void* TriggerArgs::buffer(const char* key, bool& scratch) {
  scratch = false;
  if (readBuffersFromJson()) {
    json* v = member(key);
    if (v) {
      if (v->is_number()) return reinterpret_cast<void*>(static_cast<uintptr_t>(jsonNumberAs<uint64_t>(*v)));
      fail();
    }
  }
  scratch = true;
  scratch_.emplace_back(new uint8_t[kScratchBytes]());
  return scratch_.back().get();
}

json* TriggerArgs::recordSource(const char* key, bool flagged) {
  // Unlike arraySource, a present value of the wrong kind does not fail here; the record simply
  // keeps its defaults.
  if (flagged && !readBuffersFromJson()) return nullptr;
  json* v = member(key);
  return v && v->is_object() ? v : nullptr;
}

json* TriggerArgs::arraySource(const char* key, bool flagged) {
  if (flagged && !readBuffersFromJson()) return nullptr;
  json* v = member(key);
  if (!v) return nullptr;
  if (!v->is_array()) {
    fail();
    return nullptr;
  }
  return v;
}

void TriggerArgs::videoFrame(const char* key, ::velmo::rtc::DecodedVideoFrame& out, bool flagged) {
  json* source = recordSource(key, flagged);
  if (source && !decodes([&] { out.decode(*source); })) fail();
}

::velmo::rtc::LocalVideoStats TriggerArgs::localVideoStats(const char* key) {
  json* source = recordSource(key, false);
  ::velmo::rtc::LocalVideoStats stats;
  // Decoded even when the key is absent, from an empty object, so the stats are whatever
  // getLocalVideoStats makes of {}.
  if (!decodes([&] { stats = ::velmo::rtc::getLocalVideoStats(source ? *source : json::object()); })) fail();
  return stats;
}

void TriggerArgs::downlinkNetworkInfo(const char* key, ::velmo::rtc::OwnedDownlinkNetworkInfo& out) {
  json* source = recordSource(key, false);
  if (source && !decodes([&] { ::velmo::rtc::readDownlinkNetworkInfo(out, *source); })) fail();
}

std::unique_ptr<::velmo::rtc::AudioPcmFrame> TriggerArgs::pcmFrame(const char* key) {
  using ::velmo::rtc::AudioPcmFrame;
  std::unique_ptr<AudioPcmFrame> frame(new AudioPcmFrame());
  json* source = recordSource(key, false);
  if (source) {
    // Decoded aside and copied field by field: the samples never come from
    // the text, so the heap frame's stay zero.
    std::unique_ptr<AudioPcmFrame> decoded(new AudioPcmFrame());
    if (!decodeRecord(*source, *decoded)) {
      fail();
      return frame;
    }
    frame->capture_timestamp = decoded->capture_timestamp;
    frame->samples_per_channel_ = decoded->samples_per_channel_;
    frame->sample_rate_hz_ = decoded->sample_rate_hz_;
    frame->num_channels_ = decoded->num_channels_;
    frame->audio_track_number_ = decoded->audio_track_number_;
    frame->bytes_per_sample = decoded->bytes_per_sample;
    frame->is_stereo_ = decoded->is_stereo_;
  }
  const size_t capacity = sizeof(frame->data_) / sizeof(frame->data_[0]);
  // Keeps samples_per_channel_ times num_channels_ within the inline array. With, say, room for
  // 100 samples and 3 channels, 50 becomes 33. Zero channels skips the check and avoids the
  // division.
  if (frame->num_channels_ != 0 && frame->samples_per_channel_ > capacity / frame->num_channels_) {
    frame->samples_per_channel_ = capacity / frame->num_channels_;
  }
  return frame;
}

::velmo::rtc::RefPtr<::velmo::rtc::MusicChartCollection> TriggerArgs::chartCollection(const char* key) {
  json* v = member(key);
  if (v && !v->is_null()) {
    bool wellFormed = v->is_array();
    if (wellFormed) {
      // Any element that is not an object makes the whole value ill-formed; the collection is then
      // built from null, as if the key were absent.
      for (const json& chart : *v) wellFormed = wellFormed && chart.is_object();
    }
    if (!wellFormed) {
      fail();
      v = nullptr;
    }
  }
  ::velmo::rtc::RefPtr<::velmo::rtc::MusicChartCollection> charts;
  if (!decodes([&] { charts = ::velmo::rtc::createMusicChartCollection(v ? *v : json()); })) fail();
  return charts;
}

::velmo::rtc::RefPtr<::velmo::rtc::MusicCollection> TriggerArgs::musicCollection(const char* key) {
  json* v = member(key);
  ::velmo::rtc::RefPtr<::velmo::rtc::MusicCollection> music;
  if (!decodes([&] { music = ::velmo::rtc::createMusicCollection(v ? *v : json()); })) fail();
  return music;
}

std::vector<int> TriggerArgs::intArray(const char* key) {
  json* v = member(key);
  if (!v) return std::vector<int>(kDefaultRecordCount, 0);
  std::vector<int> values;
  if (!v->is_array()) {
    fail();
    return values;
  }
  values.reserve(v->size());
  for (const json& element : *v) {
    // The first element that is not numeric stops the loop; the elements before it are kept in the
    // returned vector.
    if (!element.is_number() && !element.is_boolean()) {
      fail();
      break;
    }
    values.push_back(jsonNumberAs<int>(element));
  }
  return values;
}

}  // namespace trigger
}  // namespace tovu
}  // namespace velmo
