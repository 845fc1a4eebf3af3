// The SDK objects that a client of the fake engine has of its own.
#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "fake_engine_sub_objects.h"
#include "fake_media_engine.h"
#include "fake_music_content_center.h"

namespace velmo {
namespace rtc {

// The objects that two debug engines would otherwise share: a media engine,
// a recorder, an H.265 transcoder and a music content centre, each holding
// one observer per slot. Each client (see fake_handler_slot.h) gets its own,
// so that no debug engine's registration replaces another's behind the
// library's record of slots. Client 0 (no client: API engines made without
// the debug layer, tests that call the fake engine directly, triggers on the
// fake engine) has one set, shared by all of them as a single SDK's objects
// are.
//
// Held by a shared_ptr: the engine keeps a client's set until it forgets the
// client, and a reader on another thread (the trigger centre) holds the set
// for the whole delivery. The library keeps raw pointers to the media engine
// and the centre until its wrappers go, so a debug engine's wrappers go
// before its client is forgotten.
struct FakeClientObjects {
  // Music players are numbered from the engine's `playerIds`.
  explicit FakeClientObjects(std::shared_ptr<std::atomic<int>> playerIds)
      : musicContentCenter(std::move(playerIds)),
        recorder(new FakeIMediaRecorder()),
        transcoder(new FakeIH265Transcoder()) {}
  FakeClientObjects(const FakeClientObjects&) = delete;
  FakeClientObjects& operator=(const FakeClientObjects&) = delete;

  // Takes every observer out of all four without waiting, adding each to
  // `taken`.
  void takeObservers(std::vector<const void*>& taken) {
    mediaEngine.takeObservers(taken);
    musicContentCenter.takeObservers(taken);
    recorder->takeObservers(taken);
    transcoder->takeObservers(taken);
  }

  FakeIMediaEngine mediaEngine;
  FakeIMusicContentCenter musicContentCenter;
  // Counted, as the SDK hands them out: a holder may keep them past the set.
  const RefPtr<FakeIMediaRecorder> recorder;
  const RefPtr<FakeIH265Transcoder> transcoder;
};

}  // namespace rtc
}  // namespace velmo
