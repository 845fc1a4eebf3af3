/*
 * Tests MetadataSendQueue, which copies metadata records into one FIFO per source type at push
 * time, and MetadataQueueObserver, which serves those queues to the SDK's send callback. push
 * checks a record against the current maximum size and returns 0 or an error code. pop copies the
 * oldest record of a type into the caller's buffer and returns -1 when nothing is delivered.
 * SdkRequest plays the SDK side with a buffer pre-filled with 0xEE, so bytes the queue did not
 * write remain recognisable. The observer delivers nothing larger than the maximum it last
 * reported through getMaxMetadataSize.
 */
#include "impl/metadata_send_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmo::rtc::Metadata;
using velmo::tovu::rtc::MetadataQueueObserver;
using velmo::tovu::rtc::MetadataSendQueue;

// The returned record points into bytes rather than copying them, so bytes must still exist when
// the record is pushed; uid 7 and timestamp 99 are fixed.
Metadata record(std::vector<unsigned char>& bytes) {
  Metadata m;
  m.uid = 7;
  m.size = static_cast<uint32_t>(bytes.size());
  m.buffer = bytes.data();
  m.timeStampMs = 99;
  return m;
}

// What the SDK does: offer a buffer as large as the maximum it was told.
struct SdkRequest {
  std::vector<unsigned char> buffer;
  Metadata out;
  // The 0xEE fill marks bytes a pop left unwritten, and out.size starting at 0 makes a failed pop
  // visible.
  explicit SdkRequest(size_t capacity) : buffer(capacity, 0xEE) {
    out.buffer = buffer.data();
    out.size = 0;
  }
  // Only the first out.size bytes count as delivered.
  std::string bytes() const { return std::string(buffer.begin(), buffer.begin() + out.size); }
};

TEST(MetadataSendQueue, DeliversCopiesInPushOrderPerSourceType) {
  MetadataSendQueue queue;
  std::vector<unsigned char> a{'a', 'b', 'c', 'd'}, b{'x', 'y'}, c{'q'};
  ASSERT_EQ(queue.push(0, record(a)), 0);
  ASSERT_EQ(queue.push(0, record(b)), 0);
  ASSERT_EQ(queue.push(3, record(c)), 0);
  a.assign(4, 0);  // the caller may reuse its buffer at once

  SdkRequest first(512), second(512), third(512), other(512);
  // Type 0 gives "abcd" then "xy" in push order, even though a was overwritten after its push, so
  // push kept its own copy. The third pop finds the queue empty, returns -1 and leaves size 0;
  // type 3 has a separate queue, and type 5, never pushed, gives -1.
  EXPECT_EQ(queue.pop(0, first.out), 0);
  EXPECT_EQ(first.bytes(), "abcd");
  EXPECT_EQ(first.out.size, 4u);
  EXPECT_EQ(queue.pop(0, second.out), 0);
  EXPECT_EQ(second.bytes(), "xy");
  EXPECT_EQ(queue.pop(0, third.out), -1);
  EXPECT_EQ(third.out.size, 0u);
  EXPECT_EQ(queue.pop(3, other.out), 0);
  EXPECT_EQ(other.bytes(), "q");
  EXPECT_EQ(queue.pop(5, other.out), -1);
}

// A push row: record size, whether it has a buffer, the maximum to set first, and the code push
// must return; only a 0 return leaves one item queued.
struct PushCase {
  const char* name;
  uint32_t size;
  bool withBuffer;
  int maxSize;
  int expected;
};

class MetadataPush : public ::testing::TestWithParam<PushCase> {};

TEST_P(MetadataPush, AcceptsOrRejects) {
  const PushCase& c = GetParam();
  MetadataSendQueue queue;
  // setMaxMetadataSize is called only when a row departs from the default, so the first rows
  // exercise the default of 512 itself.
  if (c.maxSize != MetadataSendQueue::kDefaultMaxMetadataSize) queue.setMaxMetadataSize(c.maxSize);
  // At least one byte is allocated so data() is a real pointer even in the zero-size row, where
  // only the size must cause the rejection.
  std::vector<unsigned char> bytes(c.size ? c.size : 1, 0x5A);
  Metadata m;
  m.size = c.size;
  m.buffer = c.withBuffer ? bytes.data() : nullptr;
  EXPECT_EQ(queue.push(0, m), c.expected);
  EXPECT_EQ(queue.queuedCount(0), c.expected == 0 ? 1u : 0u);
}

