// The conversion runtime: decimal twins, decode storage and the decode status.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "model/tovu_json_convert.h"
#include "sdk/gen/velmo_records.h"
#include "sdk/velmo_optional.h"

namespace velmo {
namespace tovu {
namespace {

// The largest uint64_t, used both as the result that "-1" must wrap to and as the value whose full
// 20 digits decimalText must print.
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// One row of the twin table: the text to parse, whether parsing should succeed, and the value
// expected in the target on success; value is ignored when ok is false.
struct TwinCase {
  const char* name;
  const char* text;
  bool ok;
  uint64_t value;
};

class DecimalTwinTest : public ::testing::TestWithParam<TwinCase> {};

TEST_P(DecimalTwinTest, ParsesLikeTheRule) {
  const TwinCase& c = GetParam();
  // The target starts at 12345, a value no row produces, so the second check can tell a target
  // left alone from one overwritten with zero or garbage.
  uint64_t out = 12345;
  EXPECT_EQ(parseDecimalTwin(c.text, out), c.ok) << c.text;
  EXPECT_EQ(out, c.ok ? c.value : 12345u) << "a malformed twin leaves the target alone";
}

// The rows expect leading blanks and trailing junk to be skipped, one optional sign, and a minus
// that wraps modulo 2^64 ("-1" gives kMax64, "-0" gives 0). They expect rejection for empty,
// sign-only, blank-only and doubly signed text, and for any magnitude above 18446744073709551615,
// even when negated. The last lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecimalTwinTest,
    ::testing::Values(TwinCase{"Plain", "42", true, 42}, TwinCase{"BlankThenTail", " \t42abc", true, 42},
                      TwinCase{"Zero", "0", true, 0}, TwinCase{"LeadingZeros", "007", true, 7},
                      TwinCase{"Largest", "18446744073709551615", true, kMax64},
                      TwinCase{"Plus", "+5", true, 5}, TwinCase{"MinusWraps", "-1", true, kMax64},
                      TwinCase{"MinusZero", "-0", true, 0}, TwinCase{"Letters", "abc", false, 0},
                      TwinCase{"Empty", "", false, 0}, TwinCase{"SignOnly", "-", false, 0},
                      TwinCase{"BlankOnly", "   ", false, 0}, TwinCase{"TwoSigns", "+-1", false, 0},
                      TwinCase{"OneAboveLargest", "18446744073709551616", false, 0},
                      TwinCase{"FarAboveLargest", "99999999999999999999999", false, 0},
                      TwinCase{"NegativeAboveLargest", "-18446744073709551616", false, 0}),
    [](const ::testing::TestParamInfo<TwinCase>& info) { return std::string(info.param.name); });

TEST(DecimalTextTest, WritesPlainDigits) {
  EXPECT_EQ(decimalText(0), "0");
  EXPECT_EQ(decimalText(4096), "4096");
  EXPECT_EQ(decimalText(kMax64), "18446744073709551615");
}

// A "_str" twin that is a string but not a decimal marks the enclosing scope failed with code -2.
// channels keeps its prior 3 and takes neither the number 7 nor a parsed value.
TEST(ReadSizeTest, MalformedTwinFailsTheDecodingAndKeepsTheMember) {
  json j = {{"channels", 7}, {"channels_str", "abc"}};
  uint64_t channels = 3;
  DecodeScope scope;
  readSize(j, "channels", "channels_str", channels);
  EXPECT_TRUE(scope.failed());
  EXPECT_EQ(scope.code(), -2);
  EXPECT_EQ(channels, 3u);
}

// A twin of any type but string is ignored. The plain number 7 is stored and no failure is
// recorded.
TEST(ReadSizeTest, TwinThatIsNotAStringLeavesTheNumberInCharge) {
  json j = {{"channels", 7}, {"channels_str", 9}};
  uint64_t channels = 0;
  DecodeScope scope;
  readSize(j, "channels", "channels_str", channels);
  EXPECT_FALSE(scope.failed());
  EXPECT_EQ(channels, 7u);
}

// reportDecodeFailure marks the innermost live scope. By the time that scope has ended, the outer
// scope is failed too. A scope made afterwards starts with failed() false and code 0.
TEST(DecodeScopeTest, StartsCleanAndPassesFailuresOutward) {
  DecodeScope outer;
  EXPECT_FALSE(outer.failed());
  {
    DecodeScope inner;
    reportDecodeFailure();
    EXPECT_TRUE(inner.failed());
  }
  EXPECT_TRUE(outer.failed()) << "a failure inside an inner scope fails the outer one";
  DecodeScope fresh;
  EXPECT_FALSE(fresh.failed()) << "a new scope starts clean";
  EXPECT_EQ(fresh.code(), 0);
}

// The storage is a binary value at j["_tovu_data"][key], and the returned pointer is that binary's
// own data, aligned for any type. A second call with the same key replaces the binary, leaving one
// 48-byte entry, so the first pointer refers to storage that has been replaced.
TEST(JsonStorageTest, IsABinaryValueUnderTheMemberKeyAndIsReplacedOnTheNextDecoding) {
  json j = json::object();
  void* first = allocJsonStorage(j, "destInfos", 24);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(j["_tovu_data"]["destInfos"].is_binary());
  EXPECT_EQ(j["_tovu_data"]["destInfos"].get_binary().size(), 24u);
  EXPECT_EQ(first, j["_tovu_data"]["destInfos"].get_binary().data());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % alignof(std::max_align_t), 0u);

