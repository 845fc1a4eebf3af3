// What the media engine functions do beyond the common shape: the SDK gets
// a copy of the host's record that still points at the host's buffers, the
// host's record is never written, and records are logged in full.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capi_log_capture.h"
#include "capi_test_doubles.h"
#include "velmo_tovu_high_performance.h"

namespace tovu_capi_test {
namespace {

// The IRtcEngine* to void* conversion happens here. Callers pass &engine, which converts to the
// base pointer first.
void* asEngine(velmo::rtc::IRtcEngine* engine) { return engine; }

// Formats a pointer as a decimal integer, matching how the logged lines show addresses. A null
// pointer becomes "0".
std::string address(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

// 2 samples per channel × 2 bytes × 1 channel = 4 bytes, which matches the 4-byte buffers the
// tests pass.
AudioFrame audioFrameOver(uint8_t* buffer) {
  AudioFrame f;
  f.type = 1;
  f.samplesPerChannel = 2;
  f.bytesPerSample = 2;
  f.channels = 1;
  f.samplesPerSec = 16000;
  f.buffer = buffer;
  f.renderTimeMs = 7;
  f.avsync_type = 8;
  f.presentationMs = 9;
  f.audioTrackNumber = 10;
  f.rtpTimestamp = 11;
  return f;
}

// Compares every logged field, including the buffer pointer itself.
void expectSameAudioFrame(const AudioFrame& a, const AudioFrame& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.samplesPerChannel, b.samplesPerChannel);
  EXPECT_EQ(a.bytesPerSample, b.bytesPerSample);
  EXPECT_EQ(a.channels, b.channels);
  EXPECT_EQ(a.samplesPerSec, b.samplesPerSec);
  EXPECT_EQ(a.buffer, b.buffer);
  EXPECT_EQ(a.renderTimeMs, b.renderTimeMs);
  EXPECT_EQ(a.avsync_type, b.avsync_type);
  EXPECT_EQ(a.presentationMs, b.presentationMs);
  EXPECT_EQ(a.audioTrackNumber, b.audioTrackNumber);
  EXPECT_EQ(a.rtpTimestamp, b.rtpTimestamp);
}

TEST(MediaEnginePullAudioFrame, SdkFillsTheHostBufferButNotTheHostRecord) {
  DoubleRtcEngine engine;
  uint8_t samples[4] = {0, 0, 0, 0};
  // host is a const snapshot used to show that record comes back unchanged.
  const AudioFrame host = audioFrameOver(samples);
  AudioFrame record = host;
  // onPull_ is a plain function pointer, so this lambda must not capture. It writes 0xA0..0xA3
  // through the buffer, then overwrites several fields, including buffer, on the frame it was
  // given.
  engine.media_.onPull_ = [](AudioFrame& frame) {
    auto* out = static_cast<uint8_t*>(frame.buffer);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
    frame.type = 99;
    frame.samplesPerChannel = 99;
    frame.buffer = nullptr;
    frame.renderTimeMs = 99;
    frame.rtpTimestamp = 99;
  };

  EXPECT_EQ(IMediaEngine_PullAudioFrame(asEngine(&engine), &record), 0);

  // A different address shows the SDK received a copy rather than the host's record.
  EXPECT_NE(engine.media_.audioFrameAddress_, &record);
  // audioFrame_ was captured before the hook ran, so it still equals host.
  expectSameAudioFrame(engine.media_.audioFrame_, host);
  // The hook's field overwrites landed on the copy only, so record is untouched.
  expectSameAudioFrame(record, host);
  // The bytes still reached the host's buffer, because the copy points at it.
  EXPECT_EQ(samples[0], 0xA0);
  EXPECT_EQ(samples[3], 0xA3);
  EXPECT_EQ(engine.log_.calls_, (std::vector<std::string>{"pullAudioFrame()", "release"}));
}

TEST(MediaEnginePushAudioFrame, SdkGetsACopyPointingAtTheHostBufferAndTheLineShowsItsAddress) {
  LogCapture log(1);
  DoubleRtcEngine engine;
  uint8_t samples[4] = {1, 2, 3, 4};
  const AudioFrame record = audioFrameOver(samples);

  EXPECT_EQ(IMediaEngine_PushAudioFrame(asEngine(&engine), &record, 21), 0);

  EXPECT_NE(engine.media_.audioFrameAddress_, &record);
  expectSameAudioFrame(engine.media_.audioFrame_, record);
  // A single line, with the buffer shown as a decimal address.
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{
                "hight performance:IMediaEngine_PushAudioFrame trackId:21, frame.type:1, frame.samplesPerChannel:2, "
                "frame.bytesPerSample:2, frame.channels:1, frame.samplesPerSec:16000, frame.buffer:" +
                address(samples) +
                ", frame.renderTimeMs:7, frame.avsync_type:8, frame.presentationMs:9, frame.audioTrackNumber:10, "
                "frame.rtpTimestamp:11"});
}

TEST(MediaEnginePushEncodedVideoImage, SdkGetsTheHostImageAndACopyOfTheInfo) {
  LogCapture log(1);
  DoubleRtcEngine engine;
  const uint8_t image[16] = {};
  VideoEncodedFrameInfo info;
  info.uid = 5;
  info.codecType = 3;
  info.width = 320;
  info.height = 240;
  info.framesPerSecond = 15;
  info.frameType = 4;
  info.rotation = 180;
  info.trackId = 6;
  // The value exceeds 2^32 (4294967296), so it checks that the 64-bit field survives both the copy
  // and the log.
  info.captureTimeMs = 1234567890123;
  info.decodeTimeMs = 22;
  info.streamType = 2;
  // A negative value checks that the sign is kept.
  info.presentationMs = -1;

  EXPECT_EQ(IMediaEngine_PushEncodedVideoImage(asEngine(&engine), image, sizeof(image), &info, 31), 0);

  // The image pointer is passed through as is, while the info is copied.
  EXPECT_EQ(engine.media_.imageBuffer_, image);
  EXPECT_NE(engine.media_.encodedInfoAddress_, &info);
  const VideoEncodedFrameInfo& got = engine.media_.encodedInfo_;
  EXPECT_EQ(got.uid, 5u);
  EXPECT_EQ(got.codecType, 3);
  EXPECT_EQ(got.width, 320);
  EXPECT_EQ(got.height, 240);
  EXPECT_EQ(got.framesPerSecond, 15);
  EXPECT_EQ(got.frameType, 4);
  EXPECT_EQ(got.rotation, 180);
  EXPECT_EQ(got.trackId, 6);
  EXPECT_EQ(got.captureTimeMs, 1234567890123);
  EXPECT_EQ(got.decodeTimeMs, 22);
  EXPECT_EQ(got.streamType, 2);
  EXPECT_EQ(got.presentationMs, -1);
  EXPECT_EQ(engine.log_.calls_, (std::vector<std::string>{"pushEncodedVideoImage(16,31)", "release"}));
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{
                "hight performance:IMediaEngine_PushEncodedVideoImage,videoTrackId:31, imageBuffer:" +
                address(image) +
                ", length:16, videoEncodedFrameInfo.uid:5, videoEncodedFrameInfo.codecType:3, "
                "videoEncodedFrameInfo.width:320, videoEncodedFrameInfo.height:240, "
                "videoEncodedFrameInfo.framesPerSecond:15, videoEncodedFrameInfo.frameType:4, "
                "videoEncodedFrameInfo.rotation:180, videoEncodedFrameInfo.trackId:6, "
                "videoEncodedFrameInfo.captureTimeMs:1234567890123, videoEncodedFrameInfo.decodeTimeMs:22, "
                "videoEncodedFrameInfo.streamType:2, videoEncodedFrameInfo.presentationMs:-1"});
}

