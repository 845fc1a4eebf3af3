// What the fake SDK's tests share: an event raised on the fake engine, and
// for threaded tests a time limit and a gate that holds a delivery until the
// test lets it go.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "event_triggers/trigger_dispense_center.h"
#include "tovu_test_support.h"
#include "velmo_tovu.h"

namespace fake_test {

using tovu_test::runWithin;

// Raises `event`, with empty data, on `engine` as its own threads would;
// answers the trigger's code.
inline int fireOn(velmo::rtc::IRtcEngine& engine, const char* event) {
  EventParam param{};
  param.event = event;
  param.data = "{}";
  param.data_size = 2;
  return TriggerDispenseCenterTriggerEvent(&engine, &param);
}

// Holds a delivery until the test lets it go.
using tovu_test::Gate;

// A flag that another thread raises; a test may wait a little for it.
class Flag : public tovu_test::Signal {
 public:
  // Whether it was raised within `wait`.
  bool raisedWithin(std::chrono::milliseconds wait) { return await(wait); }
};

}  // namespace fake_test
