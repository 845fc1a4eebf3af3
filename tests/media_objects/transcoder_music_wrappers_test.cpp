// The transcoder and music content centre wrappers over SDK doubles: the
// interface query and its retry, registration answers, and what each wrapper
// leaves behind on the SDK when it goes.
#include <gtest/gtest.h>

#include <string>

#include "impl/IMusicContentCenter_Wrapper.h"
#include "impl/IVelmoH265Transcoder_wrapper.h"
#include "sdk_doubles.h"
#include "test_deferred_calls.h"

namespace tovu_media_objects_test {
namespace {

using tovu_test::testLater;

using velmo::tovu::rtc::IH265TranscoderWrapper;
using velmo::tovu::rtc::IMusicContentCenterWrapper;

// These tests drive the H.265 transcoder and music content centre wrappers through callApi against
// SDK doubles, then read what reached the SDK from the doubles' logs, counters and stored
// pointers. engine_.queryCode makes the engine's interface query fail with that code, and
// log.codes makes a named SDK call return a chosen code. Each fixture links its double into the
// engine in SetUp, before any wrapper exists. Destruction is checked by ending a wrapper's scope
// and then reading the fixture's doubles, which outlive it.
constexpr const char kEnable[] = "H265Transcoder_enableTranscode_a0779eb";
constexpr const char kRegister[] = "H265Transcoder_registerTranscoderObserver_e1ee996";
constexpr const char kUnregister[] = "H265Transcoder_unregisterTranscoderObserver_e1ee996";
const json kChannel = {{"token", "t"}, {"channel", "c"}, {"uid", 1}};

class TranscoderWrapper : public ::testing::Test {
 protected:
  // SetUp runs before the test body, so the transcoder is already reachable through the engine
  // when the wrapper is built.
  void SetUp() override { engine_.transcoder = &transcoder_; }
  TestTranscoder transcoder_;
  TestEngine engine_;
};

TEST_F(TranscoderWrapper, QueryFailureIsTheResultAndIsRetried) {
  IH265TranscoderWrapper wrapper(&engine_, testLater());
  // With the query failing, its code 3 becomes the answer's result and code stays 0, even for an
  // empty parameter object.
  engine_.queryCode = 3;
  WrapperAnswer a = callApi(wrapper, kEnable, json::object());
  EXPECT_EQ(a.code, 0) << "no parameter is read";
  EXPECT_EQ(a.result, (json{{"result", 3}}));
  a = callApi(wrapper, kRegister, json::object());
  EXPECT_EQ(a.result, (json{{"result", 3}}));
  engine_.queryCode = 0;
  a = callApi(wrapper, kEnable, kChannel);
  EXPECT_EQ(a.result, (json{{"result", 0}}));
  callApi(wrapper, kEnable, kChannel);
  // Worked count: the enable and register calls each query and fail (2), the next enable succeeds
  // (3), and the last enable reuses the kept interface, so there is no fourth query.
  EXPECT_EQ(engine_.log.count("queryInterface"), 3u) << "queried until it worked, then kept";
  EXPECT_EQ(transcoder_.refs, 1) << "the one reference the wrapper keeps";
}

TEST_F(TranscoderWrapper, NoEngine) {
  // A null engine is answered before any parameter is read: not-available with a null result for
  // each of the three calls.
  IH265TranscoderWrapper wrapper(nullptr, testLater());
  for (const char* api : {kEnable, kRegister, kUnregister}) {
    const WrapperAnswer a = callApi(wrapper, api, kChannel);
    EXPECT_EQ(a.code, TOVU_ERR_NOT_AVAILABLE) << api;
    EXPECT_TRUE(a.result.is_null()) << api;
  }
}

TEST_F(TranscoderWrapper, RefusalsLeaveListAndRegistrationAsTheyWere) {
  IH265TranscoderWrapper wrapper(&engine_, testLater());
  Handler h;
  // The -8 refusal comes back as the result. The second register reaches the SDK again, so the
  // refused attempt left no registration behind.
  transcoder_.log.codes["registerTranscoderObserver"] = -8;
  EXPECT_EQ(callApi(wrapper, kRegister, json{{"event", h.address()}}).result, (json{{"result", -8}}));
  transcoder_.log.codes.clear();
  EXPECT_EQ(callApi(wrapper, kRegister, json{{"event", h.address()}}).result, (json{{"result", 0}}));
  EXPECT_EQ(transcoder_.log.count("registerTranscoderObserver"), 2u) << "retried after the refusal";

  // A refused unregister keeps the bridge on the transcoder and the handler on the list, so a
  // direct onEnableTranscode still reaches h.
  transcoder_.log.codes["unregisterTranscoderObserver"] = -9;
  EXPECT_EQ(callApi(wrapper, kUnregister, json{{"event", h.address()}}).result, (json{{"result", -9}}));
  ASSERT_NE(transcoder_.observer, nullptr);
  transcoder_.observer->onEnableTranscode(0);
  EXPECT_EQ(h.events.size(), 1u) << "the handler stays after a refused unregistration";
  transcoder_.log.codes.clear();
  EXPECT_EQ(callApi(wrapper, kUnregister, json{{"event", h.address()}}).result, (json{{"result", 0}}));
  EXPECT_EQ(transcoder_.observer, nullptr);
  // Without "event", or with a handler that is not listed, nothing reaches
  // the SDK.
  EXPECT_EQ(callApi(wrapper, kRegister, json{{"event", h.address()}}).code, 0);
  const size_t before = transcoder_.log.ops.size();
  EXPECT_EQ(callApi(wrapper, kUnregister, json::object()).code, TOVU_ERR_INVALID_PARAMS);
  Handler stranger;
  EXPECT_EQ(callApi(wrapper, kUnregister, json{{"event", stranger.address()}}).result, (json{{"result", 0}}));
  EXPECT_EQ(transcoder_.log.ops.size(), before);
  EXPECT_NE(transcoder_.observer, nullptr);
}

TEST_F(TranscoderWrapper, GoingTakesTheBridgeOffTheTranscoder) {
  {
    IH265TranscoderWrapper wrapper(&engine_, testLater());
    Handler h;
    callApi(wrapper, kRegister, json{{"event", h.address()}});
    ASSERT_NE(transcoder_.observer, nullptr);
  }
  // Leaving the scope destroys the wrapper: the bridge is removed and the one reference taken by
  // the query is released to 0.
  EXPECT_EQ(transcoder_.observer, nullptr);
  EXPECT_EQ(transcoder_.refs, 0);
}

constexpr const char kInitialize[] = "MusicContentCenter_initialize_df70304";
constexpr const char kCaches[] = "MusicContentCenter_getCaches_c4f9978";

class MusicWrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    // The centre writes into the engine's log, so the calls from both land in one ordered list;
    // the destruction test relies on this.
    centre_.log = &engine_.log;
    engine_.centre = &centre_;
  }
  TestCentre centre_;
  TestEngine engine_;
};

