// Music collections built from a result event's JSON: contents, counts that
// never exceed the decoded items, reference counting, and item lifetime.
#include "model/media_music_collections.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmo::rtc::createMusicChartCollection;
using velmo::rtc::createMusicCollection;
using velmo::rtc::MusicChartCollectionFromJson;
using velmo::rtc::MusicCollectionFromJson;
using velmo::rtc::RefPtr;
using velmo::tovu::json;

// Parsing without exceptions turns malformed text into a discarded value instead of throwing.
json parse(const char* text) { return json::parse(text, nullptr, false); }

// Each array entry becomes an item, non-objects included. A missing or non-string chartName gives
// null, a missing id gives 0, and id true reads as 1. Indexes 4 and -1 lie outside the four items
// and give null.
TEST(MusicChartCollection, CopiesEachEntry) {
  auto charts = createMusicChartCollection(parse(R"([{"chartName": "top", "id": 3}, {}, 7, {"chartName": 1, "id": true}])"));
  ASSERT_TRUE(charts);
  ASSERT_EQ(charts->getCount(), 4);
  EXPECT_STREQ(charts->getItem(0)->chartName, "top");
  EXPECT_EQ(charts->getItem(0)->id, 3);
  EXPECT_EQ(charts->getItem(1)->chartName, nullptr);
  EXPECT_EQ(charts->getItem(1)->id, 0);
  EXPECT_EQ(charts->getItem(2)->chartName, nullptr);
  EXPECT_EQ(charts->getItem(3)->chartName, nullptr);
  EXPECT_EQ(charts->getItem(3)->id, 1);
  EXPECT_EQ(charts->getItem(4), nullptr);
  EXPECT_EQ(charts->getItem(-1), nullptr);
}

// The name is longer than a small-string buffer, so the check passes only if the collection keeps
// its own copy after the document is destroyed.
TEST(MusicChartCollection, NamesOutliveTheDocument) {
  RefPtr<MusicChartCollectionFromJson> charts;
  {
    json doc = parse(R"([{"chartName": "a chart name longer than any small-string buffer", "id": 1}])");
    charts = createMusicChartCollection(doc);
  }
  EXPECT_STREQ(charts->getItem(0)->chartName, "a chart name longer than any small-string buffer");
}

// fillFromJson drops the earlier items. Input that is not an array leaves the collection empty,
// and getItem(0) then gives null.
TEST(MusicChartCollection, RefillingReplacesTheItems) {
  auto charts = createMusicChartCollection(parse(R"([{"chartName": "a"}, {"chartName": "b"}])"));
  charts->fillFromJson(parse(R"([{"chartName": "c", "id": 9}])"));
  ASSERT_EQ(charts->getCount(), 1);
  EXPECT_STREQ(charts->getItem(0)->chartName, "c");
  charts->fillFromJson(parse(R"({"not": "an array"})"));
  EXPECT_EQ(charts->getCount(), 0);
  EXPECT_EQ(charts->getItem(0), nullptr);
}

struct PageCase {
  const char* name;
  const char* json;
  int count;
  int total;
  int page;
  int pageSize;
};

class MusicCollectionPage : public ::testing::TestWithParam<PageCase> {};

// getCount is the smaller of "count" and the decoded songs, never negative. Every index below it
// yields an item, and the index equal to it yields null.
TEST_P(MusicCollectionPage, CountNeverExceedsTheSongs) {
  const PageCase& c = GetParam();
  auto songs = createMusicCollection(parse(c.json));
  ASSERT_TRUE(songs);
  EXPECT_EQ(songs->getCount(), c.count);
  EXPECT_EQ(songs->getTotal(), c.total);
  EXPECT_EQ(songs->getPage(), c.page);
  EXPECT_EQ(songs->getPageSize(), c.pageSize);
  for (int i = 0; i < c.count; ++i) EXPECT_NE(songs->getItem(i), nullptr) << i;
  EXPECT_EQ(songs->getItem(c.count), nullptr);
  EXPECT_EQ(songs->getItem(-1), nullptr);
}

