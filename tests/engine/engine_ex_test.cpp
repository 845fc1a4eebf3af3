// The connection-aware wrapper's own APIs: joins and leaves that keep the
// first-frame clocks, uid lists, raw buffers with a 64-bit length, optional
// texts, and the keys each one requires.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "impl/IVelmoRtcEngineEx_wrapper.h"
#include "impl/first_frame_tracker.h"

namespace {

using namespace tovu_engine_test;
using velmo::tovu::rtc::FirstFrameTracker;
using velmo::tovu::rtc::IRtcEngineExWrapper;

// Turns a connection into JSON the tests can compare, writing a null channelId as JSON null so a
// missing channel stays distinct from an empty one.
json connectionJson(const velmo::rtc::RtcConnection& c) {
  return json{{"channelId", c.channelId ? json(c.channelId) : json(nullptr)}, {"localUid", c.localUid}};
}

// Copies the first n entries of a raw uid list into a JSON array; a zero or negative n gives an
// empty array because the loop never runs.
template <typename T>
json listJson(const T* list, int n) {
  json out = json::array();
  for (int i = 0; i < n; ++i) out.push_back(list[i]);
  return out;
}

// Records the operations the hand-written APIs call, with their arguments,
// and answers `codes[op]` (0 by default).
class RecordingEngineEx : public velmo::rtc::DefaultIRtcEngineEx {
 public:
  // Every SDK call reached, in order. Tests compare its size before and after a refused request to
  // prove the wrapper never called the SDK.
  std::vector<SdkCall> calls;
  // Return code per op name. Tests set an entry to make an SDK call fail, and clear the map to
  // make every call answer 0 again.
  std::map<std::string, int> codes;

