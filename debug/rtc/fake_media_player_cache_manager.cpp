// The process-wide fake media player cache manager.
#include "fake_rtc_engine_factory.h"
#include "tovu_never_destroyed.h"

namespace velmo {
namespace rtc {

namespace {

// Answers 0 from every operation and writes nothing into getCacheDir's buffer.
class FakeIMediaPlayerCacheManager : public DefaultIMediaPlayerCacheManager {};

// Never destroyed: handlers may still call it while the process exits.
tovu::NeverDestroyed<FakeIMediaPlayerCacheManager> g_fake_media_player_cache_manager;

}  // namespace

}  // namespace rtc
}  // namespace velmo

velmo::rtc::IMediaPlayerCacheManager* getMediaPlayerCacheManager() {
  return &velmo::rtc::g_fake_media_player_cache_manager.get();
}
