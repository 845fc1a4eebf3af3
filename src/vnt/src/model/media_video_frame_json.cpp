// Converters of VideoFrame: plain members follow the usual rules; the meta
// information becomes a VideoFrameMetaInfoFromJson object when decoding and
// an object (or null) when encoding.
#include "model/media_video_frame_meta_info.h"
#include "model/tovu_json_convert.h"
#include "sdk/gen/velmo_records.h"

#include <new>

namespace velmo {
namespace rtc {

namespace {

// The one key under which a frame's meta information is both written and read.
constexpr const char kMetaInfoKey[] = "metaInfo";
constexpr const char kFaceCaptureKey[] = "KEY_FACE_CAPTURE";

// A present "metaInfo" of any kind yields a new object, so that a handler can
// tell "no meta information" (null pointer) from "empty meta information".
void readMetaInfo(const tovu::json& j, IVideoFrameMetaInfo*& out) {
  // An absent key returns before touching `out`, so the frame keeps its earlier metaInfo pointer.
  if (!tovu::jsonHasKey(j, kMetaInfoKey)) return;
  // With nothrow, a failed allocation yields null and is reported to the open DecodeScope instead
  // of throwing.
  auto* info = new (std::nothrow) VideoFrameMetaInfoFromJson();
  if (!info) {
    tovu::reportDecodeFailure();
    return;
  }
  // The key was just found, so find() cannot be end() here; the value may still be of any kind.
  const tovu::json& value = *j.find(kMetaInfoKey);
  // A value without a string face-capture member leaves the new object with no texts.
  if (tovu::jsonHasString(value, kFaceCaptureKey)) {
    // The text is copied into the object, so it stays valid after the document is gone.
    info->setMetaInfoStr(IVideoFrameMetaInfo::KEY_FACE_CAPTURE, value.find(kFaceCaptureKey)->get<std::string>());
  }
  // `out` is assigned only after a successful allocation, so a failure leaves the earlier pointer
  // in place.
  out = info;
}

void writeMetaInfo(tovu::json& j, const IVideoFrameMetaInfo* info) {
  // A null pointer writes no "metaInfo" key at all.
  if (!info) return;
  const char* text = info->getMetaInfoStr(IVideoFrameMetaInfo::KEY_FACE_CAPTURE);
  // `value` stays JSON null when there is no face-capture text, yet the key is still written, so
  // the meta information still shows as present.
  tovu::json value;
  if (text) tovu::jsonSet(value, kFaceCaptureKey, text);
  // Makes `j` an object before it is indexed by key, in case it is still null.
  if (j.is_null()) j = tovu::json::object();
  j[kMetaInfoKey] = std::move(value);
}

}  // namespace

// Members keep their start values unless their keys hold an accepted kind; the address members are
// the exception and are always assigned.
void from_json(const tovu::json& j, VideoFrame& frame) {
  tovu::jsonGetIfPresent(j, "type", frame.type);
  tovu::jsonGetIfPresent(j, "width", frame.width);
  tovu::jsonGetIfPresent(j, "height", frame.height);
  tovu::jsonGetIfPresent(j, "yStride", frame.yStride);
  tovu::jsonGetIfPresent(j, "uStride", frame.uStride);
  tovu::jsonGetIfPresent(j, "vStride", frame.vStride);
  tovu::readAddress(j, "yBuffer", frame.yBuffer);
  tovu::readAddress(j, "uBuffer", frame.uBuffer);
  tovu::readAddress(j, "vBuffer", frame.vBuffer);
  tovu::jsonGetIfPresent(j, "rotation", frame.rotation);
  tovu::jsonGetIfPresent(j, "renderTimeMs", frame.renderTimeMs);
  tovu::jsonGetIfPresent(j, "avsync_type", frame.avsync_type);
  tovu::readAddress(j, "metadata_buffer", frame.metadata_buffer);
  tovu::jsonGetIfPresent(j, "metadata_size", frame.metadata_size);
  tovu::readAddress(j, "sharedContext", frame.sharedContext);
  tovu::jsonGetIfPresent(j, "textureId", frame.textureId);
  tovu::readAddress(j, "d3d11Texture2d", frame.d3d11Texture2d);
  // The `true` lets boolean entries count as 0 or 1; extra entries are ignored and missing ones
  // leave their elements unchanged.
  tovu::readFixedArray<true>(j, "matrix", frame.matrix);
  tovu::readAddress(j, "alphaBuffer", frame.alphaBuffer);
  tovu::readAddress(j, "pixelBuffer", frame.pixelBuffer);
  // This is the only member here that can allocate, and the frame then holds the new object.
  readMetaInfo(j, frame.metaInfo);
}

// Each address goes out both as a number and as a decimal "_str" twin; from_json reads back only
// the number key.
void to_json(tovu::json& j, const VideoFrame& frame) {
  tovu::prepareEncodeTarget(j);
  tovu::jsonSet(j, "type", frame.type);
  tovu::jsonSet(j, "width", frame.width);
  tovu::jsonSet(j, "height", frame.height);
  tovu::jsonSet(j, "yStride", frame.yStride);
  tovu::jsonSet(j, "uStride", frame.uStride);
  tovu::jsonSet(j, "vStride", frame.vStride);
  // For example, a yBuffer at address 4096 writes "yBuffer": 4096 and "yBuffer_str": "4096".
  tovu::writeAddress(j, "yBuffer", "yBuffer_str", frame.yBuffer);
  tovu::writeAddress(j, "uBuffer", "uBuffer_str", frame.uBuffer);
  tovu::writeAddress(j, "vBuffer", "vBuffer_str", frame.vBuffer);
  tovu::jsonSet(j, "rotation", frame.rotation);
  tovu::jsonSet(j, "renderTimeMs", frame.renderTimeMs);
  tovu::jsonSet(j, "avsync_type", frame.avsync_type);
  tovu::writeAddress(j, "metadata_buffer", "metadata_buffer_str", frame.metadata_buffer);
  tovu::jsonSet(j, "metadata_size", frame.metadata_size);
  tovu::writeAddress(j, "sharedContext", "sharedContext_str", frame.sharedContext);
  tovu::jsonSet(j, "textureId", frame.textureId);
  tovu::writeAddress(j, "d3d11Texture2d", "d3d11Texture2d_str", frame.d3d11Texture2d);
  // Every element of the fixed matrix is written, in order.
  tovu::writeFixedArray(j, "matrix", frame.matrix);
  tovu::writeAddress(j, "alphaBuffer", "alphaBuffer_str", frame.alphaBuffer);
  tovu::writeAddress(j, "pixelBuffer", "pixelBuffer_str", frame.pixelBuffer);
  // "metaInfo" is added only for a non-null pointer.
  writeMetaInfo(j, frame.metaInfo);
}

}  // namespace rtc
}  // namespace velmo
