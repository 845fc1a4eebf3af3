/*
 * Turns the engine's encoded-audio callbacks into events: each of the three callbacks passes its
 * own event name to emitFrame. emitFrame writes the frame's address, length and info into a JSON
 * object and emits it with the frame's bytes attached as a single raw buffer. No reply buffer is
 * passed, so handlers cannot answer these events.
 */
#include "bridges/AudioEncodedFrameObserver.h"

#include "sdk/gen/velmo_records.h"
#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

void AudioEncodedFrameObserver::onRecordAudioEncodedFrame(const uint8_t* frameBuffer, int length,
                                                          const ::velmo::rtc::AudioEncodedFrameInfo& info) {
  emitFrame("AudioEncodedFrameObserver_onRecordAudioEncodedFrame_d930ddc", frameBuffer, length, info);
}

void AudioEncodedFrameObserver::onPlaybackAudioEncodedFrame(const uint8_t* frameBuffer, int length,
                                                            const ::velmo::rtc::AudioEncodedFrameInfo& info) {
  emitFrame("AudioEncodedFrameObserver_onPlaybackAudioEncodedFrame_d930ddc", frameBuffer, length, info);
}

void AudioEncodedFrameObserver::onMixedAudioEncodedFrame(const uint8_t* frameBuffer, int length,
                                                         const ::velmo::rtc::AudioEncodedFrameInfo& info) {
  emitFrame("AudioEncodedFrameObserver_onMixedAudioEncodedFrame_d930ddc", frameBuffer, length, info);
}

void AudioEncodedFrameObserver::emitFrame(const char* name, const uint8_t* frameBuffer, int length,
                                          const ::velmo::rtc::AudioEncodedFrameInfo& info) {
  json event = json::object();
  // The frame's address is written into the JSON and is also handed over as raw buffer 0 below.
  bridge::putAddress(event, "frameBuffer", frameBuffer);
  bridge::putInteger(event, "length", length);
  to_json(bridge::putSlot(event, "audioEncodedFrameInfo"), info);
  appendExtraParams(event);
  // Exactly one buffer entry, so data[0] and lengths[0] must describe the same frame, matching
  // count 1 further down.
  void* data[1] = {const_cast<uint8_t*>(frameBuffer)};
  // The JSON keeps the length as given; the raw-buffer length never claims
  // more than 0 bytes for a negative one.
  uint32_t lengths[1] = {bridge::clampLength(length)};
  bridge::EventBuffers buffers;
  buffers.data = data;
  buffers.length = lengths;
  buffers.count = 1;
  bridge::emitEvent(*this, name, event, nullptr, buffers);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