  // Searches from the back, so it returns the most recent call of `op`, or nullptr if there was
  // none. The pointer goes stale once `calls` grows, so use it before the next API call.
  const SdkCall* last(const std::string& op) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->op == op) return &*it;
    }
    return nullptr;
  }

  // Records the token (null when none was given) and whether an event handler was passed. The
  // options are not recorded.
  int joinChannelEx(const char* token, const velmo::rtc::RtcConnection& connection,
                    const velmo::rtc::ChannelMediaOptions& options,
                    velmo::rtc::IRtcEngineEventHandler* eventHandler) override {
    return answer("joinChannelEx", json{{"token", token ? json(token) : json(nullptr)},
                                        {"connection", connectionJson(connection)},
                                        {"handler", eventHandler == nullptr ? "null" : "set"}});
  }
  // Records under a name of its own so tests can tell which leave overload the wrapper chose. The
  // options are serialized with the support header's `to_json`.
  int leaveChannelEx(const velmo::rtc::RtcConnection& connection,
                     const velmo::rtc::LeaveChannelOptions& options) override {
    json o;
    to_json(o, options);
    return answer("leaveChannelExWithOptions", json{{"connection", connectionJson(connection)}, {"options", o}});
  }
  int leaveChannelEx(const velmo::rtc::RtcConnection& connection) override {
    return answer("leaveChannelEx", json{{"connection", connectionJson(connection)}});
  }
  // The options are not recorded here; only the op name distinguishes this overload from the plain
  // one below.
  int leaveChannelWithUserAccountEx(const char* channelId, const char* userAccount,
                                    const velmo::rtc::LeaveChannelOptions& options) override {
    return answer("leaveChannelWithUserAccountExWithOptions", json{{"channelId", channelId}, {"userAccount", userAccount}});
  }
  int leaveChannelWithUserAccountEx(const char* channelId, const char* userAccount) override {
    return answer("leaveChannelWithUserAccountEx", json{{"channelId", channelId}, {"userAccount", userAccount}});
  }
  // The four subscribe list setters share `uidList_`, so they record the same shape: uids, count
  // and connection.
  int setSubscribeAudioBlocklistEx(uint32_t* uidList, int uidNumber, const velmo::rtc::RtcConnection& c) override {
    return uidList_("setSubscribeAudioBlocklistEx", uidList, uidNumber, c);
  }
  int setSubscribeAudioAllowlistEx(uint32_t* uidList, int uidNumber, const velmo::rtc::RtcConnection& c) override {
    return uidList_("setSubscribeAudioAllowlistEx", uidList, uidNumber, c);
  }
  int setSubscribeVideoBlocklistEx(uint32_t* uidList, int uidNumber, const velmo::rtc::RtcConnection& c) override {
    return uidList_("setSubscribeVideoBlocklistEx", uidList, uidNumber, c);
  }
  int setSubscribeVideoAllowlistEx(uint32_t* uidList, int uidNumber, const velmo::rtc::RtcConnection& c) override {
    return uidList_("setSubscribeVideoAllowlistEx", uidList, uidNumber, c);
  }
  // The ids are `int32_t` here rather than `uint32_t`, so a negative id such as -1 reaches the
  // record unchanged.
  int setHighPriorityUserListEx(int32_t* uidList, int uidNum, int option, const velmo::rtc::RtcConnection& c) override {
    return answer("setHighPriorityUserListEx", json{{"uids", listJson(uidList, uidNum)},
                                                    {"count", uidNum},
                                                    {"option", option},
                                                    {"connection", connectionJson(c)}});
  }
  // The connection is not recorded. A missing device name is stored as JSON null so tests can
  // check that it is optional.
  int enableLoopbackRecordingEx(const velmo::rtc::RtcConnection& c, bool enabled, const char* deviceName) override {
    return answer("enableLoopbackRecordingEx",
                  json{{"enabled", enabled}, {"deviceName", deviceName ? json(deviceName) : json(nullptr)}});
  }
  // Stores the buffer pointer as an integer so a test can match it against the address number it
  // passed. The length is widened to 64 bits; the connection is not recorded.
  int sendStreamMessageEx(int streamId, const void* data, size_t length, const velmo::rtc::RtcConnection& c) override {
    return answer("sendStreamMessageEx", json{{"streamId", streamId},
                                              {"data", reinterpret_cast<uintptr_t>(data)},
                                              {"length", static_cast<uint64_t>(length)}});
  }
  // When the parameters give no metadata address, it is recorded as 0.
  int sendAudioMetadataEx(const velmo::rtc::RtcConnection& c, const void* metadata, size_t length) override {
    return answer("sendAudioMetadataEx", json{{"metadata", reinterpret_cast<uintptr_t>(metadata)},
                                              {"length", static_cast<uint64_t>(length)}});
  }

 private:
  // Appends the call before looking up its code, so failing calls are recorded too. For example,
  // with `codes["joinChannelEx"] = -5` the call is in `calls` and -5 is returned.
  int answer(const std::string& op, json args) {
    calls.push_back({op, std::move(args)});
    auto it = codes.find(op);
    return it == codes.end() ? 0 : it->second;
  }
  // Records both the list and the count actually passed, so tests can see how the wrapper clipped
  // the count against the list length.
  int uidList_(const std::string& op, const uint32_t* uidList, int uidNumber, const velmo::rtc::RtcConnection& c) {
    return answer(op, json{{"uids", listJson(uidList, uidNumber)}, {"count", uidNumber}, {"connection", connectionJson(c)}});
  }
};

// The tracker is a process-wide singleton. It is cleared before and after each test so channels
// joined in one test never show up in another.
class EngineEx : public ::testing::Test {
 protected:
  void SetUp() override { clearTracker(); }
  void TearDown() override { clearTracker(); }
  static void clearTracker() {
    FirstFrameTracker::instance().clear();
  }
  // Reports whether the tracker knows `channel`, and writes the local uid it stored when `uid` is
  // given. The elapsed time is discarded.
  static bool tracked(const std::string& channel, uint32_t* uid = nullptr) {
    int64_t elapsed = 0;
    uint32_t localUid = 0;
    const bool found = FirstFrameTracker::instance().channelElapsed(channel, elapsed, localUid);
    if (uid) *uid = localUid;
    return found;
  }

  // Declared before `wrapper_`, so the engine is built first and destroyed last. The wrapper holds
  // a pointer to it for its whole life.
  RecordingEngineEx engine_;
  IRtcEngineExWrapper wrapper_{&engine_};
};

