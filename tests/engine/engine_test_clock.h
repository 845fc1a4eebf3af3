// A clock the tests move by hand, installed in the first-frame tracker for
// the life of one test, so that elapsed times are exact without waiting.
#pragma once

#include <atomic>
#include <cstdint>

#include "impl/first_frame_tracker.h"

namespace tovu_engine_test {

class ManualClock {
 public:
  ManualClock() {
    now_.store(1000000);
    velmo::tovu::rtc::FirstFrameTracker::setClock(&read);
  }
  ~ManualClock() { velmo::tovu::rtc::FirstFrameTracker::setClock(nullptr); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void advance(int64_t ms) { now_.fetch_add(ms); }
  void set(int64_t ms) { now_.store(ms); }

 private:
  static int64_t read() { return now_.load(); }
  static inline std::atomic<int64_t> now_{0};
};

}  // namespace tovu_engine_test
