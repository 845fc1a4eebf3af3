// The JSON list written for the screen-capture sources a query answered.
#include "model/media_screen_capture_sources_json.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using velmo::rtc::IScreenCaptureSources;
using velmo::rtc::ScreenCaptureSourceInfo;
using velmo::rtc::ScreenCaptureSourceList;
using velmo::tovu::json;

// FakeSources serves a fixed vector as the list. getSourceInfo uses at(), so an index past the end
// throws std::out_of_range instead of reading out of bounds. release does nothing, because the
// object belongs to the test.
class FakeSources : public IScreenCaptureSources {
 public:
  explicit FakeSources(std::vector<ScreenCaptureSourceInfo> items) : items_(std::move(items)) {}
  ~FakeSources() override = default;
  size_t getCount() override { return items_.size(); }
  ScreenCaptureSourceInfo getSourceInfo(size_t index) override { return items_.at(index); }
  bool empty() override { return items_.empty(); }
  void release() override {}

 private:
  std::vector<ScreenCaptureSourceInfo> items_;
};

TEST(ScreenCaptureSourceList, WritesOneObjectPerItemInListOrder) {
  ScreenCaptureSourceInfo screen;
  screen.type = 1;
  // 1 << 40 is 1099511627776, which needs more than 32 bits, so the check on out[0]["sourceId"]
  // shows that the id is written as a full 64-bit number.
  screen.sourceId = int64_t{1} << 40;
  screen.sourceName = "Display 1";
  screen.primaryMonitor = true;
  // The address 255 is made from an integer and is never dereferenced. The writer reports it
  // twice: as the number 255 and as its decimal text "255" under buffer_str.
  screen.thumbImage.buffer = reinterpret_cast<void*>(uintptr_t{255});
  screen.thumbImage.width = 320;
  ScreenCaptureSourceInfo window;
  window.sourceId = 7;
  window.sourceTitle = "Editor";
  window.position.width = 800;
  FakeSources sources({screen, window});

  json out = ScreenCaptureSourceList(&sources);
  ASSERT_TRUE(out.is_array());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["sourceId"], int64_t{1099511627776});
  EXPECT_EQ(out[0]["sourceName"], "Display 1");
  EXPECT_EQ(out[0]["primaryMonitor"], true);
  EXPECT_EQ(out[0]["thumbImage"]["buffer"], 255u);
  EXPECT_EQ(out[0]["thumbImage"]["buffer_str"], "255");
  EXPECT_EQ(out[0]["thumbImage"]["width"], 320u);
  EXPECT_EQ(out[1]["sourceId"], 7);
  // window never sets sourceName, yet the encoding holds "" rather than null. An unset name is
  // therefore written as an empty string, not left out.
  EXPECT_EQ(out[1]["sourceName"], "");
  EXPECT_EQ(out[1]["sourceTitle"], "Editor");
  EXPECT_EQ(out[1]["position"]["width"], 800);
}

TEST(ScreenCaptureSourceList, NoListOrAnEmptyOneIsAnEmptyArray) {
  FakeSources none({});
  // Both a null list pointer and a list with zero items must produce an empty JSON array. The
  // streamed label names whichever case failed.
  for (IScreenCaptureSources* sources : {static_cast<IScreenCaptureSources*>(nullptr),
                                         static_cast<IScreenCaptureSources*>(&none)}) {
    // out starts as a non-empty object, so the equality check below proves that to_json replaces
    // the whole value rather than merging into it.
    json out = {{"stale", 1}};
    to_json(out, ScreenCaptureSourceList(sources));
    EXPECT_EQ(out, json::array()) << (sources ? "empty list" : "no list");
  }
}

}  // namespace
