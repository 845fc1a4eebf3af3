// The metadata APIs and the metadata bridge that the SDK pulls from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_support.h"
#include "tovu_base.h"

namespace {

using namespace tovu_engine_test;
using velmo::tovu::rtc::IRtcEngineWrapper;

// Registers the metadata bridge in SetUp and keeps the pointer the SDK received, so tests can call
// it as the SDK would.
class EngineMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    json reg = {{"event", handler_.address()}};
    ASSERT_EQ(callApi(wrapper_, "RtcEngine_registerMediaMetadataObserver_8701fec", reg).code, 0);
    sdkSide_ = reinterpret_cast<velmo::rtc::IMetadataObserver*>(
        engine_.last("registerMediaMetadataObserver")->args["observer"].get<uintptr_t>());
    ASSERT_NE(sdkSide_, nullptr);
  }
  // Builds a metadata object whose size and buffer come from bytes, so the wrapper reads the
  // caller's memory through that address; extra adds fields such as uid.
  Answer send(std::vector<unsigned char>& bytes, int sourceType, json extra = json::object()) {
    json metadata = extra;
    metadata["size"] = bytes.size();
    metadata["buffer"] = reinterpret_cast<uintptr_t>(bytes.data());
    return callApi(wrapper_, "RtcEngine_sendMetaData", json{{"metadata", metadata}, {"source_type", sourceType}});
  }
  // What the SDK does when it is ready to send a frame of `sourceType`.
  bool pull(int sourceType, std::vector<unsigned char>& into, uint32_t& size) {
    // The bridge copies into the buffer handed here and reports the length in m.size; into must
    // hold at least the current maximum, which callers keep at 512 or 1024.
    velmo::rtc::Metadata m;
    m.buffer = into.data();
    const bool ready = sdkSide_->onReadyToSendMetadata(m, sourceType);
    size = m.size;
    return ready;
  }

  // Declared before wrapper_, so both exist when wrapper_ is built from engine_ and still exist
  // while it is destroyed.
  RecordingEngine engine_;
  RecordingHandler handler_;
  IRtcEngineWrapper wrapper_{&engine_, testLater()};
  velmo::rtc::IMetadataObserver* sdkSide_ = nullptr;
};

TEST_F(EngineMetadata, QueuedBytesReachTheSdkOnce) {
  std::vector<unsigned char> bytes{1, 2, 3, 4};
  EXPECT_EQ(send(bytes, 0, {{"uid", 5}, {"timeStampMs", 1.9}}).result, json({{"result", 0}}));
  // Wiping the caller's bytes after sending proves the queue kept its own copy.
  bytes.assign(4, 0);
  std::vector<unsigned char> buffer(512, 0);
  uint32_t size = 0;
  // 512 is the maximum before anyone raises it.
  EXPECT_EQ(sdkSide_->getMaxMetadataSize(), 512);
  ASSERT_TRUE(pull(0, buffer, size));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
  // The one item was handed over, so the queue for type 0 is now empty.
  EXPECT_FALSE(pull(0, buffer, size));
  // The caller's handlers heard both requests and the item.
  const auto events = handler_.events();
  ASSERT_GE(events.size(), 2u);
  // The first event is the getMaxMetadataSize call made above.
  EXPECT_EQ(events[0].event, "MetadataObserver_getMaxMetadataSize");
  EXPECT_EQ(events[1].event, "MetadataObserver_onReadyToSendMetadata_cbf4b59");
  EXPECT_EQ(events[1].data["source_type"], 0);
  EXPECT_EQ(events[1].data["metadata"]["size"], 4);
}

// Items are queued per source type in send order: type 3 is pulled first, while 'a' still comes
// before 'c' in type 0.
TEST_F(EngineMetadata, EachSourceTypeHasItsOwnQueue) {
  std::vector<unsigned char> a{'a'}, b{'b'}, c{'c'};
  send(a, 0);
  send(b, 3);
  send(c, 0);
  std::vector<unsigned char> buffer(512, 0);
  uint32_t size = 0;
  ASSERT_TRUE(pull(3, buffer, size));
  EXPECT_EQ(buffer[0], 'b');
  ASSERT_TRUE(pull(0, buffer, size));
  EXPECT_EQ(buffer[0], 'a');
  ASSERT_TRUE(pull(0, buffer, size));
  EXPECT_EQ(buffer[0], 'c');
}

