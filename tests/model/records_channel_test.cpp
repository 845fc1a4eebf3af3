// Channel records beyond the generated rule rows: where decoded arrays and
// records live, and what a second decoding of the same object does.
#include <gtest/gtest.h>

#include "model/tovu_json_convert.h"
#include "sdk/gen/velmo_records.h"

namespace velmo {
namespace rtc {
namespace {

using json = nlohmann::json;

TEST(ChannelMediaRelayConfigurationTest, DecodesDestinationsIntoTheDocumentAndIgnoresTheCountKey) {
  // The document says destCount 9, but config.destCount becomes 2, the length of destInfos. The
  // count key is not read.
  json j = json::parse(R"({"destInfos":[{"channelName":"a"},{"uid":5}],"destCount":9})");
  ChannelMediaRelayConfiguration config;
  tovu::DecodeScope scope;
  from_json(j, config);
  EXPECT_FALSE(scope.failed());
  // srcInfo is absent from the document, so the pointer stays null.
  EXPECT_EQ(config.srcInfo, nullptr);
  ASSERT_EQ(config.destCount, 2);
  EXPECT_STREQ(config.destInfos[0].channelName, "a");
  EXPECT_EQ(config.destInfos[0].uid, 0u);
  EXPECT_EQ(config.destInfos[1].uid, 5u);
  EXPECT_EQ(config.destInfos[1].channelName, nullptr);
  // The decoded array lives as a binary value under _tovu_data inside j itself, so config's
  // pointers are valid only while j is alive and unchanged.
  EXPECT_TRUE(j["_tovu_data"]["destInfos"].is_binary());
}

TEST(ChannelMediaRelayConfigurationTest, SecondDecodingOfTheSameObjectTakesNewStorage) {
  json j = json::parse(R"({"destInfos":[{"uid":1}],"srcInfo":{"uid":2}})");
  ChannelMediaRelayConfiguration first;
  from_json(j, first);
  ChannelMediaRelayConfiguration second;
  // Decoding j again replaces its stored binaries instead of adding to them. _tovu_data keeps two
  // entries, and second points at the new storage.
  from_json(j, second);
  // The first record's pointers belonged to the storage that was replaced.
  EXPECT_EQ(static_cast<void*>(second.destInfos), j["_tovu_data"]["destInfos"].get_binary().data());
  EXPECT_EQ(static_cast<void*>(second.srcInfo), j["_tovu_data"]["srcInfo"].get_binary().data());
  EXPECT_EQ(j["_tovu_data"].size(), 2u);
  EXPECT_EQ(second.destInfos[0].uid, 1u);
  EXPECT_EQ(second.srcInfo->uid, 2u);
}

TEST(ChannelMediaRelayConfigurationTest, EncodesNoSourceWhenThereIsNone) {
  ChannelMediaRelayConfiguration config;
  json out;
  to_json(out, config);
  // An empty record encodes destCount 0 and an empty array, with no srcInfo key at all.
  EXPECT_EQ(tovu::jsonDump(out), R"({"destCount":0,"destInfos":[]})");
  // There are two elements, but destCount is 1, so only the first is encoded. Its null token comes
  // out as "".
  ChannelMediaInfo dest[2] = {{1, "a", nullptr}, {2, nullptr, "t"}};
  config.destInfos = dest;
  config.destCount = 1;
  json one;
  to_json(one, config);
  EXPECT_EQ(tovu::jsonDump(one), R"({"destCount":1,"destInfos":[{"channelName":"a","token":"","uid":1}]})")
      << "only destCount elements are read";
}

TEST(ChannelMediaOptionsTest, EncodesOnlyTheOptionsThatHoldAValue) {
  // publishMicrophoneTrack is given the number 1, not a boolean, so it is not taken and is missing
  // from the output. A record with no option set encodes as null.
  json in = json::parse(R"({"publishCameraTrack":true,"token":"t","publishMicrophoneTrack":1})");
  ChannelMediaOptions options;
  from_json(in, options);
  json out;
  to_json(out, options);
  EXPECT_EQ(tovu::jsonDump(out), R"({"publishCameraTrack":true,"token":"t"})");
  ChannelMediaOptions empty;
  json none;
  to_json(none, empty);
  EXPECT_TRUE(none.is_null());
}

}  // namespace
}  // namespace rtc
}  // namespace velmo
