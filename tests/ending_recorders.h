// A host's SDK engine whose recorders end as a real SDK's do: a create
// answers the stream's live recorder while there is one, else a new one; a
// destroy takes a moment, then ends the recorder (it forgets its observer,
// waiting for deliveries in progress, and is gone from the engine), and the
// recorder is freed with its last reference. Calls that reach a recorder
// after its end, and second destroys of one, are counted: a library that
// hands out a handle to an ended recorder shows there (and, once the
// recorder is freed, to the sanitizers).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "fake_engine_sub_objects.h"
#include "fake_rtc_engine.h"
#include "sdk/gen/velmo_event_interfaces.h"
#include "tovu_test_support.h"

namespace tovu_test {

class EndingRecorderEngine;

class EndingRecorder : public velmo::rtc::FakeIMediaRecorder {
 public:
  explicit EndingRecorder(EndingRecorderEngine& engine);
  ~EndingRecorder() override;

  int setMediaRecorderObserver(velmo::rtc::IMediaRecorderObserver* callback) override;
  int startRecording(const velmo::rtc::MediaRecorderConfiguration&) override;
  int stopRecording() override;

  // The SDK's destroy: the observer goes (after deliveries in progress),
  // then the recorder answers nothing more. False when it had ended already.
  bool end();

 private:
  int answer();

  EndingRecorderEngine& engine_;
  std::atomic<bool> ended_{false};
};

class EndingRecorderEngine : public velmo::rtc::FakeIRtcEngine {
 public:
  velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> createMediaRecorder(const velmo::rtc::RecorderStreamInfo&) override {
    velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!live_) live_ = velmo::rtc::RefPtr<EndingRecorder>(newRecorder());
      answer = live_;
    }
    // Answered, not yet returned: where a held create waits, and the moment
    // a real create takes, in which a destroy that races it may end the
    // recorder it answers.
    if (holdCreates.load()) createHeld.enter(std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return answer;
  }

  int destroyMediaRecorder(velmo::rtc::RefPtr<velmo::rtc::IMediaRecorder> recorder) override {
    auto* ending = static_cast<EndingRecorder*>(recorder.get());
    if (!ending) return -2;
    destroys.fetch_add(1);
    observerAtDestroy.store(ending->getIMediaRecorderObserver());
    if (holdDestroys.load()) destroyHeld.enter(std::chrono::seconds(10));
    // The moment a real destroy takes: creates that race it answer the
    // recorder meanwhile.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (!ending->end()) destroyedAgain.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    if (live_.get() == ending) live_ = nullptr;
    return 0;
  }

  // A player's destroy; armed, it waits at playerDestroyHeld first, as a
  // real one waits for its player's threads: whoever made it stays busy.
  int destroyMediaPlayer(velmo::rtc::RefPtr<velmo::rtc::IMediaPlayer> player) override {
    if (holdPlayerDestroys.load()) playerDestroyHeld.enter(std::chrono::seconds(10));
    return FakeIRtcEngine::destroyMediaPlayer(std::move(player));
  }

