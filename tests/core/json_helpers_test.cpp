/*
 * Tests the JSON helpers from tovu_json.h: the kind checks (jsonHas*), the typed reads
 * (jsonGetIfPresent, jsonGetOptional, jsonGetPointer), jsonSet, jsonDump and the strict jsonParse.
 * Most checks are gtest value-parameterized tables, and each row's name field becomes the test
 * name. Dimensions supplies the from_json/to_json pair that the record reads and writes exercise,
 * and OptInt is the minimal optional shape. Each number row reads through readAs, which first sets
 * the target to 77, so a read that rejects the value shows up as 77.
 */
#include "tovu_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using namespace velmo::tovu;

// A record shaped like the SDK's: defaults in the members, one converter pair.
struct Dimensions {
  // These defaults matter: a record read starts from them, so a member missing from the JSON comes
  // out as 640 or 480, not as whatever the target held before.
  int width = 640;
  int height = 480;
};
// Each member is taken only when present with a numeric kind; otherwise d keeps its current value
// for that member.
void from_json(const json& j, Dimensions& d) {
  jsonGetIfPresent(j, "width", d.width);
  jsonGetIfPresent(j, "height", d.height);
}
// Writing into a null j turns it into an object, as the JsonSet test below relies on.
void to_json(json& j, const Dimensions& d) {
  jsonSet(j, "width", d.width);
  jsonSet(j, "height", d.height);
}

// The smallest optional the helpers accept.
struct OptInt {
  using value_type = int;
  bool has = false;
  int value = 0;
  bool has_value() const { return has; }
  // Setting the flag and the value together means has_value() turns true only when a read actually
  // assigns.
  OptInt& operator=(int v) {
    has = true;
    value = v;
    return *this;
  }
};

// One row per member kind; the five flags are the expected answers of jsonHasNumber,
// jsonHasString, jsonHasBool, jsonHasObject and jsonHasArray for the key "width".
struct KindCase {
  const char* name;
  const char* doc;
  bool number, string, boolean, object, array;
};

class JsonHasTest : public ::testing::TestWithParam<KindCase> {};

// Every check must answer false for a null member, for a missing member and for a document that is
// not an object (array, number, null).
TEST_P(JsonHasTest, AnswersByKindOfTheMember) {
  const json j = json::parse(GetParam().doc);
  EXPECT_EQ(jsonHasNumber(j, "width"), GetParam().number);
  EXPECT_EQ(jsonHasString(j, "width"), GetParam().string);
  EXPECT_EQ(jsonHasBool(j, "width"), GetParam().boolean);
  EXPECT_EQ(jsonHasObject(j, "width"), GetParam().object);
  EXPECT_EQ(jsonHasArray(j, "width"), GetParam().array);
}

