// What the tests of recorders that the SDK really ends share: a recorder
// used by its handle, and the check of what the SDK saw.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ending_recorders.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {

constexpr const char kStartRecording[] = "MediaRecorder_startRecording_94480b3";
constexpr const char kStopRecording[] = "MediaRecorder_stopRecording";

// Whether `handle`, a create's answer, names a recorder.
inline bool aRecorder(const std::string& handle) { return !handle.empty() && handle != "0"; }

// Sets `handler` on the recorder `handle` names, starts and stops it: true
// when each answered 0.
inline bool useRecorder(void* engine, const std::string& handle, HostHandler& handler) {
  const std::string target = recorder(handle);
  return aRecorder(handle) &&
         HostFixture::callOn(engine, kSetRecorderObserver, target, handler.address()).result == kZero &&
         HostFixture::callOn(engine, kStartRecording, json{{"nativeHandle", handle}, {"config", json::object()}}.dump())
                 .result == kZero &&
         HostFixture::callOn(engine, kStopRecording, target).result == kZero;
}

// The answer of a destroy of the recorder `handle` names.
inline json destroyRecorder(void* engine, const std::string& handle) {
  return HostFixture::callOn(engine, kDestroyRecorder, recorder(handle)).result;
}

// No call reached a recorder the SDK had ended, and none was destroyed twice.
inline void expectNoRecorderMisused(const tovu_test::EndingRecorderEngine& sdk) {
  EXPECT_EQ(sdk.lateCalls.load(), 0) << "calls reached a recorder the SDK had ended";
  EXPECT_EQ(sdk.destroyedAgain.load(), 0) << "the SDK was asked to destroy an ended recorder";
}

}  // namespace tovu_media_objects_test
