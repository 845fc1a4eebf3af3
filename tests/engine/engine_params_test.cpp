/*
 * Checks the helpers that turn API parameter JSON into typed values, and the ones that carry SDK
 * log settings over to the library's logger. Most checks are table-driven: each case struct holds
 * the input text, the expected return and the expected value, and the lambda given to
 * INSTANTIATE_TEST_SUITE_P turns the case's name into the test's name. The debug-log cases change
 * a process-wide logger flag, so their fixture turns it off again after each case.
 */
#include "impl/engine_params.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "impl/engine_log_settings.h"
#include "tovu_logger.h"

namespace {

using velmo::tovu::json;
namespace rtc = velmo::tovu::rtc;

// ok is the expected return; length is compared only when ok.
struct LengthCase {
  const char* name;
  const char* params;
  bool ok;
  size_t length;
};

class BufferLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(BufferLength, TextTwinWinsAndMustStartWithADigit) {
  const json params = json::parse(GetParam().params);
  size_t length = 12345;
  EXPECT_EQ(rtc::readBufferLength(params, length), GetParam().ok);
  if (GetParam().ok) {
    EXPECT_EQ(length, GetParam().length);
  }
}

// length_str wins over length; leading spaces are skipped and reading stops at the first
// non-digit, so "  42abc" gives 42. A sign is no digit, 2^64 overflows and fails, and 2^64 - 1
// passes only where size_t has 64 bits. A length given as text under length fails.
INSTANTIATE_TEST_SUITE_P(
    EngineParams, BufferLength,
    ::testing::Values(LengthCase{"TextWins", R"({"length_str":"10","length":4})", true, 10},
                      LengthCase{"NumberOnly", R"({"length":4})", true, 4},
                      LengthCase{"LeadingSpaceAndTrailingText", R"({"length_str":"  42abc"})", true, 42},
                      LengthCase{"NoDigit", R"({"length_str":"abc","length":4})", false, 0},
                      LengthCase{"SignIsNoDigit", R"({"length_str":"-5"})", false, 0},
                      LengthCase{"Beyond64Bits", R"({"length_str":"18446744073709551616"})", false, 0},
                      LengthCase{"Largest64Bit", R"({"length_str":"18446744073709551615"})", sizeof(size_t) == 8,
                                 SIZE_MAX},
                      LengthCase{"Neither", R"({"data":1})", false, 0},
                      LengthCase{"LengthNotANumber", R"({"length":"4"})", false, 0}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

struct UidCase {
  const char* name;
  const char* params;
  int count;
  bool ok;
  std::vector<uint32_t> uids;
};

class UidList : public ::testing::TestWithParam<UidCase> {};

TEST_P(UidList, TakesTheSmallerCount) {
  const json params = json::parse(GetParam().params);
  // The 77 never appears in an expected list, so the reader replaces the list rather than
  // appending to it.
  std::vector<uint32_t> uids{77};
  EXPECT_EQ(rtc::readUidList(params, GetParam().count, uids), GetParam().ok);
  if (GetParam().ok) {
    EXPECT_EQ(uids, GetParam().uids);
  }
}

// Only min(count, list size) entries are read: count 3 on two entries gives both, and a negative
// count gives none with success. Booleans become 1 and 0, -1 wraps to 4294967295, and a text entry
// fails only if it lies within the count.
INSTANTIATE_TEST_SUITE_P(
    EngineParams, UidList,
    ::testing::Values(UidCase{"CountAboveList", R"({"uidList":[1,2]})", 3, true, {1, 2}},
                      UidCase{"CountBelowList", R"({"uidList":[1,2]})", 1, true, {1}},
                      UidCase{"NegativeCount", R"({"uidList":[1,2]})", -1, true, {}},
                      UidCase{"BooleansAndMinusOne", R"({"uidList":[true,false,-1]})", 3, true, {1, 0, 4294967295u}},
                      UidCase{"TextEntry", R"({"uidList":[1,"2"]})", 2, false, {}},
                      UidCase{"TextEntryBeyondCount", R"({"uidList":[1,"2"]})", 1, true, {1}},
                      UidCase{"NotAnArray", R"({"uidList":{}})", 1, false, {}}),
    [](const ::testing::TestParamInfo<UidCase>& info) { return std::string(info.param.name); });

// The address must be a non-zero number; zero, absence, text and a null body all fail and leave
// handler null, while 4096 is taken as the pointer value itself.
TEST(EngineParams, EventHandlerMustBeANonZeroAddress) {
  velmo::tovu::TovuEventHandler* handler = nullptr;
  EXPECT_FALSE(rtc::readEventHandler(json::parse(R"({"event":0})"), handler));
  EXPECT_FALSE(rtc::readEventHandler(json::parse(R"({})"), handler));
  EXPECT_FALSE(rtc::readEventHandler(json::parse(R"({"event":"4096"})"), handler));
  EXPECT_FALSE(rtc::readEventHandler(json(), handler));
  EXPECT_EQ(handler, nullptr);
  EXPECT_TRUE(rtc::readEventHandler(json::parse(R"({"event":4096})"), handler));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(handler), 4096u);
}

TEST(EngineParams, TextsAndNumbers) {
  const json params = json::parse(R"({"s":"", "n":7.9, "neg":-1, "b":true})");
  // An empty string still yields a pointer; a number or an absent key yields nullptr.
  EXPECT_STREQ(rtc::optionalText(params, "s"), "");
  EXPECT_EQ(rtc::optionalText(params, "n"), nullptr);
  EXPECT_EQ(rtc::optionalText(params, "absent"), nullptr);
  int i = 0;
  // 7.9 is truncated to 7.
  EXPECT_TRUE(rtc::readInt(params, "n", i));
  EXPECT_EQ(i, 7);
  EXPECT_FALSE(rtc::readInt(params, "b", i));  // a boolean is not a number here
  uint32_t u = 0;
  // -1 wraps to the largest 32-bit value.
  EXPECT_TRUE(rtc::readUint32(params, "neg", u));
  EXPECT_EQ(u, 4294967295u);
}

struct LevelCase {
  int sdk;
  int logger;
};

class SdkLogLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(SdkLogLevel, MapsToLoggerLevel) { EXPECT_EQ(rtc::loggerLevelForSdkLevel(GetParam().sdk), GetParam().logger); }

// 0 maps to 6, 1 to 2, 2 to 3, 4 to 4, 8 to 5 and 32 to 1; any other value, such as 16, 3 or -1,
// falls back to 2.
INSTANTIATE_TEST_SUITE_P(EngineLogSettings, SdkLogLevel,
                         ::testing::Values(LevelCase{0, 6}, LevelCase{1, 2}, LevelCase{2, 3}, LevelCase{4, 4},
                                           LevelCase{8, 5}, LevelCase{32, 1}, LevelCase{16, 2}, LevelCase{-1, 2},
                                           LevelCase{3, 2}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                           // Test names may hold no minus sign, so -1 is named MinusSdk1.
                           const int v = info.param.sdk;
                           return std::string(v < 0 ? "Minus" : "") + "Sdk" + std::to_string(v < 0 ? -v : v);
                         });

// 2097151 KB is 2147482624 bytes and still fits in an int; 2097152 KB would be 2^31, one past
// INT_MAX, so it and anything larger clamp to INT_MAX.
TEST(EngineLogSettings, KilobytesSaturateAtTheLoggersLimit) {
  EXPECT_EQ(rtc::logFileBytesForKilobytes(0), 0);
  EXPECT_EQ(rtc::logFileBytesForKilobytes(1024), 1048576);
  EXPECT_EQ(rtc::logFileBytesForKilobytes(2097151), 2097151 * 1024);
  EXPECT_EQ(rtc::logFileBytesForKilobytes(2097152), INT_MAX);
  EXPECT_EQ(rtc::logFileBytesForKilobytes(UINT32_MAX), INT_MAX);
}

struct SwitchCase {
  const char* name;
  const char* text;
  bool before;
  bool after;
};

class DebugLogSwitch : public ::testing::TestWithParam<SwitchCase> {
 protected:
  void TearDown() override { velmo::tovu::setLogDebugMode(false); }
};

TEST_P(DebugLogSwitch, OnlyATopLevelBooleanCounts) {
  // The starting value is set first, so each case shows whether the text changed it.
  velmo::tovu::setLogDebugMode(GetParam().before);
  rtc::applyDebugLogSwitch(GetParam().text);
  EXPECT_EQ(velmo::tovu::getLoggerConfig().debug_mode, GetParam().after);
}

// Only a top-level boolean under rtc.enable_debug_log counts, turning the flag on or off; a text
// value, a nested key, broken JSON or a comment leave an off flag off, and another key leaves an
// on flag on.
INSTANTIATE_TEST_SUITE_P(
    EngineLogSettings, DebugLogSwitch,
    ::testing::Values(SwitchCase{"On", R"({"rtc.enable_debug_log": true})", false, true},
                      SwitchCase{"Off", R"({"rtc.enable_debug_log": false})", true, false},
                      SwitchCase{"TextValue", R"({"rtc.enable_debug_log": "1"})", false, false},
                      SwitchCase{"Nested", R"({"a": {"rtc.enable_debug_log": true}})", false, false},
                      SwitchCase{"NotJson", R"({"rtc.enable_debug_log": true)", false, false},
                      SwitchCase{"Comment", "{\"rtc.enable_debug_log\": true /* on */}", false, false},
                      SwitchCase{"OtherKey", R"({"rtc.other": true})", true, true}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

}  // namespace
