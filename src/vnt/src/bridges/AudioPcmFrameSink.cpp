/*
 * Emits a media player's decoded PCM frames as events. onFrame writes the frame record and the
 * player id into JSON, and attaches the samples as one raw buffer whose length sampleBytes
 * computes and caps at the size of the frame's data array.
 */
#include "bridges/AudioPcmFrameSink.h"

#include "sdk/gen/velmo_records.h"
#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

uint32_t AudioPcmFrameSink::sampleBytes(const ::velmo::rtc::AudioPcmFrame& frame) {
  constexpr uint64_t kCapacity = sizeof(frame.data_);
  const uint64_t samples = frame.samples_per_channel_;
  const uint64_t channels = frame.num_channels_;
  // The counts are the SDK's; their product may overflow, so compare by
  // division before multiplying.
  if (channels != 0 && samples > kCapacity / 2 / channels) return static_cast<uint32_t>(kCapacity);
  // For example, 480 samples per channel and 2 channels give 1920 bytes; zero samples or zero
  // channels give 0.
  const uint64_t bytes = samples * channels * 2;
  return static_cast<uint32_t>(bytes < kCapacity ? bytes : kCapacity);
}

void AudioPcmFrameSink::onFrame(::velmo::rtc::AudioPcmFrame* frame) {
  json event = json::object();
  void* pointers[1] = {nullptr};
  uint32_t lengths[1] = {0};
  // A null frame still emits the event, carrying only playerId and an empty buffer (null pointer,
  // length 0).
  if (frame) {
    to_json(bridge::putSlot(event, "frame"), *frame);
    pointers[0] = frame->data_;
    lengths[0] = sampleBytes(*frame);
  }
  bridge::putInteger(event, "playerId", player_id_);
  bridge::EventBuffers buffers;
  buffers.data = pointers;
  buffers.length = lengths;
  buffers.count = 1;
  bridge::emitEvent(*this, "AudioPcmFrameSink_onFrame_95f515a", event, nullptr, buffers);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
