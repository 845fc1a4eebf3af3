// Video metadata waiting to be sent. The SDK pulls metadata when it is ready
// to send a frame, so callers queue copies here ("RtcEngine_sendMetaData")
// and the SDK's request is answered from the queue of its video source type.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "sdk/gen/velmo_event_interfaces.h"
#include "sdk/gen/velmo_records.h"

namespace velmo {
namespace tovu {
namespace rtc {

class MetadataSendQueue {
 public:
  static constexpr int kDefaultMaxMetadataSize = 512;

  MetadataSendQueue() = default;
  MetadataSendQueue(const MetadataSendQueue&) = delete;
  MetadataSendQueue& operator=(const MetadataSendQueue&) = delete;
  ~MetadataSendQueue();

  // Queues a copy of the metadata's bytes: 0; -2 for an empty or bufferless
  // record; -114 when it is larger than the maximum. The caller's buffer may
  // be reused at once.
  int push(int sourceType, const velmo::rtc::Metadata& metadata);

  // Copies the oldest item of `sourceType` into out.buffer and sets out.size:
  // 0. -1 when nothing of that type is queued or the item no longer fits
  // (see reportedMaxMetadataSize); such an item is dropped all the same.
  int pop(int sourceType, velmo::rtc::Metadata& out);

  void setMaxMetadataSize(int size) { max_metadata_size_.store(size, std::memory_order_relaxed); }
  int maxMetadataSize() const { return max_metadata_size_.load(std::memory_order_relaxed); }

  // The maximum last reported to the SDK, which sizes the buffer it hands to
  // pop by that answer. Raising the maximum afterwards must not let a larger
  // item into that buffer, so pop delivers nothing larger than both.
  void noteReportedMaxMetadataSize(int size) { reported_max_size_.store(size, std::memory_order_relaxed); }

  size_t queuedCount(int sourceType) const;

 private:
  mutable std::mutex mutex_;
  std::map<int, std::deque<velmo::rtc::Metadata>> queues_;
  std::atomic<int> max_metadata_size_{kDefaultMaxMetadataSize};
  // -1 until the SDK has asked.
  std::atomic<int> reported_max_size_{-1};
};

// The engine wrapper's own metadata observer: the metadata bridge asks it
// first and then lets the caller's handlers override its answers.
class MetadataQueueObserver : public velmo::rtc::IMetadataObserver {
 public:
  explicit MetadataQueueObserver(MetadataSendQueue* queue) : queue_(queue) {}

  int getMaxMetadataSize() override;
  bool onReadyToSendMetadata(velmo::rtc::Metadata& metadata, int source_type) override;
  void onMetadataReceived(const velmo::rtc::Metadata& metadata) override {}

 private:
  MetadataSendQueue* queue_;  // not owned; outlives this observer
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