// total, page and pageSize default to 10 when absent. A count of 5 with two songs gives 2, and a
// missing or negative count gives 0 even with songs. A document that is not an object leaves every
// default.
INSTANTIATE_TEST_SUITE_P(
    Pages, MusicCollectionPage,
    ::testing::Values(PageCase{"CountAboveSongs", R"({"count": 5, "music": [{}, {}]})", 2, 10, 10, 10},
                      PageCase{"CountBelowSongs", R"({"count": 1, "music": [{}, {}]})", 1, 10, 10, 10},
                      PageCase{"NoSongs", R"({"count": 1})", 0, 10, 10, 10},
                      PageCase{"MusicNotAnArray", R"({"count": 1, "music": {}})", 0, 10, 10, 10},
                      PageCase{"NegativeCount", R"({"count": -4, "music": [{}]})", 0, 10, 10, 10},
                      PageCase{"NoCount", R"({"total": 7, "music": [{}]})", 0, 7, 10, 10},
                      PageCase{"PageGeometry", R"({"page": 2, "pageSize": 20})", 0, 10, 2, 20},
                      PageCase{"NotAnObject", R"([1, 2])", 0, 10, 10, 10}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// The song's texts and arrays are copied out of the event's document. lyricCount follows the
// list's size (3), not the given 9; true reads as 1 and "x" as 0. A non-object mvProperty entry
// gives null texts.
TEST(MusicCollection, SongsKeepTheirTextsAndArraysAfterTheEvent) {
  RefPtr<MusicCollectionFromJson> songs;
  {
    json doc = parse(R"({"count": 1, "music": [{"songCode": 12, "name": "a song name beyond small buffers",
        "lyricList": [1, true, "x"], "lyricCount": 9,
        "climaxSegmentList": [{"startTimeMs": 5, "endTimeMs": 9}],
        "mvPropertyList": [{"resolution": "720p", "bandwidth": "2M"}, 3]}]})");
    songs = createMusicCollection(doc);
  }
  const auto* song = songs->getItem(0);
  ASSERT_NE(song, nullptr);
  EXPECT_EQ(song->songCode, 12);
  EXPECT_STREQ(song->name, "a song name beyond small buffers");
  ASSERT_EQ(song->lyricCount, 3);
  EXPECT_EQ(song->lyricList[0], 1);
  EXPECT_EQ(song->lyricList[1], 1);
  EXPECT_EQ(song->lyricList[2], 0);
  ASSERT_EQ(song->climaxSegmentCount, 1);
  EXPECT_EQ(song->climaxSegmentList[0].endTimeMs, 9);
  ASSERT_EQ(song->mvPropertyCount, 2);
  EXPECT_STREQ(song->mvPropertyList[0].bandwidth, "2M");
  EXPECT_EQ(song->mvPropertyList[1].resolution, nullptr);
}

// The collections free themselves; the sanitizer build turns a second free
// or a leak into a failure.
TEST(MusicCollection, LastReleaseDeletes) {
  // A new collection starts with no references. The Release that brings the count to 0 deletes it,
  // so songs must not be used after that.
  auto* songs = new MusicCollectionFromJson();
  EXPECT_FALSE(songs->HasReferences());
  songs->AddRef();
  songs->AddRef();
  EXPECT_EQ(songs->Release(), 1);
  EXPECT_TRUE(songs->HasReferences());
  EXPECT_EQ(songs->Release(), 0);  // deletes
}

// Release at zero returns 0 and leaves the object alive, as the HasReferences call after it relies
// on. The following AddRef and Release then free it exactly once.
TEST(MusicCollection, ReleaseWithoutReferenceNeverUnderflows) {
  auto* charts = new MusicChartCollectionFromJson();
  EXPECT_EQ(charts->Release(), 0);
  EXPECT_FALSE(charts->HasReferences());
  // A count driven below zero would reach zero again here and free twice.
  charts->AddRef();
  EXPECT_TRUE(charts->HasReferences());
  EXPECT_EQ(charts->Release(), 0);  // deletes, once
}

TEST(MusicCollection, HandlerReferenceOutlivesTheFiringReference) {
  RefPtr<MusicCollectionFromJson> kept;
  {
    // Copying the RefPtr adds a reference, so the collection survives when the firing reference
    // leaves the scope.
    RefPtr<MusicCollectionFromJson> firing = createMusicCollection(parse(R"({"count": 1, "music": [{"name": "n"}]})"));
    kept = firing;  // what a handler does when it keeps the collection
  }
  ASSERT_TRUE(kept->HasReferences());
  EXPECT_STREQ(kept->getItem(0)->name, "n");
}

}  // namespace