// The first successful join records uid 11. Later joins of the same channel keep that uid, and a
// failed join records nothing.
TEST_F(EngineEx, JoinTracksTheChannelOnceAndOnlyOnSuccess) {
  Answer a = callApi(wrapper_, "RtcEngineEx_joinChannelEx_a3cd08c",
                     R"({"connection":{"channelId":"ex","localUid":11},"options":{}})");
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json::parse(R"({"result":0})"));
  const SdkCall* join = engine_.last("joinChannelEx");
  ASSERT_NE(join, nullptr);
  // The params have no "token" key, so the SDK receives a null token. No event handler is passed
  // either.
  EXPECT_EQ(join->args["token"], nullptr);
  EXPECT_EQ(join->args["handler"], "null");
  uint32_t uid = 0;
  EXPECT_TRUE(tracked("ex", &uid));
  EXPECT_EQ(uid, 11u);

  // A second join keeps the first uid.
  callApi(wrapper_, "RtcEngineEx_joinChannelEx_a3cd08c",
          R"({"token":"t","connection":{"channelId":"ex","localUid":12},"options":{}})");
  EXPECT_EQ(engine_.last("joinChannelEx")->args["token"], "t");
  EXPECT_TRUE(tracked("ex", &uid));
  EXPECT_EQ(uid, 11u);

  // The SDK fails the join, but the wrapper still answers code 0 because the request itself was
  // handled. The SDK's -5 travels only in `result`, and the channel is not tracked.
  engine_.codes["joinChannelEx"] = -5;
  a = callApi(wrapper_, "RtcEngineEx_joinChannelEx_a3cd08c",
              R"({"connection":{"channelId":"other","localUid":1},"options":{}})");
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json::parse(R"({"result":-5})"));
  EXPECT_FALSE(tracked("other"));
}

// Both a missing "options" and a non-object "options" are refused with -2 before the SDK is
// reached.
TEST_F(EngineEx, JoinWithoutOptionsObjectIsRefusedAndTracksNothing) {
  for (const char* params : {R"({"connection":{"channelId":"ex"}})", R"({"connection":{"channelId":"ex"},"options":1})"}) {
    const Answer a = callApi(wrapper_, "RtcEngineEx_joinChannelEx_a3cd08c", params);
    EXPECT_EQ(a.code, -2) << params;
    EXPECT_TRUE(a.result.is_null()) << params;
  }
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_FALSE(tracked("ex"));
}

// A connection with no channelId still reaches the SDK and answers normally.
TEST_F(EngineEx, JoinOnAConnectionWithoutChannelStillAnswers) {
  const Answer a = callApi(wrapper_, "RtcEngineEx_joinChannelEx_a3cd08c", R"({"connection":{},"options":{}})");
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json::parse(R"({"result":0})"));
}

// One leave variant: `label` names the test, `api` and `params` form the request, and `op` is the
// recorded SDK call that variant must produce.
struct LeaveCase {
  const char* label;
  const char* api;
  const char* params;
  const char* op;
};

class EngineExLeave : public EngineEx, public ::testing::WithParamInterface<LeaveCase> {};

// Only the expected op is made to fail. A failed leave keeps the channel tracked; a successful one
// drops it.
TEST_P(EngineExLeave, ForgetsTheChannelOnlyWhenTheSdkLeft) {
  callApi(wrapper_, "RtcEngineEx_joinChannelEx_a3cd08c", R"({"connection":{"channelId":"ex","localUid":3},"options":{}})");
  ASSERT_TRUE(tracked("ex"));

  engine_.codes[GetParam().op] = -3;
  Answer a = callApi(wrapper_, GetParam().api, GetParam().params);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json::parse(R"({"result":-3})"));
  EXPECT_TRUE(tracked("ex"));
  ASSERT_NE(engine_.last(GetParam().op), nullptr);

  engine_.codes.clear();
  a = callApi(wrapper_, GetParam().api, GetParam().params);
  EXPECT_EQ(a.result, json::parse(R"({"result":0})"));
  EXPECT_FALSE(tracked("ex"));
}

