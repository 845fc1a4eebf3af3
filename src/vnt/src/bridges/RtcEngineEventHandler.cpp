/*
 * Serialises the engine callbacks whose payload is an array of records or a raw block. The plain
 * and connection forms of each callback build the same fields through a shared writer. The
 * connection form starts from connectionEvent, so its event also holds "connection", and for
 * stream messages it names the sender remoteUid instead of uid. Stream messages and audio metadata
 * also pass their bytes as one raw buffer through emitWithBlock. Volume and layout events pass
 * their records only as JSON.
 */
#include "bridges/RtcEngineEventHandler.h"

#include "sdk/gen/velmo_records.h"
#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

namespace {

using ::velmo::rtc::AudioVolumeInfo;
using ::velmo::rtc::RtcConnection;
using ::velmo::rtc::VideoLayout;

// Every callback has two names: the first for the plain form and the Ex one for the connection
// form, whose event holds different fields.
constexpr const char kVolume[] = "RtcEngineEventHandler_onAudioVolumeIndication_e9637c8";
constexpr const char kVolumeEx[] = "RtcEngineEventHandler_onAudioVolumeIndication_781482a";
constexpr const char kStream[] = "RtcEngineEventHandler_onStreamMessage_6f90bce";
constexpr const char kStreamEx[] = "RtcEngineEventHandler_onStreamMessage_99898cb";
constexpr const char kLayout[] = "RtcEngineEventHandler_onTranscodedStreamLayoutInfo_3bfb91b";
constexpr const char kLayoutEx[] = "RtcEngineEventHandler_onTranscodedStreamLayoutInfo_48f6419";
constexpr const char kMetadata[] = "RtcEngineEventHandler_onAudioMetadataReceived_77edd82";
constexpr const char kMetadataEx[] = "RtcEngineEventHandler_onAudioMetadataReceived_0d4eb96";

// Starts an event whose only member so far is the connection record; callers add their own fields
// after it.
json connectionEvent(const RtcConnection& connection) {
  json event = json::object();
  to_json(bridge::putSlot(event, "connection"), connection);
  return event;
}

// "speakers" holds exactly speakerNumber records; the array is not read when
// there are none.
void writeSpeakers(json& event, const AudioVolumeInfo* speakers, uint32_t speakerNumber, int totalVolume) {
  json& list = bridge::putArray(event, "speakers");
  // speakerNumber is written as the SDK gave it, after the records, so a handler can compare it
  // with the length of speakers.
  for (uint64_t i = 0, n = bridge::arrayCount(speakers, speakerNumber); i < n; ++i) {
    to_json(bridge::appendSlot(list), speakers[i]);
  }
  bridge::putUnsigned(event, "speakerNumber", speakerNumber);
  bridge::putInteger(event, "totalVolume", totalVolume);
}

void writeLayout(json& event, uint32_t uid, int width, int height, int layoutCount, const VideoLayout* layoutlist) {
  bridge::putUnsigned(event, "uid", uid);
  bridge::putInteger(event, "width", width);
  bridge::putInteger(event, "height", height);
  bridge::putInteger(event, "layoutCount", layoutCount);
  json& list = bridge::putArray(event, "layoutlist");
  // layoutCount is an int. The loop bound comes from arrayCount, while layoutCount itself is still
  // reported as given, even if negative.
  for (uint64_t i = 0, n = bridge::arrayCount(layoutlist, layoutCount); i < n; ++i) {
    to_json(bridge::appendSlot(list), layoutlist[i]);
  }
}

// The message or metadata block travels as one raw buffer; a 64-bit length
// is handed on as its low 32 bits.
void emitWithBlock(EventHandlerList& list, const char* name, const json& event, const void* block,
                   uint64_t length) {
  // The const_cast only fits the buffer array's type; the block is passed on for handlers to read,
  // and nothing here writes to it.
  void* data[1] = {const_cast<void*>(block)};
  // Example: a length of 4294967312 gives a buffer length of 16, while the JSON "length" written
  // by putSize keeps the full value.
  uint32_t lengths[1] = {bridge::lowBits(length)};
  bridge::EventBuffers buffers;
  buffers.data = data;
  buffers.length = lengths;
  buffers.count = 1;
  bridge::emitEvent(list, name, event, nullptr, buffers);
}

void writeStream(json& event, int streamId, const uint8_t* data, uint64_t length, uint64_t sentTs) {
  bridge::putInteger(event, "streamId", streamId);
  // data is recorded as an address next to the raw buffer that emitWithBlock adds; both point at
  // the same bytes.
  bridge::putAddress(event, "data", data);
  bridge::putSize(event, "length", length);
  bridge::putSize(event, "sentTs", sentTs);
}

void writeMetadata(json& event, uint32_t uid, const uint8_t* metadata, uint64_t length) {
  bridge::putUnsigned(event, "uid", uid);
  bridge::putAddress(event, "metadata", metadata);
  bridge::putSize(event, "length", length);
}

}  // namespace

