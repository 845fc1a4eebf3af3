// The process-wide fake media player cache manager.
#include "fake_rtc_engine_factory.h"
#include "tovu_never_destroyed.h"

namespace velmo {
namespace rtc {

namespace {

// Answers 0 from every operation and writes nothing into getCacheDir's buffer.
class FakeIMediaPlayerCacheManager : public DefaultIMediaPlayerCacheManager {};

}  // namespace

}  // namespace rtc
}  // namespace velmo

velmo::rtc::IMediaPlayerCacheManager* getMediaPlayerCacheManager() {
  // Never destroyed: handlers may still call it while the process exits.
  static velmo::tovu::NeverDestroyed<velmo::rtc::FakeIMediaPlayerCacheManager> manager;
  return &manager.get();
}