  void* second = allocJsonStorage(j, "destInfos", 48);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(j["_tovu_data"].size(), 1u);
  EXPECT_EQ(j["_tovu_data"]["destInfos"].get_binary().size(), 48u);
  EXPECT_FALSE(jsonDump(j).empty()) << "a document holding storage still prints";
}

// A zero size or a document that is not an object yields null without failing the scope. A size
// above kMaxJsonStorageBytes yields null, fails the scope, and never creates the "_tovu_data" key.
TEST(JsonStorageTest, RefusesNothingToHoldAndAbsurdSizes) {
  json j = json::object();
  json number = 5;
  DecodeScope scope;
  EXPECT_EQ(allocJsonStorage(j, "k", 0), nullptr);
  EXPECT_EQ(allocJsonStorage(number, "k", 8), nullptr);
  EXPECT_FALSE(scope.failed()) << "nothing to hold is not a failure";
  EXPECT_EQ(allocJsonStorage(j, "k", kMaxJsonStorageBytes + 1), nullptr);
  EXPECT_TRUE(scope.failed());
  EXPECT_FALSE(j.contains("_tovu_data"));
}

// A caller's non-object value under the reserved key is overwritten with the object that holds
// storage.
TEST(JsonStorageTest, ReplacesACallerValueUnderTheReservedKey) {
  json j = {{"_tovu_data", "caller"}, {"srcInfo", json::object()}};
  EXPECT_NE(allocJsonStorage(j, "srcInfo", 8), nullptr);
  EXPECT_TRUE(j["_tovu_data"].is_object());
}

// One row: a JSON document whose "a" member is examined, the element size and count cap passed in,
// whether storage is expected, the count expected afterwards, and whether the scope should fail.
struct ArrayStorageCase {
  const char* name;
  const char* doc;
  size_t elemSize;
  size_t maxCount;
  bool stored;
  size_t count;
  bool failed;
};

class ArrayStorageTest : public ::testing::TestWithParam<ArrayStorageCase> {};

TEST_P(ArrayStorageTest, FollowsTheArray) {
  const ArrayStorageCase& c = GetParam();
  json j = json::parse(c.doc);
  // count starts at 99 so rows that store nothing can show the output is left untouched.
  size_t count = 99;
  DecodeScope scope;
  void* p = allocJsonArrayStorage(j, "a", c.elemSize, c.maxCount, count);
  EXPECT_EQ(p != nullptr, c.stored);
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(scope.failed(), c.failed);
}

// No cap on the count. Halved plus one, it also gives an element size whose product with two wraps
// past size_t.
constexpr size_t kAll = std::numeric_limits<size_t>::max();

// count is the smaller of the array length and maxCount: three entries with a cap of 2 give 2. A
// missing, non-array or empty member, or a zero element size or cap, gives null without failure.
// Two elements of kMaxJsonStorageBytes/2+1 need kMaxJsonStorageBytes+2 bytes and must fail. Two
// elements of 2^63 bytes wrap to 0 in size_t, and that too must fail rather than allocate nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArrayStorageTest,
    ::testing::Values(ArrayStorageCase{"ThreeEntries", R"({"a":[1,2,3]})", 8, kAll, true, 3, false},
                      ArrayStorageCase{"CappedByMaxCount", R"({"a":[1,2,3]})", 8, 2, true, 2, false},
                      ArrayStorageCase{"Missing", R"({})", 8, kAll, false, 99, false},
                      ArrayStorageCase{"NotAnArray", R"({"a":{}})", 8, kAll, false, 99, false},
                      ArrayStorageCase{"Empty", R"({"a":[]})", 8, kAll, false, 99, false},
                      ArrayStorageCase{"ZeroElementSize", R"({"a":[1]})", 0, kAll, false, 99, false},
                      ArrayStorageCase{"ZeroMaxCount", R"({"a":[1]})", 8, 0, false, 99, false},
                      ArrayStorageCase{"Absurd", R"({"a":[1,2]})", kMaxJsonStorageBytes / 2 + 1, kAll, false, 99,
                                       true},
                      ArrayStorageCase{"OverflowingProduct", R"({"a":[1,2]})", kAll / 2 + 1, kAll, false, 99, true}),
    [](const ::testing::TestParamInfo<ArrayStorageCase>& info) { return std::string(info.param.name); });