// Holds the buffers alongside the frame that points into them, so the addresses stay valid for
// lines(). A copy of the fixture would still point into the original's arrays.
struct VideoFrameFixture {
  uint8_t pixels[8] = {};
  uint8_t metadata[4] = {};
  uint8_t alpha[4] = {};
  int eglContext = 0;
  int texture = 0;
  ExternalVideoFrame frame;

  VideoFrameFixture() {
    frame.type = 2;
    frame.format = 3;
    frame.buffer = pixels;
    frame.stride = 4;
    frame.height = 2;
    frame.cropLeft = 1;
    frame.cropTop = 2;
    frame.cropRight = 3;
    frame.cropBottom = 4;
    frame.rotation = 270;
    frame.timestamp = 5000;
    frame.eglContext = &eglContext;
    frame.eglType = 1;
    frame.textureId = 17;
    frame.fenceObject = 18;
    // matrix holds 0, 0.5, …, 7.5. It is not logged but is compared element by element below.
    for (int i = 0; i < 16; ++i) frame.matrix[i] = 0.5f * i;
    frame.metadataBuffer = metadata;
    frame.metadataSize = 4;
    frame.alphaBuffer = alpha;
    frame.fillAlphaBuffer = true;
    frame.alphaStitchMode = 2;
    frame.d3d11Texture2d = &texture;
    frame.textureSliceIndex = 3;
    // 4000000000 exceeds the int32 range and 65535 is the 16-bit maximum. The expected hdr10 line
    // lists these values in initializer order.
    frame.hdr10MetadataInfo = {1, 2, 3, 4, 5, 6, 7, 8, 4000000000u, 10, 65535, 12};
    frame.colorSpace = {1, 13, 6, 2};
  }