TEST_F(MusicWrapper, InitializeHandsTheSdkTheWrappersBridge) {
  IMusicContentCenterWrapper wrapper(&engine_, testLater());
  Handler h;
  EXPECT_EQ(callApi(wrapper, "MusicContentCenter_registerEventHandler_ae49451", json{{"event", h.address()}}).result,
            (json{{"result", 0}}));
  // The texts the SDK got point into the parameters: they stay alive here.
  const json params = {{"configuration", {{"eventHandler", 4096}, {"appId", "a"}}}};
  const WrapperAnswer a = callApi(wrapper, kInitialize, params);
  EXPECT_EQ(a.result, (json{{"result", 0}}));
  EXPECT_EQ(centre_.configuration.maxCacheSize, 10);
  EXPECT_STREQ(centre_.configuration.appId, "a");
  ASSERT_NE(centre_.handler, nullptr);
  EXPECT_NE(reinterpret_cast<uintptr_t>(centre_.handler), 4096u);
  // A null lyric URL from the SDK reaches the handler as an empty string.
  centre_.handler->onLyricResult("r", 5, nullptr, 0);
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0].data["lyricUrl"], "");
}

TEST_F(MusicWrapper, CacheListNeverExceedsTheStorage) {
  IMusicContentCenterWrapper wrapper(&engine_, testLater());
  // adjustCount stands in for the SDK rewriting the count. Asked for 3 and told 1, the wrapper
  // returns 1 entry.
  centre_.adjustCount = [](int32_t* count) { *count = 1; };
  WrapperAnswer a = callApi(wrapper, kCaches, json{{"cacheInfoSize", 3}});
  EXPECT_EQ(centre_.countSeen, 3);
  EXPECT_TRUE(centre_.storageSeen);
  EXPECT_EQ(a.result["cacheInfoSize"], 1);
  EXPECT_EQ(a.result["cacheInfo"].size(), 1u);
  // Asked for 2 while the SDK claims 1000 and fails with -1, the wrapper reports the raw count of
  // 1000 but lists only the 2 allocated entries.
  centre_.adjustCount = [](int32_t* count) { *count = 1000; };
  engine_.log.codes["getCaches"] = -1;
  a = callApi(wrapper, kCaches, json{{"cacheInfoSize", 2}});
  EXPECT_EQ(a.result["result"], -1);
  EXPECT_EQ(a.result["cacheInfoSize"], 1000);
  EXPECT_EQ(a.result["cacheInfo"].size(), 2u) << "never more entries than were allocated";
  centre_.adjustCount = nullptr;
  // With no adjustment and a count of 0, no storage is handed over and the list comes back empty.
  a = callApi(wrapper, kCaches, json{{"cacheInfoSize", 0}});
  EXPECT_FALSE(centre_.storageSeen) << "no storage for a count of 0";
  EXPECT_EQ(a.result["cacheInfo"], json::array());
}