// "OptionsNotAnObject" shows that an "options" value that is not an object falls back to the plain
// leave instead of being refused. The user-account leaves forget the channel by its channelId.
INSTANTIATE_TEST_SUITE_P(
    Leaves, EngineExLeave,
    ::testing::Values(
        LeaveCase{"Plain", "RtcEngineEx_leaveChannelEx_c81e1a4", R"({"connection":{"channelId":"ex"}})", "leaveChannelEx"},
        LeaveCase{"WithOptions", "RtcEngineEx_leaveChannelEx_b03ee9a",
                  R"({"connection":{"channelId":"ex"},"options":{}})", "leaveChannelExWithOptions"},
        LeaveCase{"OptionsNotAnObject", "RtcEngineEx_leaveChannelEx_b03ee9a",
                  R"({"connection":{"channelId":"ex"},"options":"x"})", "leaveChannelEx"},
        LeaveCase{"UserAccount", "RtcEngineEx_leaveChannelWithUserAccountEx_ccad422",
                  R"({"channelId":"ex","userAccount":"u"})", "leaveChannelWithUserAccountEx"},
        LeaveCase{"UserAccountWithOptions", "RtcEngineEx_leaveChannelWithUserAccountEx_8bbe372",
                  R"({"channelId":"ex","userAccount":"u","options":{}})", "leaveChannelWithUserAccountExWithOptions"}),
    [](const ::testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.label); });

// An empty options object yields all three stop flags true, and a key that is given overrides only
// that flag.
TEST_F(EngineEx, LeaveOptionsStartAllTrue) {
  callApi(wrapper_, "RtcEngineEx_leaveChannelEx_b03ee9a", R"({"connection":{"channelId":"ex"},"options":{}})");
  EXPECT_EQ(engine_.last("leaveChannelExWithOptions")->args["options"],
            json::parse(R"({"stopAllEffect":true,"stopAudioMixing":true,"stopMicrophoneRecording":true})"));
  callApi(wrapper_, "RtcEngineEx_leaveChannelEx_b03ee9a",
          R"({"connection":{"channelId":"ex"},"options":{"stopAudioMixing":false}})");
  EXPECT_EQ(engine_.last("leaveChannelExWithOptions")->args["options"]["stopAudioMixing"], false);
}

// `countKey` names the count parameter: "uidNumber" for the subscribe lists, "uidNum" for the
// high-priority list.
struct UidListCase {
  const char* label;
  const char* api;
  const char* op;
  const char* countKey;
};

class EngineExUidList : public EngineEx, public ::testing::WithParamInterface<UidListCase> {
 protected:
  // Every list API gets the same connection and an "option" of 1; the count goes under this case's
  // key.
  Answer call(const json& count, const json& list) {
    json params = {{"connection", {{"channelId", "ex"}}}, {"uidList", list}, {"option", 1}};
    params[GetParam().countKey] = count;
    return callApi(wrapper_, GetParam().api, params);
  }
};

// The count passed on is the smaller of the given count and the list length: 3 with two ids gives
// 2, 2 with three ids keeps the first two, and -1 gives 0. Booleans and numbers with a fraction
// are accepted (true becomes 1, 7.9 becomes 7), but a string element, a string count or a
// non-array list is refused with -2.
TEST_P(EngineExUidList, TakesTheSmallerCountAndRefusesOtherKinds) {
  EXPECT_EQ(call(3, json::array({1, 2})).code, 0);
  EXPECT_EQ(engine_.last(GetParam().op)->args["uids"], json::array({1, 2}));
  EXPECT_EQ(engine_.last(GetParam().op)->args["count"], 2);

  EXPECT_EQ(call(2, json::array({4, 5, 6})).code, 0);
  EXPECT_EQ(engine_.last(GetParam().op)->args["uids"], json::array({4, 5}));

  EXPECT_EQ(call(-1, json::array({4})).code, 0);
  EXPECT_EQ(engine_.last(GetParam().op)->args["count"], 0);

  EXPECT_EQ(call(2, json::array({true, 7.9})).code, 0);
  EXPECT_EQ(engine_.last(GetParam().op)->args["uids"], json::array({1, 7}));

  const size_t calls = engine_.calls.size();
  EXPECT_EQ(call(2, json::array({1, "2"})).code, -2);
  EXPECT_EQ(call("2", json::array({1})).code, -2);
  EXPECT_EQ(call(1, json::object()).code, -2);
  EXPECT_EQ(engine_.calls.size(), calls);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, EngineExUidList,
    ::testing::Values(
        UidListCase{"AudioBlock", "RtcEngineEx_setSubscribeAudioBlocklistEx_9f1e85c", "setSubscribeAudioBlocklistEx",
                    "uidNumber"},
        UidListCase{"AudioAllow", "RtcEngineEx_setSubscribeAudioAllowlistEx_9f1e85c", "setSubscribeAudioAllowlistEx",
                    "uidNumber"},
        UidListCase{"VideoBlock", "RtcEngineEx_setSubscribeVideoBlocklistEx_9f1e85c", "setSubscribeVideoBlocklistEx",
                    "uidNumber"},
        UidListCase{"VideoAllow", "RtcEngineEx_setSubscribeVideoAllowlistEx_9f1e85c", "setSubscribeVideoAllowlistEx",
                    "uidNumber"},
        UidListCase{"HighPriority", "RtcEngineEx_setHighPriorityUserListEx_8736b5c", "setHighPriorityUserListEx",
                    "uidNum"}),
    [](const ::testing::TestParamInfo<UidListCase>& info) { return std::string(info.param.label); });

