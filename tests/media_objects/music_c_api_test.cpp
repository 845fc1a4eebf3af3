// The music content centre from the C surface: initialise, preload, charts,
// collections, caches and song codes, its events with collection payloads,
// and every answer of the family's error paths.
#include <gtest/gtest.h>

#include <string>

#include "c_api_fixture.h"

namespace tovu_media_objects_test {
namespace {

constexpr const char kRegister[] = "MusicContentCenter_registerEventHandler_ae49451";
constexpr const char kUnregister[] = "MusicContentCenter_unregisterEventHandler";
constexpr const char kInitialize[] = "MusicContentCenter_initialize_df70304";
// The event names serve both as the trigger's name and as the `event` each sink entry records.
constexpr const char kCharts[] = "MusicContentCenterEventHandler_onMusicChartsResult_fb18135";
constexpr const char kCollection[] = "MusicContentCenterEventHandler_onMusicCollectionResult_c30c2e6";

class MusicFromTheHost : public HostFixture {};

// Every API that reaches the fake centre, with what it answers.
TEST_F(MusicFromTheHost, DrivesTheCentre) {
  // `params` is raw JSON text as the host sends it; `result` is the parsed answer expected back.
  struct Row {
    const char* api;
    const char* params;
    json result;
  };
  // Every request-style API answers the same fixed requestId, so those rows share this value.
  const json requestId = {{"result", 0}, {"requestId", "123"}};
  // Notable rows: getCaches with size 3 answers three zeroed entries and with size 0 an empty
  // array. A boolean `true` is taken as size 1. getInternalSongCode accepts songCode 7.9 and a
  // numeric jsonOption and still answers 10. By contrast, MusicErrors rejects a text songCode.
  const Row rows[] = {
      {kInitialize, R"({"configuration":{"appId":"a","token":"t","mccUid":3}})", {{"result", 0}}},
      {"MusicContentCenter_renewToken_3a2037f", R"({"token":"t2"})", {{"result", 0}}},
      {"MusicContentCenter_getMusicCharts_66d4ecd", "{}", requestId},
      {"MusicContentCenter_getMusicCollectionByMusicChartId_8cd0b4d", R"({"musicChartId":1,"page":1,"pageSize":20})",
       requestId},
      {"MusicContentCenter_searchMusic_3f8cf09", R"({"keyWord":"k","page":1,"pageSize":20,"jsonOption":"{}"})",
       requestId},
      {"MusicContentCenter_preload_d3baeab", R"({"songCode":5})", requestId},
      {"MusicContentCenter_preload_bd5a5a3", R"({"songCode":5,"jsonOption":"{}"})", {{"result", 0}}},
      {"MusicContentCenter_isPreloaded_f631116", R"({"songCode":5})", {{"result", 0}}},
      {"MusicContentCenter_removeCache_f631116", R"({"songCode":5})", {{"result", 0}}},
      {"MusicContentCenter_getLyric_5ab5efd", R"({"songCode":5,"lyricType":1})", requestId},
      {"MusicContentCenter_getSongSimpleInfo_d3baeab", R"({"songCode":5})", requestId},
      {"MusicContentCenter_getCaches_c4f9978", R"({"cacheInfoSize":3})",
       {{"result", 0},
        {"cacheInfoSize", 3},
        {"cacheInfo", json::array({{{"songCode", 0}, {"status", 0}},
                                   {{"songCode", 0}, {"status", 0}},
                                   {{"songCode", 0}, {"status", 0}}})}}},
      {"MusicContentCenter_getCaches_c4f9978", R"({"cacheInfoSize":0})",
       {{"result", 0}, {"cacheInfoSize", 0}, {"cacheInfo", json::array()}}},
      {"MusicContentCenter_getCaches_c4f9978", R"({"cacheInfoSize":true})",
       {{"result", 0}, {"cacheInfoSize", 1}, {"cacheInfo", json::array({{{"songCode", 0}, {"status", 0}}})}}},
      {"MusicContentCenter_getInternalSongCode_3a3d1e7", R"({"songCode":7,"jsonOption":"{}"})",
       {{"result", 0}, {"internalSongCode", 10}}},
      {"MusicContentCenter_getInternalSongCode_3a3d1e7", R"({"songCode":7.9,"jsonOption":4})",
       {{"result", 0}, {"internalSongCode", 10}}},
  };
  // Both the transport code and the parsed result are checked per row, and the api name is
  // streamed so a failure points at its row.
  for (const Row& row : rows) {
    const Answer a = call(row.api, row.params);
    EXPECT_EQ(a.code, TOVU_OK) << row.api;
    EXPECT_EQ(a.result, row.result) << row.api << " " << row.params;
  }
  // Release is not served, and the centre keeps working.
  EXPECT_EQ(call("MusicContentCenter_release").code, TOVU_ERR_NOT_SUPPORTED);
  // An unsupported release leaves the centre in place, so a later call is still served normally.
  EXPECT_EQ(call("MusicContentCenter_isPreloaded_f631116", R"({"songCode":5})").result, (json{{"result", 0}}));
}

// A handler registered before the centre is initialised hears its events
// from then on, whatever handler address the configuration names.
TEST_F(MusicFromTheHost, EventsWithCollectionPayloads) {
  CHandler handler(0);
  // With the handler's address passed beside the params, "{}" registers; the MusicErrors row that
  // sends "{}" with no address is refused.
  Answer a = call(kRegister, "{}", handler.address());
  EXPECT_EQ(a.code, TOVU_OK);
  EXPECT_EQ(a.result, (json{{"result", 0}}));
  // Before initialise the trigger finds no bridge, and nothing reaches the handler, as the count
  // of six below confirms.
  EXPECT_EQ(trigger(kCharts, "{}"), TOVU_ERR_NOT_AVAILABLE) << "no handler before initialize";
  // The configuration names a different handler value, yet the events below reach the handler
  // registered earlier.
  ASSERT_EQ(call(kInitialize, R"({"configuration":{"eventHandler":4096}})").code, TOVU_OK);

  ASSERT_EQ(trigger(kCharts, R"({"requestId":"r1","result":[{"chartName":"top","id":1},{"chartName":"new","id":2}],"reason":0})"),
            TOVU_OK);
  ASSERT_EQ(trigger(kCollection, R"({"requestId":"r2","reason":1,"result":{"count":2,"total":40,"page":1,"pageSize":20,
      "music":[{"songCode":11,"name":"a","singer":"s"},{"songCode":12,"name":"b","lyricList":[1,2]}]}})"),
            TOVU_OK);
  // No "result" field: events[2] checks the empty page this produces.
  ASSERT_EQ(trigger(kCollection, R"({"requestId":"r3"})"), TOVU_OK);
  // 9007199254740993 is 2^53+1, which a double cannot hold exactly; the whole-object compare at
  // events[3] needs the integer to come through unchanged.
  ASSERT_EQ(trigger("MusicContentCenterEventHandler_onLyricResult_9ad9c90",
                    R"({"requestId":"r4","songCode":9007199254740993,"lyricUrl":"u","reason":0})"),
            TOVU_OK);
  ASSERT_EQ(trigger("MusicContentCenterEventHandler_onSongSimpleInfoResult_9ad9c90",
                    R"({"requestId":"r5","songCode":5,"simpleInfo":"i","reason":2})"),
            TOVU_OK);
  ASSERT_EQ(trigger("MusicContentCenterEventHandler_onPreLoadEvent_20170bc",
                    R"({"requestId":"r6","songCode":5,"percent":50,"lyricUrl":"u","state":1,"reason":0})"),
            TOVU_OK);

