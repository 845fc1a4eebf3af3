// The metadata bridge: answers the SDK's metadata questions from an inner
// observer (the engine wrapper's send queue) and lets the caller's handlers
// see, and for the two questions override, the answers.
#pragma once

#include <mutex>
#include <string>

#include "gen/MetadataObserverGen.h"

namespace velmo {
namespace tovu {
namespace rtc {

class MetadataObserver : public MetadataObserverGen {
 public:
  // `innerObserver` is borrowed and may be null.
  explicit MetadataObserver(::velmo::rtc::IMetadataObserver* innerObserver)
      : MetadataObserverGen(false), inner_observer_(innerObserver) {}

  int getMaxMetadataSize() override;
  bool onReadyToSendMetadata(::velmo::rtc::Metadata& metadata, int source_type) override;
  void onMetadataReceived(const ::velmo::rtc::Metadata& metadata) override;

 private:
  ::velmo::rtc::IMetadataObserver* const inner_observer_;
  // The channel id of the last record a handler's reply put into the SDK's
  // record: the SDK may read it after the callback has returned.
  std::mutex reply_mutex_;
  std::string reply_channel_id_;
};

}  // namespace rtc
}  // namespace tovu
}  // namespace velmo