  // Returns the three messages the function writes: the main fields, hdr10 and colorSpace. matrix
  // appears in none of them. Spacing and punctuation follow the function's output exactly, because
  // the comparison is exact.
  std::vector<std::string> lines(uint32_t videoTrackId) const {
    return {
        "hight performance:IMediaEngine_PushVideoFrame: frame.type:2, frame.format:3, frame.buffer:" +
            address(pixels) +
            ", frame.stride:4, frame.height:2, frame.cropLeft:1, frame.cropTop:2, frame.cropRight:3, "
            "frame.cropBottom:4frame.rotation:270, frame.timestamp:5000, frame.eglContext:" +
            address(&eglContext) + ", frame.eglType:1, frame.textureId:17, frame.fenceObject 18,frame.metadataBuffer:" +
            address(metadata) + ", frame.metadataSize:4, frame.alphaBuffer:" + address(alpha) +
            ", frame.fillAlphaBuffer:true, frame.alphaStitchMode:2,frame.d3d11Texture2d:" + address(&texture) +
            ", frame.textureSliceIndex:3, videoTrackId:" + std::to_string(videoTrackId),
        "hight performance:IMediaEngine_PushVideoFrame: hdr10.redPrimaryX:1,hdr10.redPrimaryY:2, "
        "hdr10.greenPrimaryX:3,hdr10.greenPrimaryY:4, hdr10.bluePrimaryX:5,hdr10.bluePrimaryY:6, "
        "hdr10.whitePointX:7,hdr10.whitePointY:8, hdr10.maxMasteringLuminance:4000000000,"
        "hdr10.minMasteringLuminance:10, hdr10.maxContentLightLevel:65535,hdr10.maxFrameAverageLightLevel:12",
        "hight performance:IMediaEngine_PushVideoFrame: colorSpace.primaries:1,colorSpace.transfer:13, "
        "colorSpace.matrix:6,colorSpace.range:2,",
    };
  }
};

