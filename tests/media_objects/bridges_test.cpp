// The hand-written bridges of this family: the music bridge's chart and song
// lists (null collections, null items, the collection given back once), the
// recorder bridge's handle, and the transcoder bridge's null texts.
#include <gtest/gtest.h>

#include <vector>

#include "bridges/MediaRecorderObserver.h"
#include "bridges/MusicContentCenterEventHandler.h"
#include "gen/H265TranscoderObserver.h"
#include "sdk/gen/velmo_records.h"
#include "sdk/velmo_result_objects.h"
#include "sdk_doubles.h"

namespace tovu_media_objects_test {
namespace {

using velmo::rtc::Music;
using velmo::rtc::MusicChartInfo;
using velmo::rtc::RefPtr;

// Collections whose items are given by the test, null ones included; they
// count their references and are owned by the test.
class Charts : public velmo::rtc::MusicChartCollection {
 public:
  std::vector<MusicChartInfo*> items;
  // Counts AddRef and Release calls only. Release never deletes, because these collections live on
  // the test's stack; the tests check refs is back at 0 after each callback.
  int refs = 0;
  void AddRef() override { ++refs; }
  int32_t Release() override { return --refs; }
  bool HasReferences() const override { return refs > 0; }
  int getCount() override { return static_cast<int>(items.size()); }
  MusicChartInfo* getItem(int index) override { return items[index]; }
};

class Songs : public velmo::rtc::MusicCollection {
 public:
  std::vector<Music*> items;
  int refs = 0;
  void AddRef() override { ++refs; }
  int32_t Release() override { return --refs; }
  bool HasReferences() const override { return refs > 0; }
  int getCount() override { return static_cast<int>(items.size()); }
  // Fixed paging values that are not derived from items, so the test can tell they are copied into
  // the page as they stand.
  int getTotal() override { return 40; }
  int getPage() override { return 1; }
  int getPageSize() override { return 20; }
  Music* getItem(int index) override { return items[index]; }
};

class MusicBridge : public ::testing::Test {
 protected:
  // Each test gets a fresh bridge and handler, so handler_.events holds only that test's events
  // once addEventHandler has run.
  velmo::tovu::rtc::MusicContentCenterEventHandler bridge_;
  Handler handler_;
};

// A null request id and a null collection still produce an event: the id becomes "" and the result
// an empty array, with the reason passed through (3 here).
TEST_F(MusicBridge, ChartList) {
  bridge_.addEventHandler(&handler_);
  bridge_.onMusicChartsResult(nullptr, nullptr, 3);
  MusicChartInfo named{"top", 1};
  MusicChartInfo unnamed{nullptr, 2};
  Charts charts;
  // The null entry in the middle is left out of the JSON, and the chart with a null name becomes
  // chartName "". So three items yield two entries.
  charts.items = {&named, nullptr, &unnamed};
  bridge_.onMusicChartsResult("r", RefPtr<velmo::rtc::MusicChartCollection>(&charts), 0);
  ASSERT_EQ(handler_.events.size(), 2u);
  EXPECT_EQ(handler_.events[0].event, "MusicContentCenterEventHandler_onMusicChartsResult_fb18135");
  EXPECT_EQ(handler_.events[0].data, json::parse(R"({"requestId":"","result":[],"reason":3})"));
  EXPECT_EQ(handler_.events[1].data["result"],
            json::parse(R"([{"chartName":"top","id":1},{"chartName":"","id":2}])"));
  EXPECT_EQ(charts.refs, 0) << "given back when the callback ends";
}

TEST_F(MusicBridge, SongPage) {
  bridge_.addEventHandler(&handler_);
  // A null song collection gives an empty object as result, whereas a null chart list gives an
  // empty array.
  bridge_.onMusicCollectionResult("r", nullptr, 0);
  Music a{};
  a.songCode = 11;
  a.name = "a";
  Songs songs;
  songs.items = {&a, nullptr};
  bridge_.onMusicCollectionResult("r", RefPtr<velmo::rtc::MusicCollection>(&songs), 1);
  ASSERT_EQ(handler_.events.size(), 2u);
  EXPECT_EQ(handler_.events[0].data["result"], json::object());
  const json& page = handler_.events[1].data["result"];
  // count is taken from getCount (2), while music holds just the one non-null song.
  EXPECT_EQ(page["count"], 2) << "the collection's count, even with an item left out";
  EXPECT_EQ(page["total"], 40);
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["pageSize"], 20);
  ASSERT_EQ(page["music"].size(), 1u);
  EXPECT_EQ(page["music"][0]["songCode"], 11);
  EXPECT_EQ(songs.refs, 0);
}

// No handler is added, yet both callbacks must still release the reference their RefPtr took.
TEST_F(MusicBridge, CollectionGivenBackWithNobodyListening) {
  Charts charts;
  Songs songs;
  bridge_.onMusicChartsResult("r", RefPtr<velmo::rtc::MusicChartCollection>(&charts), 0);
  bridge_.onMusicCollectionResult("r", RefPtr<velmo::rtc::MusicCollection>(&songs), 0);
  EXPECT_EQ(charts.refs, 0);
  EXPECT_EQ(songs.refs, 0);
}

TEST(RecorderBridge, HandleAndReference) {
  TestRecorder recorder;
  Handler handler;
  {
    velmo::tovu::rtc::MediaRecorderObserver bridge{RefPtr<velmo::rtc::IMediaRecorder>(&recorder)};
    // refs reaches 0 only when the bridge leaves this scope, which the check after the block
    // confirms.
    EXPECT_EQ(recorder.refs, 1) << "the bridge keeps its own reference";
    bridge.addEventHandler(&handler);
    // A null channel id becomes "". The uid 4294967295 is the largest 32-bit unsigned value and
    // must appear in the JSON unchanged.
    bridge.onRecorderStateChanged(nullptr, 4294967295u, 1, 2);
  }
  EXPECT_EQ(recorder.refs, 0);
  ASSERT_EQ(handler.events.size(), 1u);
  EXPECT_EQ(handler.events[0].data,
            (json{{"channelId", ""},
                  {"uid", 4294967295u},
                  {"state", 1},
                  {"reason", 2},
                  {"nativeHandle", velmo::tovu::rtc::recorderHandle(&recorder)}}));
  // A null recorder's handle is the text "0".
  EXPECT_EQ(velmo::tovu::rtc::recorderHandle(nullptr), "0");
}

TEST(TranscoderBridge, NullChannelIsEmptyText) {
  velmo::tovu::rtc::H265TranscoderObserver bridge;
  Handler handler;
  bridge.addEventHandler(&handler);
  // A null transcode channel is sent as "", while the origin text passes through.
  bridge.onQueryChannel(0, "o", nullptr);
  ASSERT_EQ(handler.events.size(), 1u);
  EXPECT_EQ(handler.events[0].data, (json{{"result", 0}, {"originChannel", "o"}, {"transcodeChannel", ""}}));
}

}  // namespace
}  // namespace tovu_media_objects_test
