// Raw buffer lengths of the frame events, including frames whose fields would
// overflow a 32-bit product or are negative.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "bridges/media_frame_lengths.h"

namespace {

using velmo::tovu::rtc::audioFrameByteLength;
using velmo::tovu::rtc::videoPlaneLengths;

constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
constexpr int kIntMax = std::numeric_limits<int>::max();

// One audio frame's three sample fields, whether it has a buffer, and the byte length expected
// from them.
struct AudioCase {
  const char* name;
  int bytesPerSample;
  int channels;
  int samplesPerChannel;
  bool withBuffer;
  uint32_t expected;
};

class AudioFrameLength : public ::testing::TestWithParam<AudioCase> {};

// The length is bytesPerSample × channels × samplesPerChannel, or 0 with no buffer or a negative
// field. Above 32 bits it is held at the 32-bit maximum; 2 × 2 × 480 = 1920.
TEST_P(AudioFrameLength, IsTheProductOfTheSampleFields) {
  const AudioCase& c = GetParam();
  // Only gives the frame a non-null buffer; the byte length is never compared with this array's
  // size.
  char samples[4];
  velmo::rtc::AudioFrame frame;
  frame.bytesPerSample = c.bytesPerSample;
  frame.channels = c.channels;
  frame.samplesPerChannel = c.samplesPerChannel;
  frame.buffer = c.withBuffer ? samples : nullptr;
  EXPECT_EQ(audioFrameByteLength(frame), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, AudioFrameLength,
    ::testing::Values(AudioCase{"Stereo480", 2, 2, 480, true, 1920}, AudioCase{"NoBuffer", 2, 2, 480, false, 0},
                      AudioCase{"NoSamples", 2, 2, 0, true, 0},
                      // 4 x 8 x 2^28 is 2^33: a 32-bit product would wrap to 0.
                      AudioCase{"PastThirtyTwoBits", 4, 8, 1 << 28, true, kMax},
                      AudioCase{"AllAtIntMax", kIntMax, kIntMax, kIntMax, true, kMax},
                      AudioCase{"NegativeChannels", 2, -2, 480, true, 0}),
    [](const ::testing::TestParamInfo<AudioCase>& info) { return info.param.name; });

struct VideoCase {
  const char* name;
  int height;
  int yStride;
  int uStride;
  int vStride;
  uint32_t y;
  uint32_t u;
  uint32_t v;
};

class VideoPlaneLength : public ::testing::TestWithParam<VideoCase> {};

// Y is yStride × height. U and V are stride × height / 2, truncated, held at the 32-bit maximum
// and 0 when negative. The lengths start at 1, so every 0 expected below must actually have been
// written.
TEST_P(VideoPlaneLength, FollowsStridesAndHeight) {
  const VideoCase& c = GetParam();
  velmo::rtc::VideoFrame frame;
  frame.height = c.height;
  frame.yStride = c.yStride;
  frame.uStride = c.uStride;
  frame.vStride = c.vStride;
  uint32_t lengths[3] = {1, 1, 1};
  videoPlaneLengths(frame, lengths);
  EXPECT_EQ(lengths[0], c.y);
  EXPECT_EQ(lengths[1], c.u);
  EXPECT_EQ(lengths[2], c.v);
}

// At 65536 the luma length 2^32 is held at the maximum, while each chroma half, 2^31, fits. A
// negative stride zeroes only its own plane; 8 × 4 / 2 = 16 for U.
INSTANTIATE_TEST_SUITE_P(
    Frames, VideoPlaneLength,
    ::testing::Values(VideoCase{"OddChromaHalvesTruncate", 5, 16, 7, 8, 80, 17, 20},
                      VideoCase{"Empty", 0, 16, 8, 8, 0, 0, 0},
                      // 65536 x 65536 is 2^32: one past the 32-bit range.
                      VideoCase{"LumaPastThirtyTwoBits", 65536, 65536, 65536, 65536, kMax, 1u << 31, 1u << 31},
                      VideoCase{"AllAtIntMax", kIntMax, kIntMax, kIntMax, kIntMax, kMax, kMax, kMax},
                      VideoCase{"NegativeStride", 4, -16, 8, -8, 0, 16, 0},
                      VideoCase{"NegativeHeight", -4, 16, 8, 8, 0, 0, 0}),
    [](const ::testing::TestParamInfo<VideoCase>& info) { return info.param.name; });

}  // namespace