  // Whether the live recorder has an observer set: a wrapper that let the
  // recorder go took its bridge back.
  bool recorderObserved() {
    velmo::rtc::RefPtr<EndingRecorder> recorder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      recorder = live_;
    }
    return recorder && recorder->getIMediaRecorderObserver() != nullptr;
  }

  // The observer the live recorder has set, null for none: a set that
  // replaced another observer shows here as soon as the SDK took it, while
  // the SDK still waits for the deliveries through the one it replaced.
  velmo::rtc::IMediaRecorderObserver* liveObserver() {
    velmo::rtc::RefPtr<EndingRecorder> recorder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      recorder = live_;
    }
    return recorder ? recorder->getIMediaRecorderObserver() : nullptr;
  }

  // Delivers the live recorder's state event to its observer, as the SDK's
  // threads do; false when there is no recorder or no observer.
  bool deliverRecorderState() {
    velmo::rtc::RefPtr<EndingRecorder> recorder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      recorder = live_;
    }
    if (!recorder) return false;
    const auto use = recorder->useIMediaRecorderObserver();
    if (!use) return false;
    use.get()->onRecorderStateChanged("c", 7, 1, 2);
    return true;
  }

  std::atomic<int> destroys{0};
  std::atomic<int> destroyedAgain{0};  // destroys of a recorder that had ended
  std::atomic<int> lateCalls{0};       // calls that reached an ended recorder
  std::atomic<int> alive{0};           // recorders not freed yet
  // The observer that a recorder held as the SDK's destroy of it began
  // (the last destroy's).
  std::atomic<velmo::rtc::IMediaRecorderObserver*> observerAtDestroy{nullptr};

  // Armed, a create waits at createHeld once it has its answer, a destroy
  // at destroyHeld before it ends the recorder, the next set of an
  // observer at attachHeld (the observer it was given in heldObserver),
  // and then answers heldAttachAnswer (any other code than 0 refuses it:
  // the observer is not set), a recorder's start at startHeld before it
  // answers, and a player's destroy at playerDestroyHeld.
  std::atomic<bool> holdCreates{false};
  std::atomic<bool> holdDestroys{false};
  std::atomic<bool> holdAttach{false};
  std::atomic<int> heldAttachAnswer{-1};
  std::atomic<velmo::rtc::IMediaRecorderObserver*> heldObserver{nullptr};
  std::atomic<bool> holdStarts{false};
  std::atomic<bool> holdPlayerDestroys{false};
  // Set, a recorder refuses to let its observer go (a null one) until it is
  // destroyed.
  std::atomic<bool> keepObservers{false};
  // Set, the next set of an observer (not a null one) runs it first, on the
  // thread that makes the set, as a host's SDK that calls back from there
  // does; it is then cleared.
  void armAttach(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeAttach_ = std::move(call);
  }
  std::function<void()> takeAttachCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::function<void()> call;
    call.swap(beforeAttach_);
    return call;
  }
  Gate createHeld;
  Gate destroyHeld;
  Gate attachHeld;
  Gate startHeld;
  Gate playerDestroyHeld;

 protected:
  // Makes the stream's recorder when there is no live one: a host's SDK
  // engine whose recorders do more than end makes its own kind here.
  virtual EndingRecorder* newRecorder() { return new EndingRecorder(*this); }

 private:
  std::mutex mutex_;  // guards live_ and beforeAttach_; nothing is called under it
  velmo::rtc::RefPtr<EndingRecorder> live_;
  std::function<void()> beforeAttach_;
};

inline EndingRecorder::EndingRecorder(EndingRecorderEngine& engine) : engine_(engine) { engine_.alive.fetch_add(1); }

inline EndingRecorder::~EndingRecorder() { engine_.alive.fetch_sub(1); }

inline int EndingRecorder::answer() {
  if (!ended_.load()) return 0;
  engine_.lateCalls.fetch_add(1);
  return -7;
}

inline int EndingRecorder::setMediaRecorderObserver(velmo::rtc::IMediaRecorderObserver* callback) {
  if (callback) {
    if (const std::function<void()> call = engine_.takeAttachCall()) call();
  }
  if (callback && engine_.holdAttach.exchange(false)) {
    engine_.heldObserver.store(callback);
    // Longer than a test's wait for a condition (10 s): a call that waits
    // for this attach shows as one that does not return in time.
    engine_.attachHeld.enter(std::chrono::seconds(30));
    const int held = engine_.heldAttachAnswer.load();
    if (held != 0) return held;
  }
  const int code = answer();
  if (code != 0) return code;
  if (!callback && engine_.keepObservers.load()) return -1;
  return FakeIMediaRecorder::setMediaRecorderObserver(callback);
}

// A held start is in the SDK until the gate opens: a destroy that does not
// wait for it ends the recorder meanwhile, and the start then counts a late
// call.
inline int EndingRecorder::startRecording(const velmo::rtc::MediaRecorderConfiguration&) {
  if (engine_.holdStarts.load()) engine_.startHeld.enter(std::chrono::seconds(10));
  return answer();
}

inline int EndingRecorder::stopRecording() { return answer(); }

inline bool EndingRecorder::end() {
  FakeIMediaRecorder::setMediaRecorderObserver(nullptr);
  return !ended_.exchange(true);
}

}  // namespace tovu_test
