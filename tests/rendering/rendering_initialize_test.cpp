// Initialisation against an SDK engine: the media engine is obtained, the
// rendering registers itself as video frame renderer, and gives everything
// back when it goes.
#include <gtest/gtest.h>

#include <vector>

#include "gen/fake_default_interfaces.h"
#include "rendering/tovu_rtc_rendering_impl.h"
#include "tovu_logger.h"
#include "tovu_test_support.h"

namespace {

using namespace velmo::tovu;

// What the recording media engine received; it lives outside the rendering's scope so the test can
// still read it after the rendering's destructor has run.
struct MediaEngineRecord {
  std::vector<velmo::rtc::IVideoFrameObserver*> added;
  std::vector<velmo::rtc::IVideoFrameObserver*> removed;
  int releases = 0;
};

// Records each renderer added or removed and each release in the shared MediaEngineRecord, and
// answers 0 to every add and remove.
class RecordingMediaEngine : public velmo::media::DefaultIMediaEngine {
 public:
  explicit RecordingMediaEngine(MediaEngineRecord& record) : record_(record) {}
  int addVideoFrameRenderer(velmo::rtc::IVideoFrameObserver* renderer) override {
    record_.added.push_back(renderer);
    return 0;
  }
  int removeVideoFrameRenderer(velmo::rtc::IVideoFrameObserver* renderer) override {
    record_.removed.push_back(renderer);
    return 0;
  }
  void release() override { ++record_.releases; }

 private:
  MediaEngineRecord& record_;
};

// Hands out media engines in turn; answers `code` to every query.
class SdkEngine : public velmo::rtc::DefaultIRtcEngine {
 public:
  // Every call is counted and its id kept, even when it fails. A nonzero `code` is returned
  // without writing `*inter`. Otherwise the engines are handed out in list order, then null once
  // the list is used up: with {&media, &media}, the first two calls both give &media and a third
  // gives null.
  int queryInterface(velmo::rtc::InterfaceId iid, void** inter) override {
    ++queries;
    lastIid = iid;
    if (code != 0) return code;
    *inter = next < mediaEngines.size() ? mediaEngines[next++] : nullptr;
    return 0;
  }
  std::vector<velmo::media::IMediaEngine*> mediaEngines;
  size_t next = 0;
  int code = 0;
  int queries = 0;
  int lastIid = 0;
};

// The SDK engine hands out the same media engine twice, so the second Initialize receives the
// pointer the rendering already holds.
TEST(RenderingInitialize, RegistersWithTheMediaEngineAndGivesItBack) {
  MediaEngineRecord record;
  RecordingMediaEngine media(record);
  SdkEngine sdk;
  sdk.mediaEngines = {&media, &media};
  velmo::rtc::IVideoFrameObserver* self = nullptr;
  {
    TovuRtcRenderingImpl rendering(&sdk);
    self = &rendering;
    rendering.Initialize();
    EXPECT_EQ(sdk.lastIid, 4);
    ASSERT_EQ(record.added.size(), 1u);
    EXPECT_EQ(record.added[0], self);
    rendering.Initialize();  // the same media engine again: added again, not released
    EXPECT_EQ(record.added.size(), 2u);
    EXPECT_EQ(record.releases, 0);
  }
  // Although it was added twice, the rendering is removed once and the engine released once, by
  // the destructor.
  EXPECT_EQ(record.removed, std::vector<velmo::rtc::IVideoFrameObserver*>{self});
  EXPECT_EQ(record.releases, 1);
}

// Two distinct media engines: the second Initialize swaps one for the other.
TEST(RenderingInitialize, ANewMediaEngineReplacesTheOldOne) {
  MediaEngineRecord first, second;
  RecordingMediaEngine a(first), b(second);
  SdkEngine sdk;
  sdk.mediaEngines = {&a, &b};
  {
    TovuRtcRenderingImpl rendering(&sdk);
    rendering.Initialize();
    rendering.Initialize();
    EXPECT_EQ(first.releases, 1) << "the old one is given back at once";
    EXPECT_EQ(second.added.size(), 1u);
  }
  // The first engine was released at the swap but never had the renderer removed; only the engine
  // held at destruction gets a removal.
  EXPECT_TRUE(first.removed.empty());
  EXPECT_EQ(second.removed.size(), 1u);
  EXPECT_EQ(second.releases, 1);
}

// Both a failing query and a null SDK engine leave the rendering with no media engine, and each
// logs both messages, hence two occurrences of each.
TEST(RenderingInitialize, AFailedQueryLeavesNothingToGiveBack) {
  tovu_test::TempDir dir;
  setLogPath(dir.str());
  MediaEngineRecord record;
  RecordingMediaEngine media(record);
  SdkEngine sdk;
  sdk.mediaEngines = {&media};
  sdk.code = -1;
  {
    TovuRtcRenderingImpl rendering(&sdk);
    rendering.Initialize();
    // The failed query is made once and not retried.
    EXPECT_EQ(sdk.queries, 1);
  }
  {
    TovuRtcRenderingImpl rendering(nullptr);
    rendering.Initialize();
  }
  // The log is read before the log path is reset.
  const std::string log = tovu_test::readFile(dir.file(kLogFileName));
  setLogPath("");
  EXPECT_TRUE(record.added.empty());
  EXPECT_TRUE(record.removed.empty());
  EXPECT_EQ(record.releases, 0);
  EXPECT_EQ(tovu_test::countOccurrences(log, "initialize rendering"), 2u) << log;
  EXPECT_EQ(tovu_test::countOccurrences(log, "initialize failed, media_engine is null"), 2u) << log;
}

}  // namespace
