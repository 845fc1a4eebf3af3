#include "bridges/AudioSpectrumObserver.h"

#include <memory>
#include <new>

#include "sdk/gen/velmo_records.h"
#include "tovu_base.h"
#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

// With the JSON-array switch on, the magnitudes travel inside the JSON and no
// raw buffer goes with the event; with it off, each spectrum's floats travel
// as one raw buffer whose length counts floats.

bool AudioSpectrumObserver::onLocalAudioSpectrum(const ::velmo::rtc::AudioSpectrumData& data) {
  const bool jsonArrays = isJsonArrayEnabled();
  json event = json::object();
  to_json(bridge::putSlot(event, "data"), data);
  bridge::putInteger(event, "playerId", player_id_);
  void* pointers[1] = {const_cast<float*>(data.audioSpectrumData)};
  uint32_t lengths[1] = {bridge::clampLength(data.dataLength)};
  bridge::EventBuffers buffers;
  if (!jsonArrays) {
    buffers.data = pointers;
    buffers.length = lengths;
    buffers.count = 1;
  }
  bridge::ReplyBuffer reply;
  bridge::emitEvent(*this, "AudioSpectrumObserver_onLocalAudioSpectrum_5822fed", event, &reply, buffers);
  return bridge::replyBool(reply, true);
}

bool AudioSpectrumObserver::onRemoteAudioSpectrum(const ::velmo::rtc::UserAudioSpectrumInfo* spectrums,
                                                  uint32_t spectrumNumber) {
  const bool jsonArrays = isJsonArrayEnabled();
  const uint64_t count = bridge::arrayCount(spectrums, spectrumNumber);
  json event = json::object();
  json& list = bridge::putArray(event, "spectrums");
  for (uint64_t i = 0; i < count; ++i) to_json(bridge::appendSlot(list), spectrums[i]);
  bridge::putUnsigned(event, "spectrumNumber", spectrumNumber);
  bridge::putInteger(event, "playerId", player_id_);

  std::unique_ptr<void*[]> pointers;
  std::unique_ptr<uint32_t[]> lengths;
  bridge::EventBuffers buffers;
  if (!jsonArrays && count > 0) {
    pointers.reset(new (std::nothrow) void*[count]);
    lengths.reset(new (std::nothrow) uint32_t[count]);
    // Without the arrays the event still goes out, only without raw buffers.
    if (pointers && lengths) {
      for (uint64_t i = 0; i < count; ++i) {
        pointers[i] = const_cast<float*>(spectrums[i].spectrumData.audioSpectrumData);
        lengths[i] = bridge::clampLength(spectrums[i].spectrumData.dataLength);
      }
      buffers.data = pointers.get();
      buffers.length = lengths.get();
      buffers.count = static_cast<uint32_t>(count);
    }
  }
  bridge::ReplyBuffer reply;
  bridge::emitEvent(*this, "AudioSpectrumObserver_onRemoteAudioSpectrum_8ea2cde", event, &reply, buffers);
  return bridge::replyBool(reply, true);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
