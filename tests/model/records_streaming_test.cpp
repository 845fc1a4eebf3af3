// The RTMP transcoding reader.
#include <gtest/gtest.h>

#include "model/records_streaming.h"
#include "model/tovu_json_convert.h"

namespace velmo {
namespace rtc {
namespace {

using json = nlohmann::json;

TEST(GetRtmpTranscodingTest, StartsFromTheTranscodingDefaults) {
  // An empty object yields the transcoding defaults: 360x640, 400 bitrate, 15 frames per second,
  // gop 30, and 48000 Hz audio. Every list is null with a zero count.
  const RtmpTranscoding t = getRtmpTranscoding(json::object());
  EXPECT_EQ(t.width, 360);
  EXPECT_EQ(t.height, 640);
  EXPECT_EQ(t.videoBitrate, 400);
  EXPECT_EQ(t.videoFramerate, 15);
  EXPECT_EQ(t.videoGop, 30);
  EXPECT_EQ(t.videoCodecProfile, 100);
  EXPECT_EQ(t.videoCodecType, 1);
  EXPECT_EQ(t.audioSampleRate, 48000);
  EXPECT_EQ(t.audioBitrate, 48);
  EXPECT_EQ(t.audioChannels, 1);
  EXPECT_EQ(t.userCount, 0u);
  EXPECT_EQ(t.transcodingUsers, nullptr);
  EXPECT_EQ(t.watermark, nullptr);
  EXPECT_EQ(t.backgroundImage, nullptr);
  EXPECT_EQ(t.advancedFeatures, nullptr);
}

TEST(GetRtmpTranscodingTest, DecodesEachArrayFromItsElementDefaults) {
  // userCount 9 is ignored, because the count comes from the array length, 2. Each element starts
  // from its own defaults, so alpha is 1.0 unless given. backgroundImage "x" is not an array, so
  // it stays null with count 0.
  json j = json::parse(
      R"({"transcodingUsers":[{"uid":1},{"uid":2,"alpha":0.5}],"userCount":9,)"
      R"("watermark":[{}],"backgroundImage":"x","advancedFeatures":[{"featureName":"f","opened":true}]})");
  const RtmpTranscoding t = getRtmpTranscoding(j);
  ASSERT_EQ(t.userCount, 2u);
  EXPECT_EQ(t.transcodingUsers[0].uid, 1u);
  EXPECT_DOUBLE_EQ(t.transcodingUsers[0].alpha, 1.0);
  EXPECT_DOUBLE_EQ(t.transcodingUsers[1].alpha, 0.5);
  ASSERT_EQ(t.watermarkCount, 1u);
  EXPECT_DOUBLE_EQ(t.watermark[0].alpha, 1.0);
  EXPECT_EQ(t.backgroundImage, nullptr);
  EXPECT_EQ(t.backgroundImageCount, 0u);
  ASSERT_EQ(t.advancedFeatureCount, 1u);
  EXPECT_STREQ(t.advancedFeatures[0].featureName, "f");
  EXPECT_TRUE(t.advancedFeatures[0].opened);
  EXPECT_EQ(t.width, 360) << "other members keep their defaults";
}

// A count set with a null pointer encodes the count as it is, userCount 2, but writes
// transcodingUsers as an empty array.
TEST(RtmpTranscodingTest, CountWithoutElementsEncodesAnEmptyArray) {
  RtmpTranscoding t;
  t.userCount = 2;
  json out;
  to_json(out, t);
  EXPECT_EQ(out["userCount"], 2);
  EXPECT_EQ(out["transcodingUsers"], json::array());
}

}  // namespace
}  // namespace rtc
}  // namespace velmo