// -1 stays -1 because this list is signed, and the option is passed through unchanged.
TEST_F(EngineEx, HighPriorityIdsAreSigned) {
  callApi(wrapper_, "RtcEngineEx_setHighPriorityUserListEx_8736b5c",
          R"({"uidNum":1,"uidList":[-1],"option":2,"connection":{"channelId":"ex"}})");
  EXPECT_EQ(engine_.last("setHighPriorityUserListEx")->args["uids"], json::array({-1}));
  EXPECT_EQ(engine_.last("setHighPriorityUserListEx")->args["option"], 2);
}

// "length_str" wins over "length" when both are present (16 over 8). An unparsable "length_str" is
// refused and does not fall back to "length".
TEST_F(EngineEx, RawBufferLengthFromTextOrNumber) {
  const char* api = "RtcEngineEx_sendStreamMessageEx_0c34857";
  EXPECT_EQ(callApi(wrapper_, api, R"({"streamId":1,"data":4096,"length_str":"16","length":8,"connection":{}})").code, 0);
  EXPECT_EQ(engine_.last("sendStreamMessageEx")->args,
            json::parse(R"({"streamId":1,"data":4096,"length":16})"));
  EXPECT_EQ(callApi(wrapper_, api, R"({"streamId":1,"data":4096,"length":8,"connection":{}})").code, 0);
  EXPECT_EQ(engine_.last("sendStreamMessageEx")->args["length"], 8);
  const size_t calls = engine_.calls.size();
  EXPECT_EQ(callApi(wrapper_, api, R"({"streamId":1,"data":4096,"length_str":"abc","connection":{}})").code, -2);
  // "data" is required: a length without a buffer address is refused.
  EXPECT_EQ(callApi(wrapper_, api, R"({"streamId":1,"length":8,"connection":{}})").code, -2);
  EXPECT_EQ(callApi(wrapper_, api, R"({"streamId":1,"data":4096,"connection":{}})").code, -2);
  EXPECT_EQ(engine_.calls.size(), calls);

  // The metadata address is optional here and defaults to 0; only "length" and "connection" are
  // needed.
  EXPECT_EQ(callApi(wrapper_, "RtcEngineEx_sendAudioMetadataEx_e2bf1c4", R"({"connection":{},"length":5})").code, 0);
  EXPECT_EQ(engine_.last("sendAudioMetadataEx")->args, json::parse(R"({"metadata":0,"length":5})"));
}

// "deviceName" may be left out, but "enabled" must be a JSON boolean: 1 is refused.
TEST_F(EngineEx, LoopbackDeviceNameIsOptional) {
  const char* api = "RtcEngineEx_enableLoopbackRecordingEx_4f41542";
  EXPECT_EQ(callApi(wrapper_, api, R"({"connection":{},"enabled":true})").code, 0);
  EXPECT_EQ(engine_.last("enableLoopbackRecordingEx")->args["deviceName"], nullptr);
  EXPECT_EQ(callApi(wrapper_, api, R"({"connection":{},"enabled":false,"deviceName":"d"})").code, 0);
  EXPECT_EQ(engine_.last("enableLoopbackRecordingEx")->args["deviceName"], "d");
  EXPECT_EQ(callApi(wrapper_, api, R"({"connection":{},"enabled":1})").code, -2);
}