void RtcEngineEventHandler::onAudioVolumeIndication(const AudioVolumeInfo* speakers, uint32_t speakerNumber,
                                                    int totalVolume) {
  json event = json::object();
  writeSpeakers(event, speakers, speakerNumber, totalVolume);
  bridge::emitEvent(*this, kVolume, event);
}

void RtcEngineEventHandler::onAudioVolumeIndication(const RtcConnection& connection, const AudioVolumeInfo* speakers,
                                                    uint32_t speakerNumber, int totalVolume) {
  json event = connectionEvent(connection);
  writeSpeakers(event, speakers, speakerNumber, totalVolume);
  bridge::emitEvent(*this, kVolumeEx, event);
}

void RtcEngineEventHandler::onStreamMessage(uint32_t uid, int streamId, const uint8_t* data, uint64_t length,
                                            uint64_t sentTs) {
  json event = json::object();
  bridge::putUnsigned(event, "uid", uid);
  // The plain form names the sender as uid, and the connection form below names it remoteUid.
  // writeStream adds the same message fields to both.
  writeStream(event, streamId, data, length, sentTs);
  emitWithBlock(*this, kStream, event, data, length);
}

void RtcEngineEventHandler::onStreamMessage(const RtcConnection& connection, uint32_t remoteUid, int streamId,
                                            const uint8_t* data, uint64_t length, uint64_t sentTs) {
  json event = connectionEvent(connection);
  bridge::putUnsigned(event, "remoteUid", remoteUid);
  writeStream(event, streamId, data, length, sentTs);
  emitWithBlock(*this, kStreamEx, event, data, length);
}

void RtcEngineEventHandler::onTranscodedStreamLayoutInfo(uint32_t uid, int width, int height, int layoutCount,
                                                         const VideoLayout* layoutlist) {
  json event = json::object();
  writeLayout(event, uid, width, height, layoutCount, layoutlist);
  // Layout records cross only as JSON; unlike stream and metadata events, no raw buffer is
  // attached.
  bridge::emitEvent(*this, kLayout, event);
}

void RtcEngineEventHandler::onTranscodedStreamLayoutInfo(const RtcConnection& connection, uint32_t uid, int width,
                                                         int height, int layoutCount, const VideoLayout* layoutlist) {
  json event = connectionEvent(connection);
  writeLayout(event, uid, width, height, layoutCount, layoutlist);
  bridge::emitEvent(*this, kLayoutEx, event);
}

void RtcEngineEventHandler::onAudioMetadataReceived(uint32_t uid, const uint8_t* metadata, uint64_t length) {
  json event = json::object();
  writeMetadata(event, uid, metadata, length);
  // appendExtraParams runs only for the metadata events; the volume, stream and layout events get
  // no extra fields from it.
  appendExtraParams(event);
  emitWithBlock(*this, kMetadata, event, metadata, length);
}

void RtcEngineEventHandler::onAudioMetadataReceived(const RtcConnection& connection, uint32_t uid,
                                                    const uint8_t* metadata, uint64_t length) {
  json event = connectionEvent(connection);
  writeMetadata(event, uid, metadata, length);
  appendExtraParams(event);
  emitWithBlock(*this, kMetadataEx, event, metadata, length);
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
