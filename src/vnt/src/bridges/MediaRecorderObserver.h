// The recorder bridge, one per recorder wrapper. Every event carries the
// recorder's "nativeHandle", the text by which the caller names the recorder,
// so that a caller with several recorders can tell their events apart.
#pragma once

#include <string>

#include "gen/MediaRecorderObserverGen.h"
#include "sdk/gen/velmo_call_interfaces.h"

namespace velmo {
namespace tovu {
namespace rtc {

// The decimal text of a recorder's address: the recorder's "nativeHandle".
// "0" for null. The text is only ever a key; nothing turns it back into an
// address.
std::string recorderHandle(const ::velmo::rtc::IMediaRecorder* recorder);

class MediaRecorderObserver : public MediaRecorderObserverGen {
 public:
  // Keeps a reference of its own to the recorder for its whole life, or
  // until letRecorderGo.
  explicit MediaRecorderObserver(::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> recorder);
  ~MediaRecorderObserver() override;

  // A bridge that the recorder would not let go of is kept for the rest of
  // the process (retired): it must not keep the host's recorder with it.
  // Its events still carry the handle, which never changes. Once, by its
  // owner, before it retires the bridge.
  void letRecorderGo() { media_recorder_ = nullptr; }

  void appendExtraParams(json& event) override;

  const std::string& nativeHandle() const { return native_handle_; }

 private:
  ::velmo::rtc::RefPtr<::velmo::rtc::IMediaRecorder> media_recorder_;
  // Made once: the recorder never changes, and the SDK's thread reads it.
  const std::string native_handle_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
