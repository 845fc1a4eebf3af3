// The audio spectrum's two JSON forms, chosen by the process-wide JSON-array
// switch, and the spectrum nested in a remote user's spectrum report.
#include "media_test_support.h"
#include "sdk/gen/velmo_records.h"
#include "velmo_tovu.h"

#include <gtest/gtest.h>

namespace {

using media_test::EncodedRow;
using media_test::json;
using velmo::rtc::AudioSpectrumData;
using velmo::rtc::UserAudioSpectrumInfo;

// Sets the switch for one test and puts it back off, its default.
class JsonArraySwitch {
 public:
  // enableUseJsonArray is process-wide, so the destructor turns it off even when an ASSERT ends
  // the test early. This keeps later tests in the default form.
  explicit JsonArraySwitch(bool on) { enableUseJsonArray(on); }
  ~JsonArraySwitch() { enableUseJsonArray(false); }
};

// Pairs the switch state with a shared row, so the same decode-then-encode check covers both
// forms.
struct SpectrumRow {
  bool switchOn;
  EncodedRow row;
};

class SpectrumForm : public ::testing::TestWithParam<SpectrumRow> {};

TEST_P(SpectrumForm, DecodesThenEncodes) {
  const SpectrumRow& p = GetParam();
  // The switch is set before decoding, so both decoding and encoding follow the row's form.
  JsonArraySwitch jsonArray(p.switchOn);
  // docs keeps each parsed document alive while data may still point into storage kept under that
  // document's "_tovu_data".
  std::vector<json> docs;
  AudioSpectrumData data;
  media_test::expectEncoded(p.row, media_test::decodeAll(p.row, docs, data));
}

// Switch off: the member is an address with a decimal "_str" twin; null encodes as 0 and an array
// is no address. Switch on: the member is a sample array with no twin. A dataLength above the
// decoded count is lowered (5 with two values gives 2), one below it is kept, and a negative one
// is kept but writes no values. Booleans read as 1 or 0 and other non-numbers as 0.0. A later
// document replaces the samples.
INSTANTIATE_TEST_SUITE_P(
    Rows, SpectrumForm,
    ::testing::Values(
        SpectrumRow{false, {"Off_NullIsAddressZero", R"([{}])",
                            R"({"audioSpectrumData": 0, "audioSpectrumData_str": "0", "dataLength": 0})", nullptr}},
        SpectrumRow{false, {"Off_AddressTravels", R"([{"audioSpectrumData": 4096, "dataLength": 3}])",
                            R"({"audioSpectrumData": 4096, "audioSpectrumData_str": "4096", "dataLength": 3})", nullptr}},
        SpectrumRow{false, {"Off_ArrayIsNoAddress", R"([{"audioSpectrumData": [1, 2], "dataLength": 2}])",
                            R"({"audioSpectrumData": 0, "dataLength": 2})", nullptr}},
        SpectrumRow{true, {"On_NullIsEmptyArray", R"([{}])", R"({"audioSpectrumData": [], "dataLength": 0})",
                           R"(["audioSpectrumData_str"])"}},
        SpectrumRow{true, {"On_ValuesTravel", R"([{"audioSpectrumData": [1, 2.5, -0.25], "dataLength": 3}])",
                           R"({"audioSpectrumData": [1.0, 2.5, -0.25], "dataLength": 3})", R"(["audioSpectrumData_str"])"}},
        // dataLength may claim more values than the array held; a reader of
        // the record must never walk past the decoded values.
        SpectrumRow{true, {"On_LengthBeyondArrayIsLowered", R"([{"audioSpectrumData": [1, 2.5], "dataLength": 5}])",
                           R"({"audioSpectrumData": [1.0, 2.5], "dataLength": 2})", nullptr}},
        SpectrumRow{true, {"On_LengthWithoutArrayIsZero", R"([{"dataLength": 5}])",
                           R"({"audioSpectrumData": [], "dataLength": 0})", nullptr}},
        SpectrumRow{true, {"On_AddressIsNoArray", R"([{"audioSpectrumData": 4096, "dataLength": 3}])",
                           R"({"audioSpectrumData": [], "dataLength": 0})", nullptr}},
        SpectrumRow{true, {"On_LengthBelowArrayIsKept", R"([{"audioSpectrumData": [1, 2, 3], "dataLength": 1}])",
                           R"({"audioSpectrumData": [1.0], "dataLength": 1})", nullptr}},
        SpectrumRow{true, {"On_NegativeLengthWritesNothing", R"([{"audioSpectrumData": [1], "dataLength": -3}])",
                           R"({"audioSpectrumData": [], "dataLength": -3})", nullptr}},
        SpectrumRow{true, {"On_BooleansCountOtherKindsAreZero",
                           R"([{"audioSpectrumData": [true, "x", null, false, 7], "dataLength": 5}])",
                           R"({"audioSpectrumData": [1.0, 0.0, 0.0, 0.0, 7.0], "dataLength": 5})", nullptr}},
        SpectrumRow{true, {"On_SecondDecodingReplacesTheValues",
                           R"([{"audioSpectrumData": [1, 2], "dataLength": 2}, {"audioSpectrumData": [9], "dataLength": 1}])",
                           R"({"audioSpectrumData": [9.0], "dataLength": 1})", nullptr}}),
    [](const ::testing::TestParamInfo<SpectrumRow>& info) { return std::string(info.param.row.name); });

TEST(SpectrumForm, EncodesTheSamplesAnObserverHandsOver) {
  JsonArraySwitch jsonArray(true);
  const float samples[] = {0.1f, 3.0f};
  AudioSpectrumData data;
  // The record borrows the local array. Encoding copies each float widened to double, so 0.1f
  // prints as 0.10000000149011612.
  data.audioSpectrumData = samples;
  data.dataLength = 2;
  json out;
  to_json(out, data);
  EXPECT_EQ(velmo::tovu::jsonDump(out), R"({"audioSpectrumData":[0.10000000149011612,3.0],"dataLength":2})");
}

TEST(SpectrumForm, OnlyTheSpectrumFollowsTheSwitch) {
  velmo::rtc::AudioVolumeInfo volume;
  volume.uid = 3;
  // off is encoded before the switch object exists, so the two encodings bracket the switch
  // change.
  json off;
  to_json(off, volume);
  JsonArraySwitch jsonArray(true);
  json on;
  to_json(on, volume);
  EXPECT_EQ(off, on);
}

// The nested spectrum's sample storage lives under the nested object's own "_tovu_data", not the
// outer document's. With the switch on, encoding writes the samples back as an array.
TEST(UserSpectrum, NestedSamplesLiveInTheNestedObject) {
  JsonArraySwitch jsonArray(true);
  json doc = json::parse(R"({"uid": 7, "spectrumData": {"audioSpectrumData": [4, 5], "dataLength": 2}})");
  UserAudioSpectrumInfo info;
  velmo::tovu::DecodeScope scope;
  from_json(doc, info);
  ASSERT_FALSE(scope.failed());
  EXPECT_EQ(info.uid, 7u);
  ASSERT_EQ(info.spectrumData.dataLength, 2);
  EXPECT_EQ(info.spectrumData.audioSpectrumData[1], 5.0f);
  EXPECT_TRUE(doc["spectrumData"].contains("_tovu_data"));
  EXPECT_FALSE(doc.contains("_tovu_data"));
  json out;
  to_json(out, info);
  EXPECT_EQ(velmo::tovu::jsonDump(out), R"({"spectrumData":{"audioSpectrumData":[4.0,5.0],"dataLength":2},"uid":7})");
}

class UserSpectrumRows : public ::testing::TestWithParam<EncodedRow> {};

// With no switch object, these rows run in the default address form.
TEST_P(UserSpectrumRows, DecodesThenEncodes) {
  std::vector<json> docs;
  UserAudioSpectrumInfo info;
  media_test::expectEncoded(GetParam(), media_test::decodeAll(GetParam(), docs, info));
}

// An empty document list leaves defaults. Each "spectrumData" object decodes from a fresh default,
// so 64 becomes 0 when a later document gives {}. A mistyped uid or a non-object spectrumData
// leaves the earlier 3 and dataLength 8 in place.
INSTANTIATE_TEST_SUITE_P(
    Rows, UserSpectrumRows,
    ::testing::Values(
        EncodedRow{"Defaults", R"([])",
                   R"({"uid": 0, "spectrumData": {"audioSpectrumData": 0, "audioSpectrumData_str": "0", "dataLength": 0}})",
                   nullptr},
        EncodedRow{"Values", R"([{"uid": 9, "spectrumData": {"audioSpectrumData": 64, "dataLength": 8}}])",
                   R"({"uid": 9, "spectrumData": {"audioSpectrumData": 64, "audioSpectrumData_str": "64", "dataLength": 8}})",
                   nullptr},
        EncodedRow{"SpectrumStartsFresh",
                   R"([{"spectrumData": {"audioSpectrumData": 64, "dataLength": 8}}, {"spectrumData": {}}])",
                   R"({"spectrumData": {"audioSpectrumData": 0, "audioSpectrumData_str": "0", "dataLength": 0}})", nullptr},
        EncodedRow{"MistypedKeepsValues",
                   R"([{"uid": 3, "spectrumData": {"dataLength": 8}}, {"uid": "4", "spectrumData": [1]}])",
                   R"({"uid": 3, "spectrumData": {"audioSpectrumData": 0, "audioSpectrumData_str": "0", "dataLength": 8}})",
                   nullptr}),
    media_test::rowName);

}  // namespace
