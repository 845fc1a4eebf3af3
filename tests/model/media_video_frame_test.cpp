// VideoFrame conversion (hand-written because of its meta information) and
// the ownership of the meta information that decoding creates.
#include "media_test_support.h"
#include "model/media_decoded_video_frame.h"
#include "model/media_video_frame_meta_info.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using media_test::EncodedRow;
using media_test::json;
using velmo::rtc::DecodedVideoFrame;
using velmo::rtc::IVideoFrameMetaInfo;
using velmo::rtc::VideoFrame;

// The first document fills all sixteen matrix cells with 9, so every 9 left after a second
// document marks a cell that the second document did not change.
constexpr const char kSixteenNines[] = "[9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9]";

// Wraps a second document after the all-nines one. For example, rowsWithMatrix("{}") gives a
// two-element array whose first element sets the matrix and whose second is empty.
std::string rowsWithMatrix(const char* second) {
  return std::string("[{\"matrix\": ") + kSixteenNines + "}, " + second + "]";
}

class VideoFrameRows : public ::testing::TestWithParam<EncodedRow> {};

// Decoding goes through the owner, so the sanitizer build also proves that
// every meta information object the rows create is freed exactly once.
TEST_P(VideoFrameRows, DecodesThenEncodes) {
  const EncodedRow& row = GetParam();
  std::vector<json> docs;
  // docs keeps every parsed document alive through decoding and encoding, because the frame may
  // point at data they hold.
  for (json& doc : media_test::parseOrFail(row.inputs)) docs.push_back(doc);
  DecodedVideoFrame decoded;
  velmo::tovu::DecodeScope scope;
  // The documents are decoded in order into one frame, so a later document changes only what it
  // carries, apart from the address rule shown by MissingAddressBecomesNull.
  for (json& doc : docs) decoded.decode(doc);
  EXPECT_FALSE(scope.failed());
  json encoded;
  to_json(encoded, decoded.frame());
  media_test::expectEncoded(row, encoded);
}

// These are kept as namespace-scope strings so that the c_str() pointers handed to the rows stay
// valid for the whole run.
const std::string kMatrixPrefix = rowsWithMatrix(R"({"matrix": [1, 2, 3]})");
const std::string kMatrixEmpty = rowsWithMatrix(R"({"matrix": []})");
const std::string kMatrixMixed = rowsWithMatrix(R"({"matrix": [true, "x", null, 0.5]})");

// Numbers: 3.7 truncates to 3, while the text "480" and the boolean true leave 0.
// MissingAddressBecomesNull: a document without the numeric yBuffer nulls it, even with a
// yBuffer_str twin. Matrix: [1,2,3] replaces only the first three cells, an empty array changes
// nothing, true counts as 1, and text and null keep 9. Only the first sixteen entries are taken.
// metaInfo: null or non-string text gives null; an absent key leaves an earlier value or omits the
// key; a later object replaces the earlier one.
INSTANTIATE_TEST_SUITE_P(
    Rows, VideoFrameRows,
    ::testing::Values(
        EncodedRow{"Defaults", "[]",
                   R"({"type": 0, "width": 0, "yBuffer": 0, "yBuffer_str": "0", "pixelBuffer": 0, "pixelBuffer_str": "0",
                       "matrix": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]})",
                   R"(["metaInfo", "alphaStitchMode"])"},
        EncodedRow{"Numbers", R"([{"type": 3.7, "width": 640, "height": "480", "rotation": -90, "renderTimeMs": 1099511627776,
                                   "metadata_size": true, "textureId": 12}])",
                   R"({"type": 3, "width": 640, "height": 0, "rotation": -90, "renderTimeMs": 1099511627776,
                       "metadata_size": 0, "textureId": 12})",
                   nullptr},
        EncodedRow{"AddressesTravelWithTwins",
                   R"([{"yBuffer": 4096, "uBuffer": 8192, "vBuffer": 12288, "metadata_buffer": 1, "sharedContext": 2,
                        "d3d11Texture2d": 3, "alphaBuffer": 4, "pixelBuffer": 18446744073709551615}])",
                   R"({"yBuffer": 4096, "yBuffer_str": "4096", "uBuffer_str": "8192", "vBuffer_str": "12288",
                       "metadata_buffer_str": "1", "sharedContext_str": "2", "d3d11Texture2d_str": "3",
                       "alphaBuffer_str": "4", "pixelBuffer": 18446744073709551615,
                       "pixelBuffer_str": "18446744073709551615"})",
                   nullptr},
        EncodedRow{"MissingAddressBecomesNull", R"([{"yBuffer": 4096}, {"yBuffer_str": "4096"}])",
                   R"({"yBuffer": 0, "yBuffer_str": "0"})", nullptr},
        EncodedRow{"MatrixPrefixReplaced", kMatrixPrefix.c_str(),
                   R"({"matrix": [1, 2, 3, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9]})", nullptr},
        EncodedRow{"MatrixEmptyChangesNothing", kMatrixEmpty.c_str(),
                   R"({"matrix": [9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9]})", nullptr},
        EncodedRow{"MatrixBooleansCountOthersKeep", kMatrixMixed.c_str(),
                   R"({"matrix": [1, 9, 9, 0.5, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9]})", nullptr},
        EncodedRow{"MatrixTakesSixteen",
                   R"([{"matrix": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]}])",
                   R"({"matrix": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]})", nullptr},
        EncodedRow{"MetaInfoText", R"([{"metaInfo": {"KEY_FACE_CAPTURE": "abc"}}])",
                   R"({"metaInfo": {"KEY_FACE_CAPTURE": "abc"}})", nullptr},
        EncodedRow{"MetaInfoNull", R"([{"metaInfo": null}])", R"({"metaInfo": null})", nullptr},
        EncodedRow{"MetaInfoTextNotAString", R"([{"metaInfo": {"KEY_FACE_CAPTURE": 5}}])", R"({"metaInfo": null})",
                   nullptr},
        EncodedRow{"MetaInfoAbsent", R"([{}])", "{}", R"(["metaInfo"])"},
        EncodedRow{"MetaInfoKeptWhenAbsentLater", R"([{"metaInfo": {"KEY_FACE_CAPTURE": "a"}}, {}])",
                   R"({"metaInfo": {"KEY_FACE_CAPTURE": "a"}})", nullptr},
        EncodedRow{"MetaInfoReplaced",
                   R"([{"metaInfo": {"KEY_FACE_CAPTURE": "a"}}, {"metaInfo": {"KEY_FACE_CAPTURE": "b"}}])",
                   R"({"metaInfo": {"KEY_FACE_CAPTURE": "b"}})", nullptr}),
    media_test::rowName);