TEST(MediaEnginePushVideoFrame, SdkGetsAFullCopyAndThreeLinesAreWritten) {
  LogCapture log(1);
  DoubleRtcEngine engine;
  VideoFrameFixture host;

  EXPECT_EQ(IMediaEngine_PushVideoFrame(asEngine(&engine), &host.frame, 41), 0);

  EXPECT_NE(engine.media_.videoFrameAddress_, &host.frame);
  const ExternalVideoFrame& got = engine.media_.videoFrame_;
  const ExternalVideoFrame& want = host.frame;
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.format, want.format);
  EXPECT_EQ(got.buffer, want.buffer);
  EXPECT_EQ(got.stride, want.stride);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.cropLeft, want.cropLeft);
  EXPECT_EQ(got.cropTop, want.cropTop);
  EXPECT_EQ(got.cropRight, want.cropRight);
  EXPECT_EQ(got.cropBottom, want.cropBottom);
  EXPECT_EQ(got.rotation, want.rotation);
  EXPECT_EQ(got.timestamp, want.timestamp);
  EXPECT_EQ(got.eglContext, want.eglContext);
  EXPECT_EQ(got.eglType, want.eglType);
  EXPECT_EQ(got.textureId, want.textureId);
  EXPECT_EQ(got.fenceObject, want.fenceObject);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got.matrix[i], want.matrix[i]) << "matrix[" << i << "]";
  EXPECT_EQ(got.metadataBuffer, want.metadataBuffer);
  EXPECT_EQ(got.metadataSize, want.metadataSize);
  EXPECT_EQ(got.alphaBuffer, want.alphaBuffer);
  EXPECT_EQ(got.fillAlphaBuffer, want.fillAlphaBuffer);
  EXPECT_EQ(got.alphaStitchMode, want.alphaStitchMode);
  EXPECT_EQ(got.d3d11Texture2d, want.d3d11Texture2d);
  EXPECT_EQ(got.textureSliceIndex, want.textureSliceIndex);
  // Only a few hdr10 fields are sampled here; the log comparison covers the rest.
  EXPECT_EQ(got.hdr10MetadataInfo.redPrimaryX, 1);
  EXPECT_EQ(got.hdr10MetadataInfo.maxMasteringLuminance, 4000000000u);
  EXPECT_EQ(got.hdr10MetadataInfo.maxFrameAverageLightLevel, 12);
  EXPECT_EQ(got.colorSpace.primaries, 1);
  EXPECT_EQ(got.colorSpace.transfer, 13);
  EXPECT_EQ(got.colorSpace.matrix, 6);
  EXPECT_EQ(got.colorSpace.range, 2);
  EXPECT_EQ(engine.log_.calls_, (std::vector<std::string>{"pushVideoFrame(41)", "release"}));
  EXPECT_EQ(log.messages(), host.lines(41));
}

// All three lines are written before the missing media engine is found. The function then answers
// -7 and makes no calls.
TEST(MediaEnginePushVideoFrame, WritesItsThreeLinesEvenWithoutAMediaEngine) {
  LogCapture log(1);
  DoubleRtcEngine engine(/*handsOutInterfaces=*/false);
  VideoFrameFixture host;

  EXPECT_EQ(IMediaEngine_PushVideoFrame(asEngine(&engine), &host.frame, 42), TOVU_ERR_NOT_AVAILABLE);

  EXPECT_TRUE(engine.log_.calls_.empty());
  EXPECT_EQ(log.messages(), host.lines(42));
}

// A null record is refused before logging or asking for the media engine.
struct NullRecordCase {
  const char* name;
  int32_t (*invoke)(void* engine);
};

// The PushEncodedVideoImage case passes a real image, so only the info pointer is null.
const NullRecordCase kNullRecordCases[] = {
    {"PullAudioFrame", [](void* e) { return IMediaEngine_PullAudioFrame(e, nullptr); }},
    {"PushAudioFrame", [](void* e) { return IMediaEngine_PushAudioFrame(e, nullptr, 1); }},
    {"PushEncodedVideoImage",
     [](void* e) {
       static const uint8_t image[4] = {};
       return IMediaEngine_PushEncodedVideoImage(e, image, sizeof(image), nullptr, 1);
     }},
    {"PushVideoFrame", [](void* e) { return IMediaEngine_PushVideoFrame(e, nullptr, 1); }},
};

class MediaEngineNullRecord : public ::testing::TestWithParam<NullRecordCase> {};

TEST_P(MediaEngineNullRecord, AnswersMinusTwoWithoutLoggingOrCalling) {
  LogCapture log(1);
  DoubleRtcEngine engine;

  // A null engine also gets -2, so the null-record check comes before the engine check.
  EXPECT_EQ(GetParam().invoke(asEngine(&engine)), TOVU_ERR_INVALID_PARAMS);
  EXPECT_EQ(GetParam().invoke(nullptr), TOVU_ERR_INVALID_PARAMS);

  // No query, no SDK or reference call, and nothing logged.
  EXPECT_TRUE(engine.queries_.empty());
  EXPECT_TRUE(engine.log_.calls_.empty());
  EXPECT_TRUE(log.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(RecordFunctions, MediaEngineNullRecord, ::testing::ValuesIn(kNullRecordCases),
                         [](const ::testing::TestParamInfo<NullRecordCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tovu_capi_test
