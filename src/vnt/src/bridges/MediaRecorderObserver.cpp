/*
 * Builds the recorder bridge, which holds a counted reference to its recorder and stamps each
 * event with handle text made from that recorder's address.
 */
#include "bridges/MediaRecorderObserver.h"

#include <cstdint>
#include <utility>

#include "tovu_bridge_runtime.h"

namespace velmo {
namespace tovu {
namespace rtc {

std::string recorderHandle(const ::velmo::rtc::IMediaRecorder* recorder) {
  return std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(recorder)));
}

// native_handle_ reads media_recorder_ rather than the moved-from argument. This works because
// media_recorder_ is declared first and so is already set.
MediaRecorderObserver::MediaRecorderObserver(::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> recorder)
    : MediaRecorderObserverGen(false),
      media_recorder_(std::move(recorder)),
      native_handle_(recorderHandle(media_recorder_.get())) {}

MediaRecorderObserver::~MediaRecorderObserver() { media_recorder_ = nullptr; }

void MediaRecorderObserver::appendExtraParams(json& event) {
  bridge::putString(event, "nativeHandle", native_handle_.c_str());
}

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