  // Six triggers succeeded after initialise, so exactly six events, in trigger order.
  const std::vector<Seen>& events = handler.sink().events;
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].event, kCharts);
  // JSON object equality ignores key order, so the expected text may list keys differently from
  // the trigger.
  EXPECT_EQ(events[0].data, json::parse(R"({"requestId":"r1","reason":0,
      "result":[{"chartName":"top","id":1},{"chartName":"new","id":2}]})"));
  EXPECT_EQ(events[1].event, kCollection);
  const json& page = events[1].data["result"];
  EXPECT_EQ(events[1].data["requestId"], "r2");
  EXPECT_EQ(events[1].data["reason"], 1);
  EXPECT_EQ(page["count"], 2);
  EXPECT_EQ(page["total"], 40);
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["pageSize"], 20);
  ASSERT_EQ(page["music"].size(), 2u);
  EXPECT_EQ(page["music"][0]["songCode"], 11);
  EXPECT_EQ(page["music"][0]["singer"], "s");
  // Fields present on only some entries (singer, lyricList) pass through as given.
  EXPECT_EQ(page["music"][1]["lyricList"], json::array({1, 2}));
  // No "result" in the text: an empty collection with the trigger's start values.
  EXPECT_EQ(events[2].data["result"],
            json::parse(R"({"count":0,"music":[],"page":10,"pageSize":10,"total":10})"));
  EXPECT_EQ(events[3].data, json::parse(R"({"requestId":"r4","songCode":9007199254740993,"lyricUrl":"u","reason":0})"));
  EXPECT_EQ(events[4].data["simpleInfo"], "i");
  EXPECT_EQ(events[5].data["percent"], 50);

  // After unregistering, the trigger still succeeds because the bridge remains, but the handler's
  // count stays at six.
  a = call(kUnregister, "{}", handler.address());
  EXPECT_EQ(a.result, (json{{"result", 0}}));
  ASSERT_EQ(trigger(kCharts, "{}"), TOVU_OK);
  EXPECT_EQ(handler.sink().events.size(), 6u);
}

