/*
 * Keeps one FIFO of heap copies of metadata per video source type, all under one mutex. push
 * copies the caller's bytes, pop moves the oldest copy into the SDK's buffer and frees it, and the
 * destructor frees whatever is left. The observer answers the SDK's size question from the queue
 * and records that answer, which caps what pop later delivers.
 */
#include "impl/metadata_send_queue.h"

#include <cstdlib>
#include <cstring>

#include "velmo_tovu.h"

namespace velmo {
namespace tovu {
namespace rtc {

MetadataSendQueue::~MetadataSendQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : queues_) {
    for (velmo::rtc::Metadata& item : entry.second) std::free(item.buffer);
  }
  queues_.clear();
}

int MetadataSendQueue::push(int sourceType, const velmo::rtc::Metadata& metadata) {
  if (metadata.size == 0 || !metadata.buffer) return TOVU_ERR_INVALID_PARAMS;
  // Sizes compare as unsigned, as the SDK's field is.
  if (metadata.size > static_cast<uint32_t>(maxMetadataSize())) return TOVU_ERR_TOO_LARGE;

  // A failed allocation is reported as too large, since the size already passed the maximum check.
  void* copy = std::calloc(1, metadata.size);
  if (!copy) return TOVU_ERR_TOO_LARGE;  // too large to hold at all
  std::memcpy(copy, metadata.buffer, metadata.size);
  velmo::rtc::Metadata item = metadata;
  item.buffer = copy;

  std::lock_guard<std::mutex> lock(mutex_);
  queues_[sourceType].push_back(item);
  return 0;
}

int MetadataSendQueue::pop(int sourceType, velmo::rtc::Metadata& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = queues_.find(sourceType);
  if (found == queues_.end() || found->second.empty()) return TOVU_ERR_FAILED;

  velmo::rtc::Metadata item = found->second.front();
  found->second.pop_front();

  // The limit is the smaller of the current and last reported maximum: with 512 reported and the
  // maximum raised to 1024, a 700-byte item is dropped with -1.
  uint32_t limit = static_cast<uint32_t>(maxMetadataSize());
  const int reported = reported_max_size_.load(std::memory_order_relaxed);
  if (reported >= 0 && static_cast<uint32_t>(reported) < limit) limit = static_cast<uint32_t>(reported);

  int answer = TOVU_ERR_FAILED;
  if (item.size <= limit && out.buffer) {
    std::memcpy(out.buffer, item.buffer, item.size);
    out.size = item.size;
    answer = 0;
  }
  // Freed whether delivered or not, so a refused item never comes back.
  std::free(item.buffer);
  return answer;
}

size_t MetadataSendQueue::queuedCount(int sourceType) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = queues_.find(sourceType);
  return found == queues_.end() ? 0 : found->second.size();
}

int MetadataQueueObserver::getMaxMetadataSize() {
  const int size = queue_->maxMetadataSize();
  queue_->noteReportedMaxMetadataSize(size);
  return size;
}

bool MetadataQueueObserver::onReadyToSendMetadata(velmo::rtc::Metadata& metadata, int source_type) {
  return queue_->pop(source_type, metadata) == 0;
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
