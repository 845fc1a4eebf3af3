// The SDK's factory exports, as the bridge calls them. This build's fake SDK
// implements them (fake_rtc_engine_factory.cpp, fake_media_player_cache_manager.cpp).
#pragma once

#include "tovu_export.h"

namespace velmo {
namespace rtc {
class IMediaPlayerCacheManager;
class IRtcEngine;
}  // namespace rtc
}  // namespace velmo

// The process-wide SDK engine, created on first use. Every call counts one
// more user; each user lets go with velmo::rtc::IRtcEngine::release(sync),
// and the engine is destroyed when the last one has, unless a debug API
// engine is still built on it (a debug engine's going leaves the engine as
// it is). The engine keeps what a user registered until it is unregistered,
// so a user takes its handlers back before it lets go. (DestroyFakeRtcEngine
// destroys the engine at once, whatever its users.)
TOVU_EXTERN_C TOVU_API velmo::rtc::IRtcEngine* createVelmoRtcEngine();

// The process-wide cache manager; never null, never owned by the caller.
TOVU_EXTERN_C TOVU_API velmo::rtc::IMediaPlayerCacheManager* getMediaPlayerCacheManager();
