// The PCM frame's inline samples never travel in JSON: only the counts do.
#include "sdk/gen/velmo_records.h"
#include "tovu_json.h"

#include <gtest/gtest.h>

namespace {

using velmo::rtc::AudioPcmFrame;
using velmo::tovu::json;

// 2^53+1 is not exactly representable as a double, so the exact "_str" twin shows the count
// travels as text. Decoding restores both counts. It leaves data_ untouched: the 5 and -5 survive,
// and data_[1] keeps its default 0.
TEST(AudioPcmFrame, ConversionLeavesTheSampleAreaAlone) {
  AudioPcmFrame source;
  source.samples_per_channel_ = (size_t{1} << 53) + 1;
  source.num_channels_ = 2;
  for (size_t i = 0; i < sizeof(source.data_) / sizeof(source.data_[0]); ++i) source.data_[i] = 1;
  json encoded;
  to_json(encoded, source);
  EXPECT_EQ(encoded["samples_per_channel__str"], "9007199254740993");
  EXPECT_EQ(encoded.dump().find("data_"), std::string::npos);

  AudioPcmFrame target;
  target.data_[0] = 5;
  target.data_[3839] = -5;
  from_json(encoded, target);
  EXPECT_EQ(target.samples_per_channel_, source.samples_per_channel_);
  EXPECT_EQ(target.num_channels_, 2u);
  EXPECT_EQ(target.data_[0], 5);
  EXPECT_EQ(target.data_[1], 0);
  EXPECT_EQ(target.data_[3839], -5);
}

}  // namespace