// Each hand-written name with typical parameters, and without each key it
// requires: the SDK is not called and nothing is written.
struct RequiredCase {
  // Full API name, including its suffix.
  const char* api;
  // JSON parameters that must answer 0 with a result of 0.
  const char* typical;
  // Keys that are removed one at a time; each removal must give -2 and no SDK call.
  std::vector<const char*> required;
};

class EngineExRequired : public EngineEx, public ::testing::WithParamInterface<RequiredCase> {};

// The typical call runs first and is checked, so each later refusal can be traced to the one key
// that was removed.
TEST_P(EngineExRequired, EachMissingKeyIsRefused) {
  const json typical = json::parse(GetParam().typical);
  const Answer a = callApi(wrapper_, GetParam().api, typical);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.result, json::parse(R"({"result":0})"));
  for (const char* key : GetParam().required) {
    json without = typical;
    without.erase(key);
    const size_t calls = engine_.calls.size();
    const Answer missing = callApi(wrapper_, GetParam().api, without);
    EXPECT_EQ(missing.code, -2) << key;
    EXPECT_TRUE(missing.result.is_null()) << key;
    EXPECT_EQ(engine_.calls.size(), calls) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, EngineExRequired,
    ::testing::Values(
        RequiredCase{"RtcEngineEx_joinChannelEx_a3cd08c", R"({"connection":{},"options":{}})", {"connection", "options"}},
        RequiredCase{"RtcEngineEx_leaveChannelEx_c81e1a4", R"({"connection":{}})", {"connection"}},
        RequiredCase{"RtcEngineEx_leaveChannelEx_b03ee9a", R"({"connection":{}})", {"connection"}},
        RequiredCase{"RtcEngineEx_leaveChannelWithUserAccountEx_ccad422", R"({"channelId":"c","userAccount":"u"})",
                     {"channelId", "userAccount"}},
        RequiredCase{"RtcEngineEx_leaveChannelWithUserAccountEx_8bbe372",
                     R"({"channelId":"c","userAccount":"u","options":{}})", {"channelId", "userAccount", "options"}},
        RequiredCase{"RtcEngineEx_setSubscribeAudioBlocklistEx_9f1e85c",
                     R"({"connection":{},"uidNumber":1,"uidList":[1]})", {"connection", "uidNumber", "uidList"}},
        RequiredCase{"RtcEngineEx_setSubscribeAudioAllowlistEx_9f1e85c",
                     R"({"connection":{},"uidNumber":1,"uidList":[1]})", {"connection", "uidNumber", "uidList"}},
        RequiredCase{"RtcEngineEx_setSubscribeVideoBlocklistEx_9f1e85c",
                     R"({"connection":{},"uidNumber":1,"uidList":[1]})", {"connection", "uidNumber", "uidList"}},
        RequiredCase{"RtcEngineEx_setSubscribeVideoAllowlistEx_9f1e85c",
                     R"({"connection":{},"uidNumber":1,"uidList":[1]})", {"connection", "uidNumber", "uidList"}},
        RequiredCase{"RtcEngineEx_enableLoopbackRecordingEx_4f41542", R"({"connection":{},"enabled":true})",
                     {"connection", "enabled"}},
        RequiredCase{"RtcEngineEx_sendStreamMessageEx_0c34857",
                     R"({"streamId":1,"data":16,"length":1,"connection":{}})", {"streamId", "data", "length", "connection"}},
        RequiredCase{"RtcEngineEx_setHighPriorityUserListEx_8736b5c",
                     R"({"uidNum":1,"uidList":[1],"option":0,"connection":{}})", {"uidNum", "uidList", "option", "connection"}},
        RequiredCase{"RtcEngineEx_sendAudioMetadataEx_e2bf1c4", R"({"connection":{},"length":1})",
                     {"connection", "length"}}),
    [](const ::testing::TestParamInfo<RequiredCase>& info) {
      // Drops the 12-character "RtcEngineEx_" prefix. The suffix is kept so overloads of the same
      // method get distinct test names.
      return std::string(info.param.api).substr(12);
    });

// Names are registered in full, suffix included, so a known method with an unknown suffix answers
// -1009.
TEST_F(EngineEx, UnknownNameOfThePrefixIsNotRegistered) {
  EXPECT_EQ(callApi(wrapper_, "RtcEngineEx_joinChannelEx_0000000").code, -1009);
}

}  // namespace