TEST_F(MusicWrapper, NoEngineAndQueryFailure) {
  IMusicContentCenterWrapper orphan(nullptr, testLater());
  EXPECT_EQ(callApi(orphan, kCaches, json{{"cacheInfoSize", 1}}).code, TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(callApi(orphan, kInitialize, json{{"configuration", json::object()}}).code, TOVU_ERR_NOT_AVAILABLE);
  // With a null engine, registering a handler still answers 0, while the calls that need the SDK
  // answer not-available and release answers not-supported.
  EXPECT_EQ(callApi(orphan, "MusicContentCenter_registerEventHandler_ae49451", json{{"event", 1}}).code, 0);
  EXPECT_EQ(callApi(orphan, "MusicContentCenter_release", json()).code, TOVU_ERR_NOT_SUPPORTED);

  IMusicContentCenterWrapper wrapper(&engine_, testLater());
  // The failed query code 3 becomes the result for different music calls, just as it does for the
  // transcoder.
  engine_.queryCode = 3;
  WrapperAnswer a = callApi(wrapper, kCaches, json::object());
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, (json{{"result", 3}}));
  a = callApi(wrapper, "MusicContentCenter_getMusicCharts_66d4ecd", json::object());
  EXPECT_EQ(a.result, (json{{"result", 3}}));
  engine_.queryCode = 0;
  a = callApi(wrapper, kCaches, json{{"cacheInfoSize", 0}});
  EXPECT_EQ(a.result["result"], 0);
}

// The option goes to the SDK only as text; any other kind counts as none.
TEST_F(MusicWrapper, InternalSongCodeOption) {
  IMusicContentCenterWrapper wrapper(&engine_, testLater());
  struct Case {
    json params;
    json option;
  };
  // Only a text option is passed through unchanged. A number, null or a missing key all reach the
  // SDK as no option, which is seen as null.
  const Case cases[] = {
      {{{"songCode", 7}, {"jsonOption", "{}"}}, "{}"},
      {{{"songCode", 7}, {"jsonOption", 4}}, json()},
      {{{"songCode", 7}, {"jsonOption", nullptr}}, json()},
      {{{"songCode", 7}}, json()},
  };
  for (const Case& c : cases) {
    const WrapperAnswer a = callApi(wrapper, "MusicContentCenter_getInternalSongCode_3a3d1e7", c.params);
    EXPECT_EQ(a.result, (json{{"result", 0}, {"internalSongCode", -7}})) << c.params.dump();
    EXPECT_EQ(centre_.optionSeen, c.option) << c.params.dump();
  }
  // The double answers with the code negated. Here -2.9 is truncated toward zero to -2 and comes
  // back as 2, in the same way 7 came back as -7 above.
  const WrapperAnswer a = callApi(wrapper, "MusicContentCenter_getInternalSongCode_3a3d1e7", json{{"songCode", -2.9}});
  EXPECT_EQ(centre_.songCodeSeen, -2) << "truncated toward zero";
  EXPECT_EQ(a.result["internalSongCode"], 2);
}

// The centre outlives the wrapper: its handler slot is emptied, then the
// centre released, in that order.
TEST_F(MusicWrapper, GoingUnregistersThenReleases) {
  {
    IMusicContentCenterWrapper wrapper(&engine_, testLater());
    callApi(wrapper, kInitialize, json{{"configuration", json::object()}});
    ASSERT_NE(centre_.handler, nullptr);
    // Clearing the log here leaves only the calls made by the destructor, which must be unregister
    // first and then release.
    engine_.log.ops.clear();
  }
  EXPECT_EQ(engine_.log.ops, (std::vector<std::string>{"unregisterEventHandler", "release"}));
  EXPECT_EQ(centre_.handler, nullptr);
}

}  // namespace
}  // namespace tovu_media_objects_test