// The API engine goes: the fake centre (which lives on with the SDK engine,
// shared by the API engines made without the debug layer) no longer holds the
// destroyed bridge.
TEST_F(MusicFromTheHost, DestroyedWrapperLeavesNoBridgeBehind) {
  // A fake engine and an API engine are made directly, not through the fixture's engine, so the
  // bridge's life can be tied to this one API engine.
  void* fake = CreateFakeRtcEngine();
  void* plain = CreateTovuApiEngine(fake);
  ASSERT_EQ(callOn(plain, kInitialize, R"({"configuration":{}})").code, TOVU_OK);
  EventParam param{};
  param.event = kCharts;
  param.data = "{}";
  ASSERT_EQ(TriggerEventWithFakeRtcEngine(fake, &param), TOVU_OK);
  DestroyTovuApiEngine(plain);
  // Once the API engine is destroyed, the same trigger on the surviving fake finds no bridge.
  EXPECT_EQ(TriggerEventWithFakeRtcEngine(fake, &param), TOVU_ERR_NOT_AVAILABLE);
  DestroyFakeRtcEngine();
}

// `code` is the answer's transport code and `result` is its raw text; "null" means no result
// object came back.
struct MusicErrorCase {
  const char* label;
  const char* api;
  const char* params;
  int code;
  const char* result;
};

class MusicErrors : public HostFixture, public ::testing::WithParamInterface<MusicErrorCase> {};

// The raw text is compared rather than parsed JSON, so an answer of "null" is distinguished from
// an object.
TEST_P(MusicErrors, Answer) {
  const MusicErrorCase& c = GetParam();
  const Answer a = call(c.api, c.params);
  EXPECT_EQ(a.code, c.code);
  EXPECT_EQ(a.text, c.result);
}

// Size rows bracket the limit: -1, 65537, 2147483647 and 4294967297 are all refused. The last is
// 2^32+1, which cut to 32 bits would read as 1, so refusing it shows the value is not truncated.
// An event of 0 and unregistering an unlisted handler both answer result 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, MusicErrors,
    ::testing::Values(
        MusicErrorCase{"InitializeWithoutConfiguration", kInitialize, "{}", -2, "null"},
        MusicErrorCase{"InitializeWithConfigurationNotAnObject", kInitialize, R"({"configuration":[]})", -2, "null"},
        MusicErrorCase{"RegisterWithoutEvent", kRegister, "{}", -2, "null"},
        MusicErrorCase{"RegisterWithEventNotANumber", kRegister, R"({"event":"5"})", -2, "null"},
        MusicErrorCase{"RegisterWithEventZero", kRegister, R"({"event":0})", 0, R"({"result":0})"},
        MusicErrorCase{"UnregisterWithoutEvent", kUnregister, "{}", -2, "null"},
        MusicErrorCase{"UnregisterOfAnUnlistedHandler", kUnregister, R"({"event":77})", 0, R"({"result":0})"},
        MusicErrorCase{"Release", "MusicContentCenter_release", "{}", -4, "null"},
        MusicErrorCase{"CachesWithoutSize", "MusicContentCenter_getCaches_c4f9978", "{}", -2, "null"},
        MusicErrorCase{"CachesWithSizeAsText", "MusicContentCenter_getCaches_c4f9978", R"({"cacheInfoSize":"3"})", -2,
                       "null"},
        MusicErrorCase{"CachesWithNegativeSize", "MusicContentCenter_getCaches_c4f9978", R"({"cacheInfoSize":-1})", -2,
                       "null"},
        MusicErrorCase{"CachesBeyondTheLimit", "MusicContentCenter_getCaches_c4f9978", R"({"cacheInfoSize":65537})", -2,
                       "null"},
        MusicErrorCase{"CachesTooLargeToAllocate", "MusicContentCenter_getCaches_c4f9978",
                       R"({"cacheInfoSize":2147483647})", -2, "null"},
        MusicErrorCase{"CachesBeyondInt", "MusicContentCenter_getCaches_c4f9978", R"({"cacheInfoSize":4294967297})", -2,
                       "null"},
        MusicErrorCase{"SongCodeWithoutSongCode", "MusicContentCenter_getInternalSongCode_3a3d1e7", "{}", -2, "null"},
        MusicErrorCase{"SongCodeAsText", "MusicContentCenter_getInternalSongCode_3a3d1e7", R"({"songCode":"7"})", -2,
                       "null"},
        MusicErrorCase{"RenewWithoutToken", "MusicContentCenter_renewToken_3a2037f", "{}", -2, "null"},
        MusicErrorCase{"LyricWithoutSongCode", "MusicContentCenter_getLyric_5ab5efd", "{}", -2, "null"},
        MusicErrorCase{"LyricTypeAsText", "MusicContentCenter_getLyric_5ab5efd", R"({"songCode":1,"lyricType":"1"})", -2,
                       "null"},
        MusicErrorCase{"SearchOptionNotText", "MusicContentCenter_searchMusic_3f8cf09",
                       R"({"keyWord":"k","page":1,"pageSize":2,"jsonOption":3})", -2, "null"},
        MusicErrorCase{"PlayersAreNotServedHere", "MusicContentCenter_createMusicPlayer_0", "{}", -1009, "null"}),
    [](const ::testing::TestParamInfo<MusicErrorCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tovu_media_objects_test