TEST(VideoFrameMetaInfo, TextOutlivesTheDocument) {
  DecodedVideoFrame decoded;
  {
    // The document is destroyed when this block ends, so reading the text afterwards proves that
    // decoding copied it into storage the owner keeps. The long text rules out it fitting in a
    // string's inline storage.
    json doc = json::parse(R"({"metaInfo": {"KEY_FACE_CAPTURE": "a face description longer than small buffers"}})");
    decoded.decode(doc);
  }
  const IVideoFrameMetaInfo* info = decoded.frame().metaInfo;
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->getMetaInfoStr(IVideoFrameMetaInfo::KEY_FACE_CAPTURE),
               "a face description longer than small buffers");
  // Only KEY_FACE_CAPTURE was set. Asking with the key made from 1 answers null rather than the
  // face text.
  EXPECT_EQ(info->getMetaInfoStr(static_cast<IVideoFrameMetaInfo::MetaInfoKey>(1)), nullptr);
}

// A meta information object that the caller put into the frame is the
// caller's: the owner deletes only what decoding created.
class CallerMetaInfo : public IVideoFrameMetaInfo {
 public:
  // Counts destructions through an int the test owns, so the test can see whether the owner ever
  // deleted this object.
  explicit CallerMetaInfo(int* destroyed) : destroyed_(destroyed) {}
  ~CallerMetaInfo() override { ++*destroyed_; }
  const char* getMetaInfoStr(MetaInfoKey) const override { return "caller"; }

 private:
  int* destroyed_;
};

TEST(DecodedVideoFrame, LeavesTheCallersMetaInfoAlone) {
  int destroyed = 0;
  {
    CallerMetaInfo mine(&destroyed);
    {
      DecodedVideoFrame decoded;
      // The caller's object goes in before decoding. The document has no metaInfo key, so decoding
      // must leave the pointer as it is.
      decoded.frame().metaInfo = &mine;
      json doc = json::parse(R"({"width": 2})");
      decoded.decode(doc);
      EXPECT_EQ(decoded.frame().metaInfo, &mine);
    }
    // The owner is gone and the count is still 0, so the owner did not delete the caller's object.
    EXPECT_EQ(destroyed, 0);
  }
  // Now mine has left its scope; the count of 1 shows it was destroyed exactly once, by its own
  // destructor.
  EXPECT_EQ(destroyed, 1);
}

TEST(DecodedVideoFrame, DecodingReplacesTheCallersMetaInfoWithoutDeletingIt) {
  int destroyed = 0;
  CallerMetaInfo mine(&destroyed);
  {
    DecodedVideoFrame decoded;
    decoded.frame().metaInfo = &mine;
    // An empty metaInfo object is still an object, so decoding builds a new meta information
    // object with no text. That object takes the caller's place in the frame.
    json doc = json::parse(R"({"metaInfo": {}})");
    decoded.decode(doc);
    ASSERT_NE(decoded.frame().metaInfo, &mine);
    EXPECT_EQ(decoded.frame().metaInfo->getMetaInfoStr(IVideoFrameMetaInfo::KEY_FACE_CAPTURE), nullptr);
  }
  // Neither the replacement nor the owner's destruction deleted the caller's object; only the meta
  // information that decoding created is the owner's.
  EXPECT_EQ(destroyed, 0);
}

}  // namespace
