// Plane sizes, conversion from the SDK's frame and the copy rules.
#include <gtest/gtest.h>

#include <climits>

#include "rendering/tovu_video_frame_buffers.h"
#include "rendering_test_support.h"

namespace {

using namespace velmo::tovu;
using rendering_test::allBytes;
using rendering_test::HostFrame;
using rendering_test::TestFrame;

struct SizeRow {
  const char* name;
  int32_t type, width, height, yStride, uStride, vStride;
  bool alpha;
  int32_t metadata;
  bool valid;
  int64_t y, u, v, a;
};

class DescribeTest : public ::testing::TestWithParam<SizeRow> {};

// sizes.y is preset to 99 so the test also proves that a rejected frame has its sizes reset to
// zero rather than left as they were.
TEST_P(DescribeTest, SizesFollowTheFormat) {
  const SizeRow& row = GetParam();
  uint8_t alpha = 0;
  TovuRtcVideoFrame frame{};
  frame.type = row.type;
  frame.width = row.width;
  frame.height = row.height;
  frame.yStride = row.yStride;
  frame.uStride = row.uStride;
  frame.vStride = row.vStride;
  frame.alphaBuffer = row.alpha ? &alpha : nullptr;
  frame.metadata_size = row.metadata;
  VideoFrameSizes sizes;
  sizes.y = 99;
  EXPECT_EQ(describeVideoFrame(frame, row.type, &sizes), row.valid);
  EXPECT_EQ(sizes.y, row.y);
  EXPECT_EQ(sizes.u, row.u);
  EXPECT_EQ(sizes.v, row.v);
  EXPECT_EQ(sizes.alpha, row.a);
  // Metadata size passes through only when the frame is accepted; a rejected frame reports 0 here
  // too.
  EXPECT_EQ(sizes.metadata, row.valid ? row.metadata : 0);
}

// Planar type 1 takes Y as yStride*height and U, V as stride*height/2 rounded down, so 74x13 with
// strides 37 gives 37*13/2 = 240. Type 4 takes width*height*4 and ignores strides. Type 16 has no
// planes but keeps metadata. Alpha is width*height. Any negative field, and any plane above
// INT32_MAX, rejects the frame: 2^30*4 for Y, 65536*65536*4, or INT32_MAX*2 for alpha.
INSTANTIATE_TEST_SUITE_P(
    Rows, DescribeTest,
    ::testing::Values(
        SizeRow{"i420", 1, 640, 360, 640, 320, 320, false, 0, true, 230400, 57600, 57600, 0},
        SizeRow{"i420_odd_product_rounds_down", 1, 74, 13, 74, 37, 37, false, 0, true, 962, 240, 240, 0},
        SizeRow{"i420_with_alpha_and_metadata", 1, 4, 2, 8, 4, 4, true, 7, true, 16, 4, 4, 8},
        SizeRow{"four_byte", 4, 1920, 1080, 7680, 0, 0, false, 0, true, 8294400, 0, 0, 0},
        SizeRow{"four_byte_ignores_strides", 4, 2, 2, -5, -5, -5, true, 0, true, 16, 0, 0, 4},
        SizeRow{"other_format_has_no_planes", 16, 640, 360, 640, 320, 320, true, 3, true, 0, 0, 0, 0},
        SizeRow{"other_format_any_geometry", 16, -1, -1, -1, -1, -1, false, 0, true, 0, 0, 0, 0},
        SizeRow{"zero_by_zero", 1, 0, 0, 0, 0, 0, false, 0, true, 0, 0, 0, 0},
        SizeRow{"negative_height", 1, 640, -360, 640, 320, 320, false, 0, false, 0, 0, 0, 0},
        SizeRow{"negative_width", 4, -640, 360, 0, 0, 0, false, 0, false, 0, 0, 0, 0},
        SizeRow{"negative_stride", 1, 640, 360, 640, -320, 320, false, 0, false, 0, 0, 0, 0},
        SizeRow{"negative_metadata", 1, 2, 2, 2, 1, 1, false, -1, false, 0, 0, 0, 0},
        SizeRow{"i420_plane_past_int32", 1, 16, 4, 1 << 30, 8, 8, false, 0, false, 0, 0, 0, 0},
        SizeRow{"i420_largest_plane", 1, 1, 1, INT32_MAX, 0, 0, false, 0, true, INT32_MAX, 0, 0, 0},
        SizeRow{"four_byte_past_int32", 4, 65536, 65536, 0, 0, 0, false, 0, false, 0, 0, 0, 0},
        SizeRow{"four_byte_product_past_int64", 4, INT32_MAX, INT32_MAX, 0, 0, 0, false, 0, false, 0, 0, 0, 0},
        SizeRow{"alpha_past_int32", 1, INT32_MAX, 2, 0, 0, 0, true, 0, false, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<SizeRow>& info) { return std::string(info.param.name); });

TEST(ConvertVideoFrame, CopiesHeaderAndAddressesAndTheMatrixOfTextures) {
  TestFrame source(1, 4, 2, true, 3);
  for (int i = 0; i < 16; ++i) source.frame.matrix[i] = static_cast<float>(i + 1);
  TovuRtcVideoFrame out;
  // Filling with 0x7F makes any field that ConvertVideoFrame fails to write show up as a wrong
  // value.
  std::memset(&out, 0x7F, sizeof(out));
  ConvertVideoFrame(source.frame, &out);
  EXPECT_EQ(out.type, 1);
  EXPECT_EQ(out.width, 4);
  EXPECT_EQ(out.height, 2);
  EXPECT_EQ(out.yStride, 4);
  EXPECT_EQ(out.uStride, 2);
  EXPECT_EQ(out.vStride, 2);
  EXPECT_EQ(out.yBuffer, source.y.data());
  EXPECT_EQ(out.uBuffer, source.u.data());
  EXPECT_EQ(out.vBuffer, source.v.data());
  EXPECT_EQ(out.alphaBuffer, source.a.data());
  EXPECT_EQ(out.metadata_buffer, source.meta.data());
  EXPECT_EQ(out.metadata_size, 3);
  EXPECT_EQ(out.rotation, 90);
  EXPECT_EQ(out.renderTimeMs, 123456789012LL);
  EXPECT_EQ(out.avsync_type, 3);
  // The test frame starts with no texture id, and then the matrix is zeroed rather than copied.
  for (float m : out.matrix) EXPECT_EQ(m, 0.0f) << "no texture, no matrix";

  // Once a texture id is set, the source matrix, filled 1 to 16 above, comes across element by
  // element.
  source.frame.textureId = 7;
  ConvertVideoFrame(source.frame, &out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out.matrix[i], static_cast<float>(i + 1));
}

// The copy into a host record that already has the frame's geometry.
struct HostCopy {
  // The host record gets the converted frame's width, height and strides before its buffers are
  // sized, so host and source have the same geometry unless a test changes it afterwards.
  explicit HostCopy(TestFrame& source, bool hostAlpha, int32_t metadataCapacity) {
    ConvertVideoFrame(source.frame, &src);
    host.record.width = src.width;
    host.record.height = src.height;
    host.record.yStride = src.yStride;
    host.record.uStride = src.uStride;
    host.record.vStride = src.vStride;
    host.size(src.type, hostAlpha, metadataCapacity);
  }
  TovuRtcVideoFrame src{};
  HostFrame host;
};

TEST(CopyVideoFrame, FillsTheHostsPlanesAndHeaderWithinTheirSizes) {
  TestFrame source(1, 6, 4, true, 5);
  HostCopy copy(source, true, 5);
  // Sizes for a 6x4 planar frame: Y 24, U and V 6 each (3*4/2), alpha 24, and metadata 5, which
  // fits the capacity of 5 exactly.
  ASSERT_TRUE(CopyVideoFrame(copy.src, &copy.host.record, true, nullptr));
  EXPECT_TRUE(allBytes(copy.host.y.data(), 24, 0x11));
  EXPECT_TRUE(allBytes(copy.host.u.data(), 6, 0x22));
  EXPECT_TRUE(allBytes(copy.host.v.data(), 6, 0x33));
  EXPECT_TRUE(allBytes(copy.host.a.data(), 24, 0x55));
  EXPECT_TRUE(allBytes(copy.host.meta.data(), 5, 0x66));
  EXPECT_TRUE(copy.host.guardsIntact());
  EXPECT_EQ(copy.host.record.type, 1);
  EXPECT_EQ(copy.host.record.metadata_size, 5);
  EXPECT_EQ(copy.host.record.rotation, 90);
  // CopyVideoFrame writes into the host's buffer pointers without replacing them.
  EXPECT_EQ(copy.host.record.yBuffer, copy.host.y.data()) << "the host's buffers are used as they are";
}

TEST(CopyVideoFrame, OpaqueAlphaWhenTheSourceHasNone) {
  TestFrame source(4, 3, 3);
  HostCopy copy(source, true, 0);
  ASSERT_TRUE(CopyVideoFrame(copy.src, &copy.host.record, true, nullptr));
  // A four-byte frame with no source alpha still fills the host's alpha plane, with 255 in each of
  // its 3*3 bytes; Y is 3*3*4 = 36 bytes.
  EXPECT_TRUE(allBytes(copy.host.a.data(), 9, 255));
  EXPECT_TRUE(allBytes(copy.host.y.data(), 36, 0x44));
  EXPECT_TRUE(copy.host.guardsIntact());
}

TEST(CopyVideoFrame, MetadataGoesOnlyWhereItFits) {
  TestFrame source(1, 2, 2, false, 8);
  HostCopy copy(source, false, 7);
  ASSERT_TRUE(CopyVideoFrame(copy.src, &copy.host.record, true, nullptr));
  // Eight bytes of metadata do not fit a capacity of 7, so none are written at all, not even a
  // truncated part.
  EXPECT_TRUE(allBytes(copy.host.meta.data(), 7, HostFrame::kGuardByte)) << "cut metadata is not written";
  EXPECT_TRUE(copy.host.guardsIntact());
  // metadata_size is overwritten with the needed size, so the host can grow its buffer and ask
  // again.
  EXPECT_EQ(copy.host.record.metadata_size, 8) << "the host learns the size it needs";

  // A negative capacity only skips the metadata; the planes are still copied and the call still
  // succeeds.
  copy.host.record.metadata_size = -3;
  ASSERT_TRUE(CopyVideoFrame(copy.src, &copy.host.record, true, nullptr));
  EXPECT_TRUE(copy.host.guardsIntact());
  EXPECT_TRUE(allBytes(copy.host.y.data(), 4, 0x11)) << "a bad capacity costs only the metadata";
}

TEST(CopyVideoFrame, NoPlaneBytesPastWhatTheHostsRecordHolds) {
  // A host record smaller than the source: the copy stops at the record's sizes.
  TestFrame source(1, 8, 8, true, 0);
  HostCopy copy(source, true, 0);
  // The record keeps the source's strides but halves width and height, so Y holds its Y stride of
  // 8 times its height of 4, which is 32 bytes, and nothing past that.
  copy.host.record.height = 4;
  copy.host.record.width = 4;
  copy.host.size(1, true, 0);
  ASSERT_TRUE(CopyVideoFrame(copy.src, &copy.host.record, true, nullptr));
  EXPECT_TRUE(copy.host.guardsIntact());
  EXPECT_TRUE(allBytes(copy.host.y.data(), 32, 0x11));
}

TEST(CopyVideoFrame, OtherFormatsCarryTheHeaderOnly) {
  TestFrame source(1, 4, 4, true, 0);
  source.frame.type = 16;
  HostCopy copy(source, true, 0);
  copy.host.size(1, true, 0);
  ASSERT_TRUE(CopyVideoFrame(copy.src, &copy.host.record, true, nullptr));
  // The host is sized for planar type 1 but the source is type 16, so every plane stays at its
  // guard bytes and only the header, including the type, reaches the host.
  EXPECT_TRUE(allBytes(copy.host.y.data(), copy.host.y.size(), HostFrame::kGuardByte));
  EXPECT_TRUE(allBytes(copy.host.a.data(), copy.host.a.size(), HostFrame::kGuardByte));
  EXPECT_EQ(copy.host.record.type, 16);
}

TEST(CopyVideoFrame, AFrameThatCannotBeDescribedIsNotCopied) {
  TestFrame source(1, 4, 4);
  HostCopy copy(source, false, 0);
  // A negative height makes the frame fail description.
  copy.src.height = -4;
  const TovuRtcVideoFrame before = copy.host.record;
  EXPECT_FALSE(CopyVideoFrame(copy.src, &copy.host.record, true, nullptr));
  // A rejected copy leaves the host's record byte-for-byte unchanged as well as its planes.
  EXPECT_EQ(std::memcmp(&before, &copy.host.record, sizeof(before)), 0);
  EXPECT_TRUE(allBytes(copy.host.y.data(), copy.host.y.size(), HostFrame::kGuardByte));
}

TEST(CopyVideoFrame, WithoutCopyDataTheAddressesAreShared) {
  TestFrame source(1, 4, 4, true, 2);
  TovuRtcVideoFrame src{};
  ConvertVideoFrame(source.frame, &src);
  TovuRtcVideoFrame dst{};
  // With copyData false and no managed buffers, the destination only points at the source's
  // memory, so it is valid only while the source lives.
  ASSERT_TRUE(CopyVideoFrame(src, &dst, false, nullptr));
  EXPECT_EQ(dst.yBuffer, source.y.data());
  EXPECT_EQ(dst.alphaBuffer, source.a.data());
  EXPECT_EQ(dst.metadata_buffer, source.meta.data());
  EXPECT_EQ(dst.height, 4);
}

TEST(CopyVideoFrame, ManagedBuffersFollowTheSizesAndAreKeptWhileTheyHold) {
  VideoFrameBuffers buffers;
  TovuRtcVideoFrame cache{};
  TestFrame first(1, 8, 4, true, 3);
  TovuRtcVideoFrame src{};
  ConvertVideoFrame(first.frame, &src);
  // With managed buffers, the destination's pointers are redirected to storage that the buffers
  // object owns.
  ASSERT_TRUE(CopyVideoFrame(src, &cache, true, &buffers));
  EXPECT_NE(cache.yBuffer, first.y.data()) << "the cache owns its copy";
  EXPECT_TRUE(allBytes(cache.yBuffer, 32, 0x11));
  EXPECT_TRUE(allBytes(cache.alphaBuffer, 32, 0x55));
  EXPECT_TRUE(allBytes(cache.metadata_buffer, 3, 0x66));
  // U for 8x4 planar is 4*4/2 = 8 bytes.
  EXPECT_EQ(buffers.size(VideoFrameBuffers::kU), 8);
  const uint8_t* y = cache.yBuffer;

  TestFrame same(1, 8, 4, true, 3);
  ConvertVideoFrame(same.frame, &src);
  ASSERT_TRUE(CopyVideoFrame(src, &cache, true, &buffers));
  // A frame with the same geometry reuses the buffers already held instead of allocating again.
  EXPECT_EQ(cache.yBuffer, y) << "same geometry, same buffer";

  TestFrame smaller(1, 4, 2);
  ConvertVideoFrame(smaller.frame, &src);
  ASSERT_TRUE(CopyVideoFrame(src, &cache, true, &buffers));
  // A 4x2 frame needs only 8 bytes of Y. The frame has no alpha and no metadata, so those pointers
  // are cleared and their storage drops to zero.
  EXPECT_EQ(buffers.size(VideoFrameBuffers::kY), 8);
  EXPECT_EQ(cache.alphaBuffer, nullptr);
  EXPECT_EQ(cache.metadata_buffer, nullptr);
  EXPECT_EQ(buffers.size(VideoFrameBuffers::kAlpha), 0);
}

TEST(CopyVideoFrame, ManagedBuffersFollowTheBytesNotTheOldHeader) {
  // A four-byte frame whose stride says nothing of its plane, then a planar
  // frame whose Y plane the old header would have claimed to fit.
  VideoFrameBuffers buffers;
  TovuRtcVideoFrame cache{};
  // Four-byte 2x2 needs 2*2*4 = 16 bytes, whatever its stride of 16 says.
  TestFrame packed(4, 2, 2);
  packed.frame.yStride = 16;
  TovuRtcVideoFrame src{};
  ConvertVideoFrame(packed.frame, &src);
  ASSERT_TRUE(CopyVideoFrame(src, &cache, true, &buffers));
  EXPECT_EQ(buffers.size(VideoFrameBuffers::kY), 16);

  TestFrame planar(1, 16, 2);
  ConvertVideoFrame(planar.frame, &src);
  ASSERT_TRUE(CopyVideoFrame(src, &cache, true, &buffers));
  // The old header's stride of 16 times height 2 gives 32, which would seem to fit the planar
  // frame's Y. The buffer holds only 16 bytes, so the sizing has to follow the bytes held and grow
  // to 32.
  EXPECT_EQ(buffers.size(VideoFrameBuffers::kY), 32);
  EXPECT_TRUE(allBytes(cache.yBuffer, 32, 0x11));
}

}  // namespace
