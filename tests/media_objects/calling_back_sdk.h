// A host's SDK engine that calls back into the library from inside the SDK
// calls the library makes (an observer's attach or detach, a recorder's
// start, a recorder's or player's destroy, the removal of an engine's
// handler), as a host that tells its application of each change at once
// does, and the application calls the library from there. Its recorders end
// as a real SDK's do, so that a call that reaches an ended one shows.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "ending_recorder_support.h"
#include "ending_recorders.h"
#include "fake_rtc_engine.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {

// Where the host's SDK engine calls back into the library.
enum class At {
  kObserverSet,      // a recorder took a (non-null) observer
  kObserverCleared,  // a recorder let its observer go (a null one set)
  kStart,            // a recorder was asked to start
  kUnregistering,    // an engine's handler is about to be taken back
  kUnregister,       // an engine's handler was taken back
  kRecorderDestroy,  // a recorder's destroy began: the recorder has not ended yet
  kPlayerDestroy,    // a player was destroyed
  kPlaces,           // the count of the places above
};

class CallingBackEngine;

// A recorder that ends as EndingRecorder's do and tells its engine of what
// it was asked, once it has done it.
class CallingBackRecorder : public tovu_test::EndingRecorder {
 public:
  explicit CallingBackRecorder(CallingBackEngine& engine);
  int setMediaRecorderObserver(velmo::rtc::IMediaRecorderObserver* callback) override;
  int startRecording(const velmo::rtc::MediaRecorderConfiguration& config) override;

 private:
  CallingBackEngine& engine_;
};

// A host's SDK engine whose recorders end, and which, once armed at a
// place, runs the host's `then` from inside its next call there, on the
// thread that made it.
class CallingBackEngine : public tovu_test::EndingRecorderEngine {
 public:
  bool unregisterEventHandler(velmo::rtc::IRtcEngineEventHandler* handler) override {
    callBack(At::kUnregistering);
    const bool ok = EndingRecorderEngine::unregisterEventHandler(handler);
    callBack(At::kUnregister);
    return ok;
  }
  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    callBack(At::kRecorderDestroy);
    return EndingRecorderEngine::destroyMediaRecorder(std::move(recorder));
  }
  int destroyMediaPlayer(velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player) override {
    const int code = EndingRecorderEngine::destroyMediaPlayer(std::move(player));
    callBack(At::kPlayerDestroy);
    return code;
  }

  // The next call at `at` runs `then`, once. Each place keeps what it was
  // armed with last.
  void arm(At at, std::function<void()> then) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_[static_cast<size_t>(at)] = std::move(then);
  }

  void callBack(At at) {
    std::function<void()> then;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      then.swap(armed_[static_cast<size_t>(at)]);
    }
    if (then) then();
    if (at == At::kStart && everyStart) everyStart();
  }

  // Set, every start runs it after an armed `then`. Set and cleared only
  // while no start can run.
  std::function<void()> everyStart;

 protected:
  tovu_test::EndingRecorder* newRecorder() override { return new CallingBackRecorder(*this); }

 private:
  std::mutex mutex_;  // guards what is armed; nothing is called under it
  std::function<void()> armed_[static_cast<size_t>(At::kPlaces)];
};

inline CallingBackRecorder::CallingBackRecorder(CallingBackEngine& engine)
    : EndingRecorder(engine), engine_(engine) {}

inline int CallingBackRecorder::setMediaRecorderObserver(velmo::rtc::IMediaRecorderObserver* callback) {
  const int code = EndingRecorder::setMediaRecorderObserver(callback);
  if (code == 0) engine_.callBack(callback ? At::kObserverSet : At::kObserverCleared);
  return code;
}

inline int CallingBackRecorder::startRecording(const velmo::rtc::MediaRecorderConfiguration& config) {
  const int code = EndingRecorder::startRecording(config);
  engine_.callBack(At::kStart);
  return code;
}

// Sets `handler` on the recorder `handle` names.
inline Answer setObserver(void* engine, const std::string& handle, HostHandler& handler) {
  return HostFixture::callOn(engine, kSetRecorderObserver, recorder(handle), handler.address());
}

// The exit codes of the cases run in a process of their own, besides 0 for
// a clean end and Watchdog::kDeadlocked.
constexpr int kSetUpFailed = 2;
constexpr int kMisused = 4;       // the SDK saw a recorder misused
constexpr int kNeverCalledBack = 5;  // the host's SDK engine was never called where it was armed

}  // namespace tovu_media_objects_test
