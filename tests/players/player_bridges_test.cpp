// The player bridges: names, payloads with the player's id, raw buffers and
// the answers read from the reply buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bridges/AudioPcmFrameSink.h"
#include "bridges/MediaPlayerCustomDataProvider.h"
#include "bridges/MediaPlayerSourceObserver.h"
#include "bridges/MediaPlayerVideoFrameObserver.h"
#include "players_test_support.h"
#include "sdk/gen/velmo_records.h"

namespace players_test {
namespace {

using velmo::tovu::rtc::AudioPcmFrameSink;
using velmo::tovu::rtc::MediaPlayerCustomDataProvider;
using velmo::tovu::rtc::MediaPlayerSourceObserver;
using velmo::tovu::rtc::MediaPlayerVideoFrameObserver;

TEST(PlayerSourceObserver, EveryEventNamesThePlayer) {
  // The bridge is built with player id 3, and every payload it sends must carry "playerId": 3.
  MediaPlayerSourceObserver bridge(3);
  RecordingHandler handler;
  bridge.addEventHandler(&handler);

  // onCompleted has no arguments, so its payload is only the player id, and it is sent without a
  // reply buffer.
  bridge.onCompleted();
  EXPECT_EQ(handler.last().name, "MediaPlayerSourceObserver_onCompleted");
  EXPECT_EQ(handler.last().data, R"({"playerId":3})");
  EXPECT_FALSE(handler.last().hadReplyBuffer);

  // 4294967296 * 3 = 12884901888 needs more than 32 bits, so the payload proves the position
  // travels as a 64-bit number.
  bridge.onPositionChanged(int64_t{4294967296} * 3, -1);
  EXPECT_EQ(handler.last().payload(), parse(R"({"playerId":3,"positionMs":12884901888,"timestampMs":-1})"));

  // A null message is written as the empty string "".
  bridge.onPlayerEvent(2, 9, nullptr);
  EXPECT_EQ(handler.last().payload(), parse(R"({"playerId":3,"eventCode":2,"elapsedTime":9,"message":""})"));

  velmo::rtc::SrcInfo from;
  from.bitrateInKbps = 800;
  from.name = "low";
  velmo::rtc::SrcInfo to;
  // The default-constructed to is encoded with bitrate 0 and name "", next to from's 800 and
  // "low".
  bridge.onPlayerSrcInfoChanged(from, to);
  EXPECT_EQ(handler.last().payload(),
            parse(R"({"playerId":3,"from":{"bitrateInKbps":800,"name":"low"},"to":{"bitrateInKbps":0,"name":""}})"));
  // Checks the player id on every event this bridge sent, not only the last one.
  for (const ReceivedEvent& e : handler.events) EXPECT_EQ(e.payload().value("playerId", -1), 3) << e.name;
}

TEST(PlayerSourceObserver, MetadataTravelAsOneRawBuffer) {
  MediaPlayerSourceObserver bridge(5);
  RecordingHandler handler;
  bridge.addEventHandler(&handler);
  unsigned char data[16] = {1, 2, 3};
  // The metadata goes to the handler as one raw buffer with its length. The payload also carries
  // the address as a number and as decimal text.
  bridge.onMetaData(data, 16);
  const ReceivedEvent& e = handler.last();
  EXPECT_EQ(e.name, "MediaPlayerSourceObserver_onMetaData_469a01b");
  ASSERT_EQ(e.buffers.size(), 1u);
  EXPECT_EQ(e.buffers[0], data);
  EXPECT_EQ(e.lengths[0], 16u);
  const json p = e.payload();
  EXPECT_EQ(p["data"], address(data));
  EXPECT_EQ(p["data_str"], std::to_string(address(data)));
  EXPECT_EQ(p["length"], 16);
  EXPECT_EQ(p["playerId"], 5);

  // A negative length, -4, is reported as a buffer length of 0.
  bridge.onMetaData(data, -4);
  EXPECT_EQ(handler.last().lengths[0], 0u);
}

struct ReplyCase {
  // reply is the text the handler writes into the reply buffer; readAnswer and seekAnswer are what
  // onReadData and onSeek must return.
  const char* name;
  const char* reply;
  int readAnswer;
  int64_t seekAnswer;
};

class DataProviderReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(DataProviderReplies, AnswerIsTheNumericResult) {
  const ReplyCase& c = GetParam();
  MediaPlayerCustomDataProvider bridge(3);
  RecordingHandler handler(c.reply);
  bridge.addEventHandler(&handler);

  unsigned char buffer[64] = {};
  // The read answer is capped at the 64-byte buffer the bridge was given, so a reply of 512 reads
  // as 64.
  EXPECT_EQ(bridge.onReadData(buffer, 64), c.readAnswer);
  const ReceivedEvent& read = handler.last();
  EXPECT_EQ(read.name, "MediaPlayerCustomDataProvider_onReadData_6e75338");
  EXPECT_TRUE(read.hadReplyBuffer);
  ASSERT_EQ(read.buffers.size(), 1u);
  EXPECT_EQ(read.buffers[0], buffer);
  EXPECT_EQ(read.lengths[0], 64u);
  EXPECT_EQ(read.payload(), json({{"buffer", address(buffer)},
                                  {"buffer_str", std::to_string(address(buffer))},
                                  {"bufferSize", 64},
                                  {"playerId", 3}}));