// The limit is inclusive: 512 bytes pass at the default and 513 give -114. An empty record or a
// missing buffer gives -2 whatever the limit is.
INSTANTIATE_TEST_SUITE_P(MetadataSendQueue, MetadataPush,
                         ::testing::Values(PushCase{"AtDefaultMaximum", 512, true, 512, 0},
                                           PushCase{"AboveDefaultMaximum", 513, true, 512, -114},
                                           PushCase{"EmptyRecord", 0, true, 512, -2},
                                           PushCase{"NoBuffer", 4, false, 512, -2},
                                           PushCase{"RaisedMaximum", 1000, true, 1024, 0},
                                           PushCase{"LoweredMaximum", 100, true, 64, -114}),
                         [](const ::testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });

TEST(MetadataSendQueue, LoweredMaximumDropsAnItemThatNoLongerFits) {
  MetadataSendQueue queue;
  std::vector<unsigned char> big(300, 1), small(10, 2);
  ASSERT_EQ(queue.push(0, record(big)), 0);
  ASSERT_EQ(queue.push(0, record(small)), 0);
  // With the limit lowered to 200 after both pushes, the 300-byte item no longer fits: the first
  // pop drops it, returns -1 and writes no byte, and the next pop delivers the 10-byte item.
  queue.setMaxMetadataSize(200);
  SdkRequest request(512);
  EXPECT_EQ(queue.pop(0, request.out), -1);
  EXPECT_EQ(request.out.size, 0u);
  EXPECT_EQ(request.buffer[0], 0xEE);  // untouched
  EXPECT_EQ(queue.pop(0, request.out), 0);
  EXPECT_EQ(request.out.size, 10u);
}

// The SDK sizes its buffer by the maximum it was told; a maximum raised
// afterwards must not let a larger item overrun that buffer.
TEST(MetadataQueueObserver, NeverDeliversMoreThanItLastReported) {
  MetadataSendQueue queue;
  MetadataQueueObserver observer(&queue);
  // The observer first reports 512, and the SDK request is sized by that number.
  EXPECT_EQ(observer.getMaxMetadataSize(), 512);
  SdkRequest request(512);
  // The queue now accepts a 1000-byte item under 1024, but the observer has reported only 512, so
  // it refuses to deliver and writes nothing.
  queue.setMaxMetadataSize(1024);
  std::vector<unsigned char> big(1000, 3);
  ASSERT_EQ(queue.push(0, record(big)), 0);
  EXPECT_FALSE(observer.onReadyToSendMetadata(request.out, 0));
  EXPECT_EQ(request.out.size, 0u);

  // Once asked again, the observer reports 1024, and a request of that size receives a 1000-byte
  // item.
  EXPECT_EQ(observer.getMaxMetadataSize(), 1024);
  SdkRequest larger(1024);
  ASSERT_EQ(queue.push(0, record(big)), 0);
  EXPECT_TRUE(observer.onReadyToSendMetadata(larger.out, 0));
  EXPECT_EQ(larger.out.size, 1000u);
}

TEST(MetadataQueueObserver, AnswersFromTheQueue) {
  MetadataSendQueue queue;
  MetadataQueueObserver observer(&queue);
  SdkRequest request(512);
  // An empty queue answers false; a pushed item is not served for source type 1 but is for type 0,
  // byte for byte.
  EXPECT_FALSE(observer.onReadyToSendMetadata(request.out, 0));
  std::vector<unsigned char> bytes{1, 2, 3, 4};
  ASSERT_EQ(queue.push(0, record(bytes)), 0);
  EXPECT_FALSE(observer.onReadyToSendMetadata(request.out, 1));
  EXPECT_TRUE(observer.onReadyToSendMetadata(request.out, 0));
  EXPECT_EQ(request.bytes(), std::string("\x01\x02\x03\x04", 4));
  Metadata received;
  observer.onMetadataReceived(received);  // nothing to do, nothing to break
}

TEST(MetadataSendQueue, RequestWithoutBufferDeliversNothing) {
  MetadataSendQueue queue;
  std::vector<unsigned char> bytes{1};
  ASSERT_EQ(queue.push(0, record(bytes)), 0);
  Metadata out;
  // A Metadata with no buffer cannot take the item: pop returns -1 and the item is dropped rather
  // than kept for a later request.
  EXPECT_EQ(queue.pop(0, out), -1);
  EXPECT_EQ(queue.queuedCount(0), 0u);
}

// Items still queued are freed with the queue (the sanitizer build checks).
TEST(MetadataSendQueue, DestructionFreesEveryQueuedCopy) {
  // Twelve 64-byte copies, four for each of three types, are still queued when the queue leaves
  // scope.
  std::vector<unsigned char> bytes(64, 9);
  {
    MetadataSendQueue queue;
    for (int type = 0; type < 3; ++type) {
      for (int i = 0; i < 4; ++i) ASSERT_EQ(queue.push(type, record(bytes)), 0);
    }
  }
  SUCCEED();
}

}  // namespace
