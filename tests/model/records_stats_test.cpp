// The statistics readers: local video statistics and the trigger-side reading
// of the downlink network information with its owned copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/records_stats.h"
#include "model/tovu_json_convert.h"

namespace velmo {
namespace rtc {
namespace {

using json = nlohmann::json;

struct SimulcastCase {
  const char* name;
  const char* doc;
  // Exactly seven widths, one per simulcast slot, because the check indexes 0 through 6.
  std::vector<int> widths;  // all seven
};

class GetLocalVideoStatsTest : public ::testing::TestWithParam<SimulcastCase> {};

TEST_P(GetLocalVideoStatsTest, StartsFromSevenDefaultDimensions) {
  // getLocalVideoStats starts every one of the seven dimensions at 640x480 and uid at 0, then
  // applies the document.
  const LocalVideoStats stats = getLocalVideoStats(json::parse(GetParam().doc));
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(stats.simulcastDimensions[i].width, GetParam().widths[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(stats.simulcastDimensions[i].height, 480) << i;
  }
  EXPECT_EQ(stats.uid, 0u);
}

// Entries override slots by position. A non-object entry (5) leaves its slot at 640 while the next
// entry still lands in slot 1. Of nine entries, only the first seven are used.
INSTANTIATE_TEST_SUITE_P(
    Docs, GetLocalVideoStatsTest,
    ::testing::Values(
        SimulcastCase{"Empty", "{}", {640, 640, 640, 640, 640, 640, 640}},
        SimulcastCase{"FirstOnly", R"({"simulcastDimensions":[{"width":320}]})", {320, 640, 640, 640, 640, 640, 640}},
        SimulcastCase{"NotAnObjectGivesTheDefault", R"({"simulcastDimensions":[5,{"width":1}]})",
                      {640, 1, 640, 640, 640, 640, 640}},
        SimulcastCase{"NineEntries",
                      R"({"simulcastDimensions":[{"width":1},{"width":2},{"width":3},{"width":4},{"width":5},)"
                      R"({"width":6},{"width":7},{"width":8},{"width":9}]})",
                      {1, 2, 3, 4, 5, 6, 7}}),
    [](const ::testing::TestParamInfo<SimulcastCase>& info) { return std::string(info.param.name); });

struct PeerExpectation {
  // A null userId here means the decoded userId pointer must itself be null.
  const char* userId;  // null expected when null
  int streamType;
  int downscaleLevel;
  int expectedBitrate;
};

struct DownlinkCase {
  const char* name;
  const char* doc;
  int count;                              // total_received_video_count afterwards
  bool hasElements;                       // peer_downlink_info not null
  std::vector<PeerExpectation> elements;  // the first `count` elements
  bool failed;
};

class ReadDownlinkNetworkInfoTest : public ::testing::TestWithParam<DownlinkCase> {};

TEST_P(ReadDownlinkNetworkInfoTest, ReadsTheCountFromItsKey) {
  const DownlinkCase& c = GetParam();
  json j = json::parse(c.doc);
  OwnedDownlinkNetworkInfo owned;
  tovu::DecodeScope scope;
  // readDownlinkNetworkInfo fills owned from j. info() then exposes a DownlinkNetworkInfo whose
  // pointers lead into copies that owned holds, not into j.
  readDownlinkNetworkInfo(owned, j);
  EXPECT_EQ(scope.failed(), c.failed);
  const DownlinkNetworkInfo& info = owned.info();
  EXPECT_EQ(info.total_received_video_count, c.count);
  // An element array exists only when the count is positive and the peer_downlink_info key is
  // present, whatever its kind. It then holds exactly count elements.
  ASSERT_EQ(info.peer_downlink_info != nullptr, c.hasElements);
  for (size_t i = 0; i < c.elements.size(); ++i) {
    const PeerDownlinkInfo& e = info.peer_downlink_info[i];
    if (c.elements[i].userId) {
      EXPECT_STREQ(e.userId, c.elements[i].userId) << i;
    } else {
      EXPECT_EQ(e.userId, nullptr) << i;
    }
    EXPECT_EQ(e.stream_type, c.elements[i].streamType) << i;
    EXPECT_EQ(e.current_downscale_level, c.elements[i].downscaleLevel) << i;
    EXPECT_EQ(e.expected_bitrate_bps, c.elements[i].expectedBitrate) << i;
  }
}

// The value of an element that the document did not fill: no user, stream type 0, downscale level
// 0 and expected bitrate -1.
const PeerExpectation kDefaultPeer{nullptr, 0, 0, -1};

// Counts come from total_received_video_count, not from the array length. A shorter array leaves
// defaults, and a longer one is cut. A count of 0 or -4 is kept but gets no array. A missing count
// key gives -1. A string or mistyped entries give default elements without failing. 2147483647 is
// refused: the count becomes 0, there is no array, and the scope reports failure.
INSTANTIATE_TEST_SUITE_P(
    Docs, ReadDownlinkNetworkInfoTest,
    ::testing::Values(
        DownlinkCase{"ShortArrayLeavesDefaults",
                     R"({"total_received_video_count":3,"peer_downlink_info":[{"userId":"u1","stream_type":1}]})", 3,
                     true, {{"u1", 1, 0, -1}, kDefaultPeer, kDefaultPeer}, false},
        DownlinkCase{"AllMembers",
                     R"({"total_received_video_count":1,"peer_downlink_info":[{"userId":"u","stream_type":2,)"
                     R"("current_downscale_level":3,"expected_bitrate_bps":4000}],"lastmile_buffer_delay_time_ms":7})",
                     1, true, {{"u", 2, 3, 4000}}, false},
        DownlinkCase{"LongerArrayIsCut", R"({"total_received_video_count":1,"peer_downlink_info":[{},{"userId":"x"}]})",
                     1, true, {kDefaultPeer}, false},
        DownlinkCase{"ZeroCount", R"({"total_received_video_count":0,"peer_downlink_info":[{}]})", 0, false, {},
                     false},
        DownlinkCase{"NegativeCount", R"({"total_received_video_count":-4,"peer_downlink_info":[{}]})", -4, false, {},
                     false},
        DownlinkCase{"NoArrayKey", R"({"total_received_video_count":2})", 2, false, {}, false},
        DownlinkCase{"ArrayKeyOfAnotherKind", R"({"total_received_video_count":2,"peer_downlink_info":"x"})", 2, true,
                     {kDefaultPeer, kDefaultPeer}, false},
        DownlinkCase{"MistypedEntries",
                     R"({"total_received_video_count":2,"peer_downlink_info":[5,{"userId":7,"stream_type":"1"}]})", 2,
                     true, {kDefaultPeer, kDefaultPeer}, false},
        DownlinkCase{"Nothing", "{}", -1, false, {}, false},
        DownlinkCase{"AbsurdCountIsRefused",
                     R"({"total_received_video_count":2147483647,"peer_downlink_info":[{"userId":"u"}]})", 0, false,
                     {}, true}),
    [](const ::testing::TestParamInfo<DownlinkCase>& info) { return std::string(info.param.name); });

TEST(ReadDownlinkNetworkInfoTest, CopiesOutliveTheDocumentAndAReadReleasesTheEarlierOne) {
  OwnedDownlinkNetworkInfo owned;
  {
    json j = json::parse(R"({"total_received_video_count":1,"peer_downlink_info":[{"userId":"first"}]})");
    readDownlinkNetworkInfo(owned, j);
    // The copy's userId pointer differs from the document string's buffer, so the text was copied
    // rather than borrowed.
    EXPECT_NE(owned.info().peer_downlink_info[0].userId, j["peer_downlink_info"][0]["userId"].get_ptr<std::string*>()->c_str());
  }
  ASSERT_NE(owned.info().peer_downlink_info, nullptr);
  // j has been destroyed, yet the copied text still reads "first".
  EXPECT_STREQ(owned.info().peer_downlink_info[0].userId, "first");

  json again = json::parse(R"({"total_received_video_count":2,"peer_downlink_info":[{},{"userId":"second"}]})");
  // A second read replaces the first result completely. The count becomes 2, and element 0 has no
  // userId even though the first read had one there.
  readDownlinkNetworkInfo(owned, again);
  ASSERT_EQ(owned.info().total_received_video_count, 2);
  EXPECT_EQ(owned.info().peer_downlink_info[0].userId, nullptr);
  EXPECT_STREQ(owned.info().peer_downlink_info[1].userId, "second");
  // The sanitizer build reports the first array or its copy if either leaked.
}

// The generic from_json ignores the count key (5 here) and takes the array length, 2. It copies
// each userId into a binary under that element's own _tovu_data.
TEST(DownlinkNetworkInfoTest, GenericDecoderKeepsPrivateCopiesInTheDocument) {
  json j = json::parse(R"({"peer_downlink_info":[{"userId":"u1"},{}],"total_received_video_count":5})");
  DownlinkNetworkInfo info;
  from_json(j, info);
  ASSERT_EQ(info.total_received_video_count, 2);
  const std::string* original = j["peer_downlink_info"][0]["userId"].get_ptr<std::string*>();
  ASSERT_NE(info.peer_downlink_info[0].userId, nullptr);
  EXPECT_NE(info.peer_downlink_info[0].userId, original->c_str());
  EXPECT_EQ(static_cast<const void*>(info.peer_downlink_info[0].userId),
            j["peer_downlink_info"][0]["_tovu_data"]["userId"].get_binary().data());
  // Changing the document's string leaves the copy as "u1", because the record points at the
  // binary copy.
  j["peer_downlink_info"][0]["userId"] = "changed";
  EXPECT_STREQ(info.peer_downlink_info[0].userId, "u1");
  EXPECT_EQ(info.peer_downlink_info[1].userId, nullptr);
}

// txKBitRate keeps the low 16 bits: 70000 - 65536 = 4464.
TEST(StatsTest, SixteenBitMembersKeepTheLowBits) {
  RtcStats stats;
  from_json(json::parse(R"({"txKBitRate":70000,"userCount":3})"), stats);
  EXPECT_EQ(stats.txKBitRate, 4464);
  json out;
  to_json(out, stats);
  // userCount is written as the number given, not replaced by an array length.
  EXPECT_EQ(out["userCount"], 3) << "a plain number, not the count of an array";
}

}  // namespace
}  // namespace rtc
}  // namespace velmo
