// Settings that the audio and video frame bridges keep for the SDK to read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bridges/media_audio_frame_observer.h"
#include "bridges/media_video_frame_observer.h"
#include "media_test_support.h"

namespace {

using media_test::RecordingHandler;
using velmo::rtc::AudioParams;
using velmo::tovu::rtc::AudioFrameObserver;
using velmo::tovu::rtc::VideoFrameObserver;

// Builds an AudioParams record from sample rate, channels, mode and samples per call, in that
// order.
AudioParams params(int sampleRate, int channels, int mode, int samplesPerCall) {
  AudioParams p;
  p.sample_rate = sampleRate;
  p.channels = channels;
  p.mode = mode;
  p.samples_per_call = samplesPerCall;
  return p;
}

void expectParams(const AudioParams& p, int sampleRate, int channels, int mode, int samplesPerCall) {
  EXPECT_EQ(p.sample_rate, sampleRate);
  EXPECT_EQ(p.channels, channels);
  EXPECT_EQ(p.mode, mode);
  EXPECT_EQ(p.samples_per_call, samplesPerCall);
}

// All four audio records start at 16000 Hz, 2 channels, mode 0 and 1024 samples per call. The
// observed position starts at 31.
TEST(AudioFrameBridgeSettings, StartAtTheDefaults) {
  AudioFrameObserver bridge;
  expectParams(bridge.getPlaybackAudioParams(), 16000, 2, 0, 1024);
  expectParams(bridge.getRecordAudioParams(), 16000, 2, 0, 1024);
  expectParams(bridge.getMixedAudioParams(), 16000, 2, 0, 1024);
  expectParams(bridge.getEarMonitoringAudioParams(), 16000, 2, 0, 1024);
  EXPECT_EQ(bridge.getObservedAudioFramePosition(), 31);
}

TEST(AudioFrameBridgeSettings, EachSetterChangesOnlyItsOwnRecord) {
  using Setter = void (AudioFrameObserver::*)(const AudioParams&);
  using Getter = AudioParams (AudioFrameObserver::*)();
  // Pairs each setter with the getter for the same record, through member pointers, so one loop
  // can check every record.
  const std::vector<std::pair<Setter, Getter>> pairs = {
      {&AudioFrameObserver::setPlaybackAudioParams, &AudioFrameObserver::getPlaybackAudioParams},
      {&AudioFrameObserver::setRecordAudioParams, &AudioFrameObserver::getRecordAudioParams},
      {&AudioFrameObserver::setMixedAudioParams, &AudioFrameObserver::getMixedAudioParams},
      {&AudioFrameObserver::setEarMonitoringAudioParams, &AudioFrameObserver::getEarMonitoringAudioParams}};
  // For each record a fresh bridge is set to 48000/1/2/480. Every other record must keep the
  // defaults, and the position must stay 31.
  for (size_t changed = 0; changed < pairs.size(); ++changed) {
    SCOPED_TRACE(changed);
    AudioFrameObserver bridge;
    (bridge.*pairs[changed].first)(params(48000, 1, 2, 480));
    for (size_t i = 0; i < pairs.size(); ++i) {
      const AudioParams got = (bridge.*pairs[i].second)();
      if (i == changed) {
        expectParams(got, 48000, 1, 2, 480);
      } else {
        expectParams(got, 16000, 2, 0, 1024);
      }
    }
    EXPECT_EQ(bridge.getObservedAudioFramePosition(), 31);
  }
}

// The position stores what was set. The getters the SDK calls produce no events for the handler.
TEST(AudioFrameBridgeSettings, PositionIsStoredAndGettersEmitNothing) {
  AudioFrameObserver bridge;
  RecordingHandler handler;
  bridge.addEventHandler(&handler);
  bridge.setObservedAudioFramePosition(5);
  EXPECT_EQ(bridge.getObservedAudioFramePosition(), 5);
  bridge.getPlaybackAudioParams();
  bridge.getRecordAudioParams();
  bridge.getMixedAudioParams();
  bridge.getEarMonitoringAudioParams();
  EXPECT_TRUE(handler.events.empty());
}

// The video defaults are process mode 1, format preference 1, position 7, rotation applied, mirror
// not applied, and external.
TEST(VideoFrameBridgeSettings, StartAtTheDefaultsAndGettersEmitNothing) {
  VideoFrameObserver bridge;
  RecordingHandler handler;
  bridge.addEventHandler(&handler);
  EXPECT_EQ(bridge.getVideoFrameProcessMode(), 1);
  EXPECT_EQ(bridge.getVideoFormatPreference(), 1);
  EXPECT_EQ(bridge.getObservedFramePosition(), 7u);
  EXPECT_TRUE(bridge.getRotationApplied());
  EXPECT_FALSE(bridge.getMirrorApplied());
  EXPECT_TRUE(bridge.isExternal());
  EXPECT_TRUE(handler.events.empty());
}

// Changing the position leaves the format preference alone, and changing the preference leaves the
// position and process mode alone.
TEST(VideoFrameBridgeSettings, SettersChangeOnlyTheirValue) {
  VideoFrameObserver bridge;
  bridge.setObservedFramePosition(3);
  EXPECT_EQ(bridge.getObservedFramePosition(), 3u);
  EXPECT_EQ(bridge.getVideoFormatPreference(), 1);
  bridge.setVideoFormatPreference(4);
  EXPECT_EQ(bridge.getVideoFormatPreference(), 4);
  EXPECT_EQ(bridge.getObservedFramePosition(), 3u);
  EXPECT_EQ(bridge.getVideoFrameProcessMode(), 1);
}

// The SDK reads the settings on its own threads while the wrappers write
// them; under the sanitizers a missing lock shows up here as a data race.
TEST(AudioFrameBridgeSettings, AreReadWhileWrittenOnOtherThreads) {
  AudioFrameObserver bridge;
  // Every write keeps sample_rate equal to 10 × samples_per_call, starting with 10 and 1. A torn
  // read mixing two writes breaks this: a rate of 20 from i = 2 with 3 samples from i = 3 gives 2
  // ≠ 3.
  bridge.setMixedAudioParams(params(10, 1, 0, 1));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const AudioParams p = bridge.getMixedAudioParams();
      // Each record is written whole: both halves come from the same write.
      EXPECT_EQ(p.sample_rate / 10, p.samples_per_call);
    }
  });
  for (int i = 1; i <= 2000; ++i) bridge.setMixedAudioParams(params(i * 10, 1, 0, i));
  // The final record, 16000 and 1600, also keeps the ratio, so the reader's check still holds
  // right up to stop.
  bridge.setMixedAudioParams(params(16000, 2, 0, 1600));
  // stop is set only after the last write, and the reader is joined before the final check, so
  // that check sees the last record.
  stop = true;
  reader.join();
  expectParams(bridge.getMixedAudioParams(), 16000, 2, 0, 1600);
}

}  // namespace