// The decoded record borrows from j. channelName points at the std::string inside the document,
// and srcInfo and destInfos point at binaries under "_tovu_data". Adding that storage must not
// move the strings, and j must outlive config.
TEST(DecodedTextTest, PointsIntoTheDocumentAndSurvivesTheStorageBeingAdded) {
  json j = json::parse(R"({"destInfos":[{"channelName":"a"}],"srcInfo":{"channelName":"s"}})");
  velmo::rtc::ChannelMediaRelayConfiguration config;
  from_json(j, config);
  ASSERT_NE(config.srcInfo, nullptr);
  ASSERT_NE(config.destInfos, nullptr);
  EXPECT_EQ(config.destInfos[0].channelName, j["destInfos"][0]["channelName"].get_ptr<std::string*>()->c_str());
  EXPECT_EQ(config.srcInfo->channelName, j["srcInfo"]["channelName"].get_ptr<std::string*>()->c_str());
  EXPECT_EQ(static_cast<void*>(config.srcInfo), j["_tovu_data"]["srcInfo"].get_binary().data());
  EXPECT_EQ(static_cast<void*>(config.destInfos), j["_tovu_data"]["destInfos"].get_binary().data());
}

// An array target is replaced by an object. An object target keeps members the record does not
// write, here "other". A default ClientRoleOptions encodes audienceLatencyLevel as 2.
TEST(EncodeTargetTest, AnythingButNullOrAnObjectIsReplaced) {
  json j = json::array({1, 2});
  to_json(j, velmo::rtc::ClientRoleOptions{});
  EXPECT_EQ(jsonDump(j), R"({"audienceLatencyLevel":2})");
  json kept = {{"other", 1}};
  to_json(kept, velmo::rtc::ClientRoleOptions{});
  EXPECT_EQ(jsonDump(kept), R"({"audienceLatencyLevel":2,"other":1})") << "members the record does not name stay";
}

TEST(OptionalTest, HoldsAFlagThenTheValue) {
  velmo::Optional<int> o;
  EXPECT_FALSE(o.has_value());
  o = 5;
  EXPECT_TRUE(o.has_value());
  EXPECT_EQ(o.value(), 5);
  o.reset();
  EXPECT_FALSE(o.has_value());
  // These asserts pin the layout at compile time: the flag at offset 0, the value at its own
  // alignment, and two bytes for bool. Any change to Optional's members fails the build here.
  static_assert(offsetof(velmo::Optional<double>, has_value_) == 0, "flag first");
  static_assert(offsetof(velmo::Optional<double>, value_) == 8, "value at its alignment");
  static_assert(sizeof(velmo::Optional<bool>) == 2, "flag and value");
}

}  // namespace
}  // namespace tovu
}  // namespace velmo
