// The frame every bridge shares: payload keys of every kind, raw-buffer
// lengths, the reply protocol, fan-out order, and the engine bridge's own
// payload shapes (plain and connection forms, hand-written callbacks).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>

#include "bridges/AudioSpectrumObserver.h"
#include "bridges/RtcEngineEventHandler.h"
#include "events_test_support.h"
#include "sdk/gen/velmo_records.h"
#include "tovu_bridge_runtime.h"

namespace tovu_events_test {
namespace {

namespace bridge = velmo::tovu::bridge;
using velmo::rtc::RtcConnection;
using velmo::tovu::rtc::RtcEngineEventHandler;

// ---------------------------------------------------------------------------
// Payload keys

TEST(BridgePayload, AddressesAndSizesCarryADecimalTwin) {
  // putAddress and putSize write the number and also a "_str" key holding the same value in
  // decimal, so the exact value survives as text: 2^32 + 5 = 4294967301 and the uint64 maximum
  // stay whole. Keys come out sorted.
  json event = json::object();
  bridge::putAddress(event, "buffer", nullptr);
  bridge::putSize(event, "length", 4294967296ull + 5);
  bridge::putSize(event, "top", std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(velmo::tovu::jsonDump(event),
            "{\"buffer\":0,\"buffer_str\":\"0\",\"length\":4294967301,\"length_str\":\"4294967301\","
            "\"top\":18446744073709551615,\"top_str\":\"18446744073709551615\"}");
}

TEST(BridgePayload, NumbersKeepTheirSignAndWidth) {
  // Signed values stay negative, the 32-bit unsigned maximum is not turned into -1, INT64_MIN is
  // printed in full, and a null string becomes an empty string; none of these kinds gets a "_str"
  // twin.
  json event = json::object();
  bridge::putInteger(event, "negative", -1);
  bridge::putUnsigned(event, "unsigned", 4294967295u);
  bridge::putInteger(event, "wide", std::numeric_limits<int64_t>::min());
  bridge::putString(event, "none", nullptr);
  bridge::putBool(event, "flag", false);
  EXPECT_EQ(velmo::tovu::jsonDump(event),
            "{\"flag\":false,\"negative\":-1,\"none\":\"\",\"unsigned\":4294967295,\"wide\":-9223372036854775808}");
}

// A productLength row: three signed factors and the uint32 length expected from their product.
struct LengthCase {
  const char* name;
  int64_t a, b, c;
  uint32_t expected;
};

class BridgeProductLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(BridgeProductLength, NeverWrapsNorGoesNegative) {
  const LengthCase& c = GetParam();
  EXPECT_EQ(bridge::productLength(c.a, c.b, c.c), c.expected);
}

// The product never wraps. A zero factor gives 0 even beside INT64_MAX, a negative product gives
// 0, and two negatives give a positive one (-16 × -5 = 80). Anything above UINT32_MAX saturates:
// 65535 × 65537 = 4294967295 just fits, 65536 × 65536 = 2^32 is one past it, and INT64_MIN × -1,
// which int64 cannot hold, still saturates.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeProductLength,
    ::testing::Values(LengthCase{"AudioFrame", 480, 2, 2, 1920}, LengthCase{"YPlane", 16, 5, 1, 80},
                      LengthCase{"ZeroFactor", 0, INT64_MAX, INT64_MAX, 0},
                      LengthCase{"NegativeStride", -16, 5, 1, 0}, LengthCase{"TwoNegatives", -16, -5, 1, 80},
                      LengthCase{"Int32Overflow", INT32_MAX, INT32_MAX, 1, UINT32_MAX},
                      LengthCase{"JustFits", 65535, 65537, 1, UINT32_MAX},
                      LengthCase{"JustTooBig", 65536, 65536, 1, UINT32_MAX},
                      LengthCase{"SmallestInt64", INT64_MIN, 1, 1, 0},
                      LengthCase{"SmallestInt64Negated", INT64_MIN, -1, 1, UINT32_MAX}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST(BridgeLengths, SignedLengthsClampAndWideLengthsKeepTheirLowBits) {
  // clampLength saturates a signed length into 0..UINT32_MAX, while lowBits keeps only the low 32
  // bits, so 2^32 + 7 gives 7. arrayCount gives 0 for a null array or a negative count, else the
  // count.
  EXPECT_EQ(bridge::clampLength(-5), 0u);
  EXPECT_EQ(bridge::clampLength(5), 5u);
  EXPECT_EQ(bridge::clampLength(int64_t{1} << 40), UINT32_MAX);
  EXPECT_EQ(bridge::lowBits((uint64_t{1} << 32) + 7), 7u);
  EXPECT_EQ(bridge::arrayCount(nullptr, 5), 0u);
  int dummy = 0;
  EXPECT_EQ(bridge::arrayCount(&dummy, -1), 0u);
  EXPECT_EQ(bridge::arrayCount(&dummy, 3), 3u);
}

// ---------------------------------------------------------------------------
// Reply protocol

struct ReplyCase {
  const char* name;
  std::string text;  // written into a fresh buffer; may fill it without NUL
  bool asBool;       // default true
  int asInt;         // default 5
  int64_t asInt64;   // default 5
};

class BridgeReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(BridgeReply, ResultOfAnAcceptedKindElseTheDefault) {
  const ReplyCase& c = GetParam();
  bridge::ReplyBuffer reply;
  // Copies at most the buffer's size, so a text as long as the buffer ends without a terminator.
  std::memcpy(reply.data, c.text.data(), std::min(c.text.size(), sizeof(reply.data)));
  EXPECT_EQ(bridge::replyBool(reply, true), c.asBool);
  EXPECT_EQ(bridge::replyInt(reply, 5), c.asInt);
  EXPECT_EQ(bridge::replyInt64(reply, 5), c.asInt64);
}

// Only one JSON object whose "result" has an accepted kind counts. replyBool takes only a JSON
// boolean, so the string "false", true for the int readers, and arrays all keep the defaults.
// replyInt and replyInt64 truncate 7.9 to 7 and -7.9 to -7, and clamp to their range: 4294967297
// becomes INT_MAX for int, and 2^63 becomes INT64_MAX. Non-JSON text or a second value gives the
// defaults; bytes after a NUL are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeReply,
    ::testing::Values(ReplyCase{"Untouched", "", true, 5, 5}, ReplyCase{"EmptyObject", "{}", true, 5, 5},
                      ReplyCase{"ArrayOfTrue", "[true]", true, 5, 5},
                      ReplyCase{"StringResult", "{\"result\":\"false\"}", true, 5, 5},
                      ReplyCase{"False", "{\"result\":false}", false, 5, 5},
                      ReplyCase{"TrueIsNoNumber", "{\"result\":true}", true, 5, 5},
                      ReplyCase{"Float", "{\"result\":7.9}", true, 7, 7},
                      ReplyCase{"NegativeFloat", "{\"result\":-7.9}", true, -7, -7},
                      ReplyCase{"Wide", "{\"result\":4294967297}", true, INT_MAX, 4294967297},
                      ReplyCase{"BelowInt", "{\"result\":-4294967297}", true, INT_MIN, -4294967297},
                      ReplyCase{"PastInt64", "{\"result\":9223372036854775808}", true, INT_MAX, INT64_MAX},
                      ReplyCase{"NotJson", "result: false", true, 5, 5},
                      ReplyCase{"TwoValues", "{\"result\":false} {}", true, 5, 5},
                      ReplyCase{"GarbageAfterNul", std::string("{\"result\":false}\0xx", 19), false, 5, 5},
                      ReplyCase{"FullBufferWithoutNul", std::string(TOVU_REPLY_BUFFER_SIZE, ' '), true, 5, 5}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(BridgeReply, FullBufferHoldingOneValueIsRead) {
  bridge::ReplyBuffer reply;
  std::string text = "{\"result\":false}";
  // Pads one value with spaces to the very end, so no NUL follows it; unlike the all-space row
  // above, the value is still read.
  text.append(TOVU_REPLY_BUFFER_SIZE - text.size(), ' ');
  std::memcpy(reply.data, text.data(), sizeof(reply.data));
  EXPECT_FALSE(bridge::replyBool(reply, true));
}

// The reply buffer travels through a real bridge: fresh and zeroed for each
// callback, shared by the handlers in turn, the last writer deciding.
TEST(BridgeReply, HandlersShareOneFreshBufferAndTheLastWriterDecides) {
  velmo::tovu::rtc::AudioSpectrumObserver observer(0);
  velmo::rtc::AudioSpectrumData data;
  EXPECT_TRUE(observer.onLocalAudioSpectrum(data)) << "no handler: the default";

  // first writes false into the shared reply; second runs after it and sees that text in
  // p->result, and with no answer of its own it leaves false as the result.
  CaptureHandler first, second;
  first.reply = "{\"result\":false}";
  std::string seenBySecond;
  second.onEventHook = [&](EventParam* p) { seenBySecond = p->result; };
  observer.addEventHandler(&first);
  observer.addEventHandler(&second);
  EXPECT_FALSE(observer.onLocalAudioSpectrum(data));
  EXPECT_EQ(seenBySecond, "{\"result\":false}");

  // Once second also writes, its true replaces first's false.
  second.reply = "{\"result\":true}";
  EXPECT_TRUE(observer.onLocalAudioSpectrum(data));

  // A fresh buffer each time: nothing of the last call's answer is left.
  first.reply.clear();
  second.reply.clear();
  // Seeded with "x" so the empty string read below proves first got a zeroed buffer and not the
  // previous call's true.
  std::string seenByFirst = "x";
  first.onEventHook = [&](EventParam* p) { seenByFirst = p->result; };
  EXPECT_TRUE(observer.onLocalAudioSpectrum(data));
  EXPECT_EQ(seenByFirst, "");
}

// ---------------------------------------------------------------------------
// Fan-out

TEST(BridgeFanOut, EveryHandlerInRegistrationOrderOnce) {
  RtcEngineEventHandler bridge;
  std::vector<int> order;
  CaptureHandler a, b, c;
  a.onEventHook = [&](EventParam*) { order.push_back(1); };
  b.onEventHook = [&](EventParam*) { order.push_back(2); };
  c.onEventHook = [&](EventParam*) { order.push_back(3); };
  // b, a, c, then a again: the duplicate add is ignored, so each handler runs once in
  // first-registration order, and removing a leaves b then c.
  bridge.addEventHandler(&b);
  bridge.addEventHandler(&a);
  bridge.addEventHandler(&c);
  bridge.addEventHandler(&a);
  bridge.onConnectionLost();
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
  bridge.removeEventHandler(&a);
  order.clear();
  bridge.onConnectionLost();
  EXPECT_EQ(order, (std::vector<int>{2, 3}));
}

TEST(BridgeFanOut, NoHandlerIsNoError) {
  RtcEngineEventHandler bridge;
  // With no handler the events are dropped quietly, a null speaker array included.
  bridge.onJoinChannelSuccess("abc", 7, 5);
  bridge.onAudioVolumeIndication(nullptr, 3, 1);
  EXPECT_STREQ(bridge.eventHandlerType(), "event_handler_ex");
}

// A handler that changes the list, or raises another event of the same
// bridge, from inside onEvent: nothing waits on itself.
TEST(BridgeFanOut, HandlerMayChangeTheListAndRaiseEventsFromInsideOnEvent) {
  RtcEngineEventHandler bridge;
  CaptureHandler late, self;
  int nested = 0;
  // On the outer onConnectionLost, self adds late, removes itself and raises onConnectionBanned
  // from inside its own callback; the name check keeps the hook to the outer event.
  self.onEventHook = [&](EventParam* p) {
    if (std::strcmp(p->event, "RtcEngineEventHandler_onConnectionLost") != 0) return;
    bridge.addEventHandler(&late);
    bridge.removeEventHandler(&self);
    ++nested;
    bridge.onConnectionBanned();
  };
  bridge.addEventHandler(&self);
  bridge.onConnectionLost();
  // late, added during the outer fan-out, does not get that outer event but does get the nested
  // one. self, already removed, gets neither the nested event nor the second onConnectionLost.
  EXPECT_EQ(nested, 1);
  ASSERT_EQ(late.events.size(), 1u);
  EXPECT_EQ(late.events[0].name, "RtcEngineEventHandler_onConnectionBanned");
  bridge.onConnectionLost();
  EXPECT_EQ(late.events.size(), 2u);
  EXPECT_EQ(self.events.size(), 1u);
}

// ---------------------------------------------------------------------------
// The engine bridge's payloads

class EngineBridge : public ::testing::Test {
 protected:
  void SetUp() override { bridge_.addEventHandler(&capture_); }
  // Each test starts with the one capture handler, so only() checks that exactly one event was
  // emitted and returns it.
  const CapturedEvent& only() {
    EXPECT_EQ(capture_.events.size(), 1u);
    return capture_.events.back();
  }
  RtcEngineEventHandler bridge_;
  CaptureHandler capture_;
};

TEST_F(EngineBridge, CompactTextWithSortedKeys) {
  // The payload is compact JSON with keys sorted, data_size equals its length, and this event asks
  // for no reply and carries no raw buffers.
  bridge_.onJoinChannelSuccess("abc", 7, 5);
  EXPECT_EQ(only().name, "RtcEngineEventHandler_onJoinChannelSuccess_ee6b011");
  EXPECT_EQ(only().data, "{\"channel\":\"abc\",\"elapsed\":5,\"uid\":7}");
  EXPECT_EQ(only().data_size, only().data.size());
  EXPECT_FALSE(only().has_reply);
  EXPECT_TRUE(only().buffers.empty());
}

TEST_F(EngineBridge, ParameterlessCallbacksAndTheirConnectionForms) {
  bridge_.onConnectionLost();
  RtcConnection connection;
  // The connection form has its own event name and wraps a default RtcConnection as an object with
  // an empty channelId and localUid 0; the plain form's payload is an empty object.
  bridge_.onConnectionLost(connection);
  ASSERT_EQ(capture_.events.size(), 2u);
  EXPECT_EQ(capture_.events[0].name, "RtcEngineEventHandler_onConnectionLost");
  EXPECT_EQ(capture_.events[0].data, "{}");
  EXPECT_EQ(capture_.events[1].name, "RtcEngineEventHandler_onConnectionLost_c81e1a4");
  EXPECT_EQ(capture_.events[1].data, "{\"connection\":{\"channelId\":\"\",\"localUid\":0}}");
}

TEST_F(EngineBridge, KindsDifferBetweenTheTwoFormsOfOneCallback) {
  RtcConnection connection;
  connection.channelId = "room";
  connection.localUid = 9;
  // The connection form's state is unsigned, so 4294967295 prints as such, while the plain form's
  // state is signed and stays -1; the uid keys differ too (remoteUid against uid).
  bridge_.onUserStateChanged(connection, 3, 4294967295u);
  bridge_.onUserStateChanged(3, -1);
  bridge_.onAudioMixingPositionChanged(-1);
  ASSERT_EQ(capture_.events.size(), 3u);
  EXPECT_EQ(capture_.events[0].data,
            "{\"connection\":{\"channelId\":\"room\",\"localUid\":9},\"remoteUid\":3,\"state\":4294967295}");
  EXPECT_EQ(capture_.events[1].data, "{\"state\":-1,\"uid\":3}");
  EXPECT_EQ(capture_.events[2].data, "{\"position\":-1}");
}

TEST_F(EngineBridge, TextThatIsNotUtf8StillMakesAnEvent) {
  // The bytes 0xff 0xfe are not valid UTF-8, yet the event is still emitted with an object
  // payload.
  bridge_.onError(1, "bad \xff\xfe text");
  ASSERT_EQ(capture_.events.size(), 1u);
  EXPECT_TRUE(only().payload().is_object());
}

TEST_F(EngineBridge, SpeakersHoldExactlySpeakerNumberRecords) {
  // A dummy pointer with speakerNumber 0 must give an empty speakers array: records are read for
  // exactly the count given.
  bridge_.onAudioVolumeIndication(reinterpret_cast<const velmo::rtc::AudioVolumeInfo*>(8), 0, 3);
  velmo::rtc::AudioVolumeInfo speakers[2];
  speakers[0].uid = 11;
  speakers[1].uid = 22;
  RtcConnection connection;
  // Connection form: both records are read in order and totalVolume 4 is kept.
  bridge_.onAudioVolumeIndication(connection, speakers, 2, 4);
  ASSERT_EQ(capture_.events.size(), 2u);
  const json plain = capture_.events[0].payload();
  EXPECT_EQ(capture_.events[0].name, "RtcEngineEventHandler_onAudioVolumeIndication_e9637c8");
  EXPECT_EQ(plain["speakers"], json::array());
  EXPECT_EQ(plain["speakerNumber"], 0);
  const json ex = capture_.events[1].payload();
  EXPECT_EQ(capture_.events[1].name, "RtcEngineEventHandler_onAudioVolumeIndication_781482a");
  ASSERT_EQ(ex["speakers"].size(), 2u);
  EXPECT_EQ(ex["speakers"][0]["uid"], 11);
  EXPECT_EQ(ex["speakers"][1]["uid"], 22);
  EXPECT_EQ(ex["totalVolume"], 4);
}

TEST_F(EngineBridge, NegativeLayoutCountGivesAnEmptyList) {
  // A negative layoutCount gives an empty layoutlist, with the dummy pointer left unread, while
  // the count itself is reported unchanged as -1.
  bridge_.onTranscodedStreamLayoutInfo(1, 2, 3, -1, reinterpret_cast<const velmo::rtc::VideoLayout*>(8));
  const json p = only().payload();
  EXPECT_EQ(p["layoutlist"], json::array());
  EXPECT_EQ(p["layoutCount"], -1);
}

TEST_F(EngineBridge, StreamMessageCarriesItsBytesAsOneBuffer) {
  const uint8_t message[5] = {1, 2, 3, 4, 5};
  // The message address appears as data and data_str, and the same pointer with its length of 5
  // also goes out as the event's single raw buffer; sentTs gets a decimal twin too.
  bridge_.onStreamMessage(3, 1, message, 5, 99);
  const json p = only().payload();
  EXPECT_EQ(p["length"], 5);
  EXPECT_EQ(p["length_str"], "5");
  EXPECT_EQ(p["data"], reinterpret_cast<uintptr_t>(message));
  EXPECT_EQ(p["data_str"], std::to_string(reinterpret_cast<uintptr_t>(message)));
  EXPECT_EQ(p["sentTs_str"], "99");
  ASSERT_EQ(only().buffers.size(), 1u);
  EXPECT_EQ(only().buffers[0], message);
  EXPECT_EQ(only().lengths[0], 5u);
}

TEST_F(EngineBridge, WideLengthIsWholeInJsonAndLowBitsInTheBuffer) {
  const uint8_t block[3] = {};
  // 2^32 + 3: the JSON keeps the full 64-bit length and its decimal twin, while the raw buffer's
  // 32-bit length gets only the low bits, 3.
  const uint64_t length = (uint64_t{1} << 32) + 3;
  RtcConnection connection;
  bridge_.onAudioMetadataReceived(connection, 4, block, length);
  const json p = only().payload();
  EXPECT_EQ(only().name, "RtcEngineEventHandler_onAudioMetadataReceived_0d4eb96");
  EXPECT_EQ(p["length"], length);
  EXPECT_EQ(p["length_str"], std::to_string(length));
  ASSERT_EQ(only().lengths.size(), 1u);
  EXPECT_EQ(only().lengths[0], 3u);
}

// appendExtraParams runs for every event but the arrays and the stream
// message.
class TaggingBridge : public RtcEngineEventHandler {
 public:
  // Adds "tag" each time the bridge calls appendExtraParams, showing which events pass through it.
  void appendExtraParams(json& event) override { event["tag"] = 1; }
};

TEST(EngineBridgeExtraParams, SkippedOnlyWhereTheEventSaysSo) {
  TaggingBridge bridge;
  CaptureHandler capture;
  bridge.addEventHandler(&capture);
  RtcConnection connection;
  bridge.onJoinChannelSuccess("a", 1, 2);
  bridge.onAudioMetadataReceived(5, nullptr, 0);
  bridge.onAudioMetadataReceived(connection, 5, nullptr, 0);
  bridge.onAudioVolumeIndication(nullptr, 0, 0);
  bridge.onTranscodedStreamLayoutInfo(connection, 1, 1, 1, 0, nullptr);
  bridge.onStreamMessage(1, 1, nullptr, 0, 0);
  ASSERT_EQ(capture.events.size(), 6u);
  // The join and both metadata forms are tagged; the volume array, layout list and stream message
  // events are built without appendExtraParams.
  const bool tagged[] = {true, true, true, false, false, false};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(capture.events[i].payload().contains("tag"), tagged[i]) << i;
}

TEST_F(EngineBridge, DirectCallsOfTheFirstFrameCallbacksEmitTheirEvents) {
  RtcConnection connection;
  connection.channelId = "ch";
  connection.localUid = 1;
  // Called through a RtcEngineEventHandlerGen reference, each first-frame callback still emits its
  // own event with exactly the values given, elapsed included.
  static_cast<velmo::tovu::rtc::RtcEngineEventHandlerGen&>(bridge_).onFirstRemoteVideoFrame(connection, 2, 640, 360, 12);
  static_cast<velmo::tovu::rtc::RtcEngineEventHandlerGen&>(bridge_).onFirstLocalVideoFrame(0, 320, 240, 7);
  ASSERT_EQ(capture_.events.size(), 2u);
  EXPECT_EQ(capture_.events[0].name, "RtcEngineEventHandler_onFirstRemoteVideoFrame_a68170a");
  EXPECT_EQ(capture_.events[0].data,
            "{\"connection\":{\"channelId\":\"ch\",\"localUid\":1},\"elapsed\":12,\"height\":360,\"remoteUid\":2,"
            "\"width\":640}");
  EXPECT_EQ(capture_.events[1].name, "RtcEngineEventHandler_onFirstLocalVideoFrame_ebdfd19");
  EXPECT_EQ(capture_.events[1].data, "{\"elapsed\":7,\"height\":240,\"source\":0,\"width\":320}");
}

}  // namespace
}  // namespace tovu_events_test