TEST_F(EngineMetadata, RejectedItemsAnswerInResult) {
  std::vector<unsigned char> big(513, 1), fits(512, 1), none;
  // 513 is one over the 512 maximum and answers -114; exactly 512 fits, and an empty item answers
  // -2.
  EXPECT_EQ(send(big, 0).result, json({{"result", -114}}));
  EXPECT_EQ(send(fits, 0).result, json({{"result", 0}}));
  EXPECT_EQ(send(none, 0).result, json({{"result", -2}}));
  // A missing buffer is also answered inside result with -2.
  EXPECT_EQ(callApi(wrapper_, "RtcEngine_sendMetaData", R"({"metadata":{"size":4},"source_type":0})").result,
            json({{"result", -2}}));
  // Missing source_type, missing or non-object metadata and a text source_type make the call
  // itself fail, with code -2 and no result.
  for (const char* params : {R"({"metadata":{"size":4,"buffer":8}})", R"({"source_type":0})",
                             R"({"metadata":[],"source_type":0})", R"({"metadata":{},"source_type":"0"})"}) {
    const Answer a = callApi(wrapper_, "RtcEngine_sendMetaData", params);
    EXPECT_EQ(a.code, -2) << params;
    EXPECT_TRUE(a.result.is_null());
  }
}

TEST_F(EngineMetadata, MaximumSizeIsTheCallersToRaise) {
  // Raising the maximum is seen by the SDK side at once and lets a 1000-byte item through.
  EXPECT_EQ(callApi(wrapper_, "RtcEngine_setMaxMetadataSize", R"({"size":1024})").result, json({{"result", 0}}));
  EXPECT_EQ(sdkSide_->getMaxMetadataSize(), 1024);
  std::vector<unsigned char> item(1000, 7);
  EXPECT_EQ(send(item, 0).result, json({{"result", 0}}));
  std::vector<unsigned char> buffer(1024, 0);
  uint32_t size = 0;
  ASSERT_TRUE(pull(0, buffer, size));
  EXPECT_EQ(size, 1000u);

  // A negative maximum would compare as a huge unsigned one.
  EXPECT_EQ(callApi(wrapper_, "RtcEngine_setMaxMetadataSize", R"({"size":-1})").code, -2);
  // An absent size is refused the same way, and the maximum stays at 1024.
  EXPECT_EQ(callApi(wrapper_, "RtcEngine_setMaxMetadataSize", R"({})").code, -2);
  EXPECT_EQ(sdkSide_->getMaxMetadataSize(), 1024);
}

// The 300-byte item was queued under 512; after lowering to 200 the first pull drops it and
// returns false, and the next pull hands over the 10-byte item.
TEST_F(EngineMetadata, MaximumLoweredAfterQueueingDropsTheItem) {
  std::vector<unsigned char> item(300, 7), next(10, 8);
  send(item, 0);
  send(next, 0);
  callApi(wrapper_, "RtcEngine_setMaxMetadataSize", R"({"size":200})");
  std::vector<unsigned char> buffer(512, 0);
  uint32_t size = 0;
  EXPECT_FALSE(pull(0, buffer, size));
  ASSERT_TRUE(pull(0, buffer, size));
  EXPECT_EQ(size, 10u);
}

// Destroying the wrapper with copies still queued frees them (the sanitizer
// build checks).
TEST(EngineMetadataLifetime, QueuedCopiesGoWithTheWrapper) {
  // Five items, one per source type, each queued as its own copy.
  RecordingEngine engine;
  std::vector<unsigned char> bytes(64, 1);
  {
    IRtcEngineWrapper wrapper(&engine, testLater());
    for (int i = 0; i < 5; ++i) {
      json params = {{"metadata", {{"size", bytes.size()}, {"buffer", reinterpret_cast<uintptr_t>(bytes.data())}}},
                     {"source_type", i}};
      ASSERT_EQ(callApi(wrapper, "RtcEngine_sendMetaData", params).result, json({{"result", 0}}));
    }
  }
  // Passing here only means nothing crashed.
  SUCCEED();
}

}  // namespace