  EXPECT_EQ(bridge.onSeek(100, 1), c.seekAnswer);
  const ReceivedEvent& seek = handler.last();
  EXPECT_EQ(seek.name, "MediaPlayerCustomDataProvider_onSeek_624d569");
  EXPECT_TRUE(seek.hadReplyBuffer);
  EXPECT_TRUE(seek.buffers.empty());
  EXPECT_EQ(seek.payload(), parse(R"({"offset":100,"whence":1,"playerId":3})"));
}

// Large: 4294967296 is capped to 64 for reading but passes whole to seek. Floating: 12.7 truncates
// to 12 for both. An empty reply, a boolean, a text or a non-JSON reply give 0.
INSTANTIATE_TEST_SUITE_P(Replies, DataProviderReplies,
                         ::testing::Values(ReplyCase{"Integer", R"({"result":512})", 64, 512},
                                           ReplyCase{"Large", R"({"result":4294967296})", 64, int64_t{4294967296}},
                                           ReplyCase{"Floating", R"({"result":12.7})", 12, 12},
                                           ReplyCase{"None", "", 0, 0},
                                           ReplyCase{"Boolean", R"({"result":true})", 0, 0},
                                           ReplyCase{"Text", R"({"result":"512"})", 0, 0},
                                           ReplyCase{"NotJson", "result", 0, 0}),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// The SDK copies as many bytes as the read answer says: the answer stays
// within [-1, the buffer it gave], and without a usable buffer it is -1 for
// a negative reply and 0 for anything else.
struct ReadCase {
  const char* name;
  const char* reply;
  bool withBuffer;
  int bufferSize;
  int answer;
};

class DataProviderReadAnswer : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DataProviderReadAnswer, StaysWithinTheSdksBuffer) {
  const ReadCase& c = GetParam();
  MediaPlayerCustomDataProvider bridge(3);
  RecordingHandler handler(c.reply);
  bridge.addEventHandler(&handler);
  unsigned char buffer[16] = {};
  // The buffer argument is null when withBuffer is false, which exercises the answer given when no
  // usable buffer exists.
  EXPECT_EQ(bridge.onReadData(c.withBuffer ? buffer : nullptr, c.bufferSize), c.answer);
  EXPECT_EQ(handler.events.size(), 1u) << "the handler is asked whatever the buffer";
}

// Worked edges: 17 against a 16-byte buffer gives 16, and -5 gives -1. 99999999999 and 1e300 still
// give 16, and -2147483648 gives -1. With size 0 or -4, the reply 8 gives 0 while -9 gives -1.
INSTANTIATE_TEST_SUITE_P(
    Replies, DataProviderReadAnswer,
    ::testing::Values(ReadCase{"Larger", R"({"result":512})", true, 16, 16},
                      ReadCase{"OnePast", R"({"result":17})", true, 16, 16},
                      ReadCase{"Whole", R"({"result":16})", true, 16, 16},
                      ReadCase{"Part", R"({"result":5})", true, 16, 5},
                      ReadCase{"Zero", R"({"result":0})", true, 16, 0},
                      ReadCase{"Error", R"({"result":-1})", true, 16, -1},
                      ReadCase{"Negative", R"({"result":-5})", true, 16, -1},
                      ReadCase{"IntMax", R"({"result":2147483647})", true, 16, 16},
                      ReadCase{"IntMin", R"({"result":-2147483648})", true, 16, -1},
                      ReadCase{"PastInt", R"({"result":99999999999})", true, 16, 16},
                      ReadCase{"BelowInt", R"({"result":-99999999999})", true, 16, -1},
                      ReadCase{"HugeFloating", R"({"result":1e300})", true, 16, 16},
                      ReadCase{"Boolean", R"({"result":true})", true, 16, 0},
                      ReadCase{"Text", R"({"result":"7"})", true, 16, 0},
                      ReadCase{"None", "", true, 16, 0},
                      ReadCase{"NullBuffer", R"({"result":8})", false, 16, 0},
                      ReadCase{"NullBufferError", R"({"result":-3})", false, 16, -1},
                      ReadCase{"NullBufferNone", "", false, 16, 0},
                      ReadCase{"SizeZero", R"({"result":8})", true, 0, 0},
                      ReadCase{"SizeZeroError", R"({"result":-1})", true, 0, -1},
                      ReadCase{"SizeNegative", R"({"result":8})", true, -4, 0},
                      ReadCase{"SizeNegativeError", R"({"result":-9})", true, -4, -1}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

struct SeekCase {
  const char* name;
  const char* reply;
  int64_t answer;
};

class DataProviderSeekAnswer : public ::testing::TestWithParam<SeekCase> {};

// onSeek returns int64_t. Replies past its range saturate: 9223372036854775808,
// 18446744073709551615 and 1e20 all give INT64_MAX, and anything below the range gives INT64_MIN.
TEST_P(DataProviderSeekAnswer, SaturatesAtTheInt64Range) {
  const SeekCase& c = GetParam();
  MediaPlayerCustomDataProvider bridge(3);
  RecordingHandler handler(c.reply);
  bridge.addEventHandler(&handler);
  EXPECT_EQ(bridge.onSeek(0, 0), c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DataProviderSeekAnswer,
    ::testing::Values(SeekCase{"Wide", R"({"result":4294967296})", int64_t{4294967296}},
                      SeekCase{"Floating", R"({"result":12.7})", 12},
                      SeekCase{"Int64Max", R"({"result":9223372036854775807})", INT64_MAX},
                      SeekCase{"OnePastInt64", R"({"result":9223372036854775808})", INT64_MAX},
                      SeekCase{"Uint64Max", R"({"result":18446744073709551615})", INT64_MAX},
                      SeekCase{"PastUint64", R"({"result":99999999999999999999})", INT64_MAX},
                      SeekCase{"Int64Min", R"({"result":-9223372036854775808})", INT64_MIN},
                      SeekCase{"BelowInt64", R"({"result":-99999999999999999999})", INT64_MIN}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

struct PcmCase {
  const char* name;
  uint64_t samplesPerChannel;
  uint64_t channels;
  // bytes is the buffer length the sink must report for the frame.
  uint32_t bytes;
};

class PcmFrameLengths : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmFrameLengths, CappedAtTheFramesArray) {
  const PcmCase& c = GetParam();
  AudioPcmFrameSink sink(7);
  RecordingHandler handler;
  sink.addEventHandler(&handler);
  velmo::rtc::AudioPcmFrame frame;
  frame.samples_per_channel_ = c.samplesPerChannel;
  frame.num_channels_ = c.channels;
  sink.onFrame(&frame);
  const ReceivedEvent& e = handler.last();
  EXPECT_EQ(e.name, "AudioPcmFrameSink_onFrame_95f515a");
  EXPECT_FALSE(e.hadReplyBuffer);
  ASSERT_EQ(e.buffers.size(), 1u);
  EXPECT_EQ(e.buffers[0], static_cast<void*>(frame.data_));
  EXPECT_EQ(e.lengths[0], c.bytes);
  EXPECT_EQ(e.payload()["playerId"], 7);
  EXPECT_EQ(e.payload()["frame"]["num_channels_"], c.channels);
}

// Stereo480: 480 * 2 channels * 2 bytes = 1920. Stereo4000 would be 16000 but is capped at 7680.
// Overflowing: 2^62 * 8 * 2 wraps to 0 in 64 bits, yet the expected length is still 7680, so the
// product must not wrap.
INSTANTIATE_TEST_SUITE_P(Lengths, PcmFrameLengths,
                         ::testing::Values(PcmCase{"Stereo480", 480, 2, 1920}, PcmCase{"Stereo4000", 4000, 2, 7680},
                                           PcmCase{"NoChannels", 480, 0, 0},
                                           PcmCase{"Overflowing", uint64_t{1} << 62, 8, 7680}),
                         [](const ::testing::TestParamInfo<PcmCase>& info) { return info.param.name; });

TEST(PlayerVideoFrameObserver, FramesNameThePlayerQueriesDoNot) {
  MediaPlayerVideoFrameObserver bridge(4);
  RecordingHandler handler;
  bridge.addEventHandler(&handler);
  unsigned char y[64], u[16], v[16];
  velmo::rtc::VideoFrame frame;
  frame.width = 8;
  frame.height = 8;
  frame.yStride = 8;
  frame.uStride = 4;
  frame.vStride = 4;
  frame.yBuffer = y;
  frame.uBuffer = u;
  frame.vBuffer = v;
  // The three planes go out as three raw buffers. y is yStride * height = 8 * 8 = 64 bytes, and u
  // and v are each 4 * (8 / 2) = 16 bytes, half the height.
  bridge.onFrame(&frame);
  const ReceivedEvent& e = handler.last();
  EXPECT_EQ(e.name, "MediaPlayerVideoFrameObserver_onFrame");
  EXPECT_EQ(e.payload()["playerId"], 4);
  EXPECT_EQ(e.payload()["frame"]["width"], 8);
  ASSERT_EQ(e.buffers.size(), 3u);
  EXPECT_EQ(e.buffers[0], y);
  EXPECT_EQ(e.lengths[0], 64u);
  EXPECT_EQ(e.lengths[1], 16u);
  EXPECT_EQ(e.lengths[2], 16u);

  // These queries send the payload "{}" with no player id. With no reply set up, they answer true
  // and 0.
  EXPECT_TRUE(bridge.isExternal());
  EXPECT_EQ(handler.last().name, "VideoFrameObserver_isExternal");
  EXPECT_EQ(handler.last().data, "{}");
  EXPECT_EQ(bridge.getVideoFormatPreference(), 0);
  EXPECT_EQ(handler.last().name, "VideoFrameObserver_getVideoFormatPreference");
  EXPECT_EQ(handler.last().data, "{}");
}

}  // namespace
}  // namespace players_test
