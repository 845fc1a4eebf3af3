// Records whose counts travel beside the storage they describe: the decoders
// keep every count within what the record actually holds.
#include "media_test_support.h"
#include "sdk/gen/velmo_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using media_test::EncodedRow;
using media_test::json;
using velmo::rtc::CanvasLayout;
using velmo::rtc::ContentInspectConfig;

// Builds an array of n modules with type 1 and intervals 1..n; modules(2) gives [{"type": 1,
// "interval": 1}, {"type": 1, "interval": 2}].
std::string modules(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? ", " : "") + std::string("{\"type\": 1, \"interval\": ") + std::to_string(i + 1) + "}";
  return out + "]";
}

// Forty entries exceed the 32-module capacity. Five entries beside moduleCount 3 show the count is
// read, not derived from the array.
const std::string kFortyModules = "[{\"modules\": " + modules(40) + "}]";
const std::string kFiveModulesCountThree = "[{\"modules\": " + modules(5) + ", \"moduleCount\": 3}]";

class ContentInspectRows : public ::testing::TestWithParam<EncodedRow> {};

TEST_P(ContentInspectRows, DecodesThenEncodes) {
  std::vector<json> docs;
  ContentInspectConfig config;
  const json encoded = media_test::decodeAll(GetParam(), docs, config);
  // Encoding writes all 32 slots. Whatever the input, moduleCount must end within 0..32.
  EXPECT_EQ(encoded["modules"].size(), 32u) << "all modules are always written";
  EXPECT_GE(config.moduleCount, 0);
  EXPECT_LE(config.moduleCount, 32);
  media_test::expectEncoded(GetParam(), encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ContentInspectRows,
    ::testing::Values(
        EncodedRow{"Defaults", "[]", R"({"extraInfo": "", "serverConfig": "", "moduleCount": 0})", nullptr},
        EncodedRow{"Texts", R"([{"extraInfo": "x", "serverConfig": "s", "moduleCount": "2"}])",
                   R"({"extraInfo": "x", "serverConfig": "s", "moduleCount": 0})", nullptr},
        EncodedRow{"FortyModulesFillThirtyTwo", kFortyModules.c_str(), R"({"moduleCount": 0})", nullptr},
        EncodedRow{"CountIsNotDerived", kFiveModulesCountThree.c_str(), R"({"moduleCount": 3})", nullptr},
        EncodedRow{"CountAboveCapacity", R"([{"moduleCount": 40}])", R"({"moduleCount": 32})", nullptr},
        EncodedRow{"CountHuge", R"([{"moduleCount": 1e20}])", R"({"moduleCount": 32})", nullptr},
        EncodedRow{"CountNegative", R"([{"moduleCount": -1}])", R"({"moduleCount": 0})", nullptr},
        EncodedRow{"CountTruncated", R"([{"moduleCount": 31.9}])", R"({"moduleCount": 31})", nullptr}),
    media_test::rowName);

// Each array entry decodes into a fresh default module, so the preset interval 77 is lost and the
// non-object 5 replaces type 3 with 0. Slot 3 lies past the array and keeps its 4. The untouched
// last slot encodes as a default module.
TEST(ContentInspectConfig, ModulesAreReplacedFromFreshRecords) {
  json doc = json::parse(R"({"modules": [{"type": 2}, 5, {"interval": 9}]})");
  ContentInspectConfig config;
  config.modules[0].interval = 77;
  config.modules[1].type = 3;
  config.modules[3].interval = 4;
  from_json(doc, config);
  EXPECT_EQ(config.modules[0].type, 2);
  EXPECT_EQ(config.modules[0].interval, 0u);
  EXPECT_EQ(config.modules[1].type, 0) << "an entry that is not an object gives a default module";
  EXPECT_EQ(config.modules[2].interval, 9u);
  EXPECT_EQ(config.modules[3].interval, 4u) << "entries past the array keep their values";

  json encoded;
  to_json(encoded, config);
  EXPECT_EQ(encoded["modules"][31], json::parse(R"({"type": 0, "interval": 0})"));
}

class CanvasLayoutRows : public ::testing::TestWithParam<EncodedRow> {};

TEST_P(CanvasLayoutRows, DecodesThenEncodes) {
  std::vector<json> docs;
  CanvasLayout layout;
  media_test::expectEncoded(GetParam(), media_test::decodeAll(GetParam(), docs, layout));
}

// Each region decodes from the default region (alpha 1.0, renderMode 1), a non-object entry
// included, and regionCount comes from the array size, never the input. appDataLength is clamped
// to 0..length of appData, embedded NUL counted: "abc" with 10 gives 3, "a\0bc" with 9 gives 4,
// and -2 gives 0. appData kept from an earlier document still bounds a later length.
INSTANTIATE_TEST_SUITE_P(
    Rows, CanvasLayoutRows,
    ::testing::Values(
        EncodedRow{"Defaults", "[]",
                   R"({"canvasWidth": 0, "canvasHeight": 0, "backgroundColor": "", "regions": [], "regionCount": 0,
                       "appData": "", "appDataLength": 0})",
                   nullptr},
        EncodedRow{"Values", R"([{"canvasWidth": 1280.5, "canvasHeight": 720, "backgroundColor": "#000000"}])",
                   R"({"canvasWidth": 1280, "canvasHeight": 720, "backgroundColor": "#000000"})", nullptr},
        EncodedRow{"RegionsStartFromTheirDefaults", R"([{"regions": [{}, {"uid": 7, "alpha": 0.5}, 3]}])",
                   R"({"regionCount": 3, "regions": [
                         {"uid": 0, "x": 0.0, "y": 0.0, "width": 0.0, "height": 0.0, "zOrder": 0, "alpha": 1.0, "renderMode": 1},
                         {"uid": 7, "x": 0.0, "y": 0.0, "width": 0.0, "height": 0.0, "zOrder": 0, "alpha": 0.5, "renderMode": 1},
                         {"uid": 0, "x": 0.0, "y": 0.0, "width": 0.0, "height": 0.0, "zOrder": 0, "alpha": 1.0, "renderMode": 1}]})",
                   nullptr},
        EncodedRow{"RegionCountIsNeverRead", R"([{"regions": [], "regionCount": 4}])",
                   R"({"regions": [], "regionCount": 0})", nullptr},
        EncodedRow{"RegionsReplacedByLaterDecoding", R"([{"regions": [{}, {}]}, {"regions": {}}])",
                   R"({"regions": [], "regionCount": 0})", nullptr},
        EncodedRow{"AppDataLengthWithinText", R"([{"appData": "abcdef", "appDataLength": 4}])",
                   R"({"appData": "abcdef", "appDataLength": 4})", nullptr},
        EncodedRow{"AppDataLengthBeyondTextIsLowered", R"([{"appData": "abc", "appDataLength": 10}])",
                   R"({"appData": "abc", "appDataLength": 3})", nullptr},
        EncodedRow{"AppDataLengthCountsEmbeddedNul", R"([{"appData": "a\u0000bc", "appDataLength": 9}])",
                   R"({"appDataLength": 4})", nullptr},
        EncodedRow{"AppDataLengthWithoutText", R"([{"appDataLength": 5}])", R"({"appData": "", "appDataLength": 0})",
                   nullptr},
        EncodedRow{"AppDataLengthNegative", R"([{"appData": "abc", "appDataLength": -2}])",
                   R"({"appDataLength": 0})", nullptr},
        EncodedRow{"AppDataKeptFromEarlierDocument", R"([{"appData": "abcd"}, {"appDataLength": 3}])",
                   R"({"appData": "abcd", "appDataLength": 3})", nullptr}),
    media_test::rowName);

// Encoding takes regionCount as set, without clamping it, and writes an empty array when there is
// no region storage.
TEST(CanvasLayout, CountWithoutRegionsEncodesAnEmptyArray) {
  CanvasLayout layout;
  layout.regionCount = 3;
  json encoded;
  to_json(encoded, layout);
  EXPECT_EQ(encoded["regions"], json::array());
  EXPECT_EQ(encoded["regionCount"], 3);
}

}  // namespace