// MaxUnsigned holds the largest uint64 value, which the parser keeps as an unsigned integer; it
// must still count as a number.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JsonHasTest,
    ::testing::Values(KindCase{"Float", R"({"width":1.5})", true, false, false, false, false},
                      KindCase{"Negative", R"({"width":-1})", true, false, false, false, false},
                      KindCase{"MaxUnsigned", R"({"width":18446744073709551615})", true, false, false, false, false},
                      KindCase{"String", R"({"width":"1"})", false, true, false, false, false},
                      KindCase{"Bool", R"({"width":true})", false, false, true, false, false},
                      KindCase{"Object", R"({"width":{}})", false, false, false, true, false},
                      KindCase{"Array", R"({"width":[]})", false, false, false, false, true},
                      KindCase{"Null", R"({"width":null})", false, false, false, false, false},
                      KindCase{"Missing", R"({"height":1})", false, false, false, false, false},
                      KindCase{"DocumentIsArray", R"([{"width":1}])", false, false, false, false, false},
                      KindCase{"DocumentIsNumber", "5", false, false, false, false, false},
                      KindCase{"DocumentIsNull", "null", false, false, false, false, false}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// Reads `text` under "v" into T starting from `start` and answers the result
// as a double for comparison.
template <typename T>
double readAs(const char* text, T start) {
  // Wraps the literal as the value of "v", e.g. "2.9" becomes {"v":2.9}.
  const json j = json::parse(std::string("{\"v\":") + text + "}");
  T out = start;
  jsonGetIfPresent(j, "v", out);
  // The cast to double rounds the uint64 maximum up to 2^64, and so do the expected double
  // literals, so exact equality still holds for those rows.
  return static_cast<double>(out);
}

struct NumberCase {
  const char* name;
  // Points to one of the asX wrappers below; that wrapper fixes the target type.
  double (*read)(const char*);
  const char* value;
  double expected;
};

// Every wrapper starts its target at 77, the marker for "left unchanged".
double asInt32(const char* t) { return readAs<int32_t>(t, 77); }
double asUint32(const char* t) { return readAs<uint32_t>(t, 77); }
double asInt16(const char* t) { return readAs<int16_t>(t, 77); }
double asInt64(const char* t) { return readAs<int64_t>(t, 77); }
double asUint64(const char* t) { return readAs<uint64_t>(t, 77); }
double asFloat(const char* t) { return readAs<float>(t, 77.0f); }
double asDouble(const char* t) { return readAs<double>(t, 77.0); }

class JsonNumberTest : public ::testing::TestWithParam<NumberCase> {};

// Integers convert like a static_cast and keep the low bits. Floats truncate toward zero and clamp
// to the target's range. Strings and bools leave the marker 77.
TEST_P(JsonNumberTest, ConvertsLikeACastAndSaturatesFloatingValues) {
  EXPECT_EQ(GetParam().read(GetParam().value), GetParam().expected);
}

// Worked rows: 4294967297 is 2^32+1, so int32 keeps 1. 65537 is 2^16+1, so int16 keeps 1. 1e12
// exceeds the int32 maximum and clamps to 2147483647. -1.5 into uint32 reads 4294967295, the same
// as -1.
INSTANTIATE_TEST_SUITE_P(
    Numbers, JsonNumberTest,
    ::testing::Values(NumberCase{"Int32FromFloatTruncates", asInt32, "2.9", 2},
                      NumberCase{"Int32FromNegativeFloatTruncates", asInt32, "-2.9", -2},
                      NumberCase{"Int32FromStringUnchanged", asInt32, "\"5\"", 77},
                      NumberCase{"Int32FromBoolUnchanged", asInt32, "true", 77},
                      NumberCase{"Int32FromIntegerKeepsLowBits", asInt32, "4294967297", 1},
                      NumberCase{"Int32FromHugeFloatSaturates", asInt32, "1e12", 2147483647.0},
                      NumberCase{"Int32FromHugeNegativeFloatSaturates", asInt32, "-1e12", -2147483648.0},
                      NumberCase{"Int16FromIntegerKeepsLowBits", asInt16, "65537", 1},
                      NumberCase{"Uint32FromNegativeIntegerWraps", asUint32, "-1", 4294967295.0},
                      NumberCase{"Uint32FromNegativeFloatWraps", asUint32, "-1.5", 4294967295.0},
                      NumberCase{"Uint32FromHugeFloatSaturates", asUint32, "5e9", 4294967295.0},
                      NumberCase{"Int64FromHugeFloatSaturates", asInt64, "1e30", 9223372036854775807.0},
                      NumberCase{"Uint64FromMaxInteger", asUint64, "18446744073709551615", 18446744073709551615.0},
                      NumberCase{"Uint64FromHugeFloatSaturates", asUint64, "1e30", 18446744073709551615.0},
                      NumberCase{"FloatFromInteger", asFloat, "3", 3.0},
                      NumberCase{"DoubleFromHugeUnsignedKeepsMagnitude", asDouble, "18446744073709551615",
                                 18446744073709551615.0},
                      NumberCase{"DoubleFromFloat", asDouble, "0.25", 0.25}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

// A bool is read only from true or false, so the number 1 is refused and the target stays false. A
// JSON string fills both a std::string and a const char*.
TEST(JsonGetIfPresent, ReadsBoolsTextsAndRecordsOnlyFromTheirKind) {
  const json j = json::parse(R"({"b":true,"n":1,"s":"text","dims":{"width":320},"num":5})");
  bool b = false;
  EXPECT_TRUE(jsonGetIfPresent(j, "b", b));
  EXPECT_TRUE(b);
  bool fromNumber = false;
  EXPECT_FALSE(jsonGetIfPresent(j, "n", fromNumber));
  EXPECT_FALSE(fromNumber);

  std::string s = "keep";
  EXPECT_TRUE(jsonGetIfPresent(j, "s", s));
  EXPECT_EQ(s, "text");
  const char* p = nullptr;
  EXPECT_TRUE(jsonGetIfPresent(j, "s", p));
  EXPECT_STREQ(p, "text");

  // A record is decoded from its defaults and then replaces the target whole.
  Dimensions d{1, 2};
  EXPECT_TRUE(jsonGetIfPresent(j, "dims", d));
  EXPECT_EQ(d.width, 320);
  // The 480 comes from Dimensions' default, not from the 2 the target held before.
  EXPECT_EQ(d.height, 480);
  Dimensions unchanged{1, 2};
  // A number member is not an object, so the read fails and neither field of the target changes.
  EXPECT_FALSE(jsonGetIfPresent(j, "num", unchanged));
  EXPECT_EQ(unchanged.width, 1);
  EXPECT_EQ(unchanged.height, 2);
}

// A wrong kind and a missing key both return false and leave the flag unset; only the numeric
// member sets both the value and the flag.
TEST(JsonGetOptional, SetsValueAndFlagOnlyForTheRightKind) {
  const json j = json::parse(R"({"n":7,"s":"7"})");
  OptInt opt;
  EXPECT_FALSE(jsonGetOptional(j, "s", opt));
  EXPECT_FALSE(opt.has_value());
  EXPECT_FALSE(jsonGetOptional(j, "missing", opt));
  EXPECT_FALSE(opt.has_value());
  EXPECT_TRUE(jsonGetOptional(j, "n", opt));
  EXPECT_TRUE(opt.has_value());
  EXPECT_EQ(opt.value, 7);
}

// jsonSet stores a pointer as an unsigned number. jsonGetPointer answers nullptr for a string even
// when its text is digits, for a missing key and for a document that is not an object.
TEST(JsonGetPointer, ReadsAnAddressFromANumberOnly) {
  int target = 0;
  json j;
  jsonSet(j, "p", &target);
  j["s"] = "123";
  EXPECT_EQ(jsonGetPointer(j, "p"), &target);
  EXPECT_EQ(jsonGetPointer(j, "s"), nullptr);
  EXPECT_EQ(jsonGetPointer(j, "missing"), nullptr);
  EXPECT_EQ(jsonGetPointer(json::array(), "p"), nullptr);
}

TEST(JsonSet, WritesOneKindPerType) {
  json j;  // null becomes an object
  const char* nullText = nullptr;
  int value = 0;
  // A null const char* is written as an empty string, as checked further down.
  jsonSet(j, "nullText", nullText);
  jsonSet(j, "text", std::string("t"));
  // Signed types become signed integers, unsigned types become unsigned integers, and float
  // becomes a floating number; the checks below test the stored kind, not only the value.
  jsonSet(j, "i16", static_cast<int16_t>(-1));
  jsonSet(j, "u32", static_cast<uint32_t>(4294967295u));
  jsonSet(j, "i64", static_cast<int64_t>(-5));
  jsonSet(j, "f", 0.5f);
  jsonSet(j, "b", true);
  jsonSet(j, "ptr", &value);
  jsonSet(j, "dims", Dimensions{3, 4});
  jsonSet(j, "b", false);  // replaces

  EXPECT_EQ(j["nullText"], "");
  EXPECT_EQ(j["text"], "t");
  EXPECT_TRUE(j["i16"].is_number_integer() && !j["i16"].is_number_unsigned());
  EXPECT_EQ(j["i16"].get<int64_t>(), -1);
  EXPECT_TRUE(j["u32"].is_number_unsigned());
  EXPECT_EQ(j["u32"].get<uint64_t>(), 4294967295u);
  EXPECT_EQ(j["i64"].get<int64_t>(), -5);
  EXPECT_TRUE(j["f"].is_number_float());
  EXPECT_EQ(j["f"].get<double>(), 0.5);
  EXPECT_EQ(j["b"], false);
  EXPECT_TRUE(j["ptr"].is_number_unsigned());
  // A pointer is stored as its uintptr_t value.
  EXPECT_EQ(j["ptr"].get<uint64_t>(), reinterpret_cast<uintptr_t>(&value));
  // The comparison is between JSON values, so the order in which the members were written does not
  // matter.
  EXPECT_EQ(j["dims"], json::parse(R"({"height":4,"width":3})"));
}

// Only a null document is turned into an object; an array or number document stays exactly as it
// was, and the write does not throw.
TEST(JsonSet, LeavesDocumentsOfOtherKindsAlone) {
  json array = json::array({1});
  jsonSet(array, "k", 1);
  EXPECT_EQ(array, json::array({1}));
  json number = 5;
  jsonSet(number, "k", 1);
  EXPECT_EQ(number, 5);
}

// Output has no spaces. The two UTF-8 bytes of é pass through unchanged. Each invalid byte (0xff,
// then 0xfe) becomes one U+FFFD, encoded as EF BF BD.
TEST(JsonDump, IsCompactUtf8AndReplacesInvalidBytes) {
  json j;
  jsonSet(j, "a", std::string("caf\xc3\xa9"));
  jsonSet(j, "b", std::string("bad\xff\xfe"));
  jsonSet(j, "n", 1);
  EXPECT_EQ(jsonDump(j), "{\"a\":\"caf\xc3\xa9\",\"b\":\"bad\xef\xbf\xbd\xef\xbf\xbd\",\"n\":1}");
  EXPECT_EQ(jsonDump(json()), "null");
}

// text is a std::string so that generated inputs, such as 200000 brackets, can be built; it is
// passed with an explicit size.
struct ParseCase {
  const char* name;
  std::string text;
  bool ok;
};

class JsonParseTest : public ::testing::TestWithParam<ParseCase> {};

// After a failed parse, out must be a discarded value, and after a successful one it must not be,
// so callers can test either the return value or out.
TEST_P(JsonParseTest, ParsesStrictlyWithoutEndingTheProcess) {
  json out;
  EXPECT_EQ(jsonParse(GetParam().text.data(), GetParam().text.size(), out), GetParam().ok);
  EXPECT_EQ(out.is_discarded(), !GetParam().ok);
}

// The depth limit is 512: 512 nested arrays parse and 513 fail. 200000 unclosed brackets must fail
// rather than exhaust the stack. Brackets inside a string never count toward depth. Comments,
// trailing text, two values, empty input and invalid UTF-8 are all rejected.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonParseTest,
    ::testing::Values(ParseCase{"Object", R"({"a":[1,2,{"b":null}]})", true},
                      ParseCase{"WhiteSpaceAround", " \n{} \t", true},
                      ParseCase{"Scalar", "12", true},
                      ParseCase{"Comment", "{/*c*/}", false},
                      ParseCase{"TrailingText", "{} x", false},
                      ParseCase{"TwoValues", "{}{}", false},
                      ParseCase{"Truncated", R"({"a":)", false},
                      ParseCase{"Empty", "", false},
                      ParseCase{"InvalidUtf8", "\"\xff\"", false},
                      ParseCase{"DeepButAllowed", std::string(512, '[') + std::string(512, ']'), true},
                      ParseCase{"TooDeep", std::string(513, '[') + std::string(513, ']'), false},
                      ParseCase{"HugelyDeep", std::string(200000, '['), false},
                      ParseCase{"BracketsInStringsDoNotCount",
                                "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

}  // namespace
