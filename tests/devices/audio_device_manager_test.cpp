// The audio device manager's hand-written APIs over collection doubles: the
// device lists, the default devices, and what the wrapper gives back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices_fixture.h"
#include "velmo_tovu.h"

namespace devices_test {
namespace {

// 511 bytes plus the zero byte that writeText adds fill the 512-byte buffer exactly, so this text
// must come back whole.
const std::string k511(511, 'n');
// 512 bytes reach kTextSize, so writeText copies all 512 with no zero byte, and the result must
// still hold exactly these 512 bytes.
const std::string k512(512, 'm');

// Pairs each list API with its default-device API and, through a pointer to member, with the
// AudioManager slot that the direction's enumerate call takes its collection from, so one case
// body checks playback and recording alike.
struct Direction {
  const char* list;
  const char* defaultDevice;
  std::unique_ptr<AudioCollection> AudioManager::*next;
};

const Direction kDirections[] = {
    {"AudioDeviceManager_enumeratePlaybackDevices", "AudioDeviceManager_getPlaybackDefaultDevice",
     &AudioManager::playback_},
    {"AudioDeviceManager_enumerateRecordingDevices", "AudioDeviceManager_getRecordingDefaultDevice",
     &AudioManager::recording_},
};

// count is what getCount reports and may differ from devices.size(); reads lists, in order, the
// indexes getDevice must be asked, and any index outside the count or the known devices makes the
// double add a failure.
struct ListCase {
  const char* name;
  std::vector<Device> devices;
  int count;
  const char* expected;  // the "result" array
  std::vector<int> reads;
};

class DeviceList : public DevicesTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(DeviceList, ReadsEachCountedDeviceAndReleasesTheCollection) {
  const ListCase& c = GetParam();
  for (const Direction& d : kDirections) {
    SCOPED_TRACE(d.list);
    // Fill the slot before the call; the manager double moves it into handedOut_ when the wrapper
    // enumerates, which leaves the slot null again.
    engine_.audio_.*d.next = std::make_unique<AudioCollection>(c.devices, c.count, Device{});
    ASSERT_EQ(call(d.list), 0);
    EXPECT_EQ(result_, json({{"result", parse(c.expected)}}));
    // back() is this direction's collection, because each call appends one and the engine double
    // starts every test with none handed out.
    const CollectionLog& log = engine_.audio_.handedOut_.back()->log_;
    EXPECT_EQ(log.reads, c.reads);
    EXPECT_EQ(log.counts, 1);
    EXPECT_EQ(log.releases, 1);
  }
}

const Device kMic{"Mic", "USB", "mic-1"};
const Device kHeadset{"Headset", "Bluetooth", "hs-2"};
const Device kSpeaker{"Speaker", "Built-in", "spk-3"};

// FailingDeviceLeftOut: the device that answers -5 is still read at index 1 but is missing from
// the array. NegativeCount: a count of -1 reads nothing and gives [].
INSTANTIATE_TEST_SUITE_P(
    Collections, DeviceList,
    ::testing::Values(
        ListCase{"FailingDeviceLeftOut",
                 {kMic, Device{"Broken", "x", "y", -5}, kSpeaker},
                 3,
                 R"([{"deviceName":"Mic","deviceTypeName":"USB","deviceId":"mic-1"},
                     {"deviceName":"Speaker","deviceTypeName":"Built-in","deviceId":"spk-3"}])",
                 {0, 1, 2}},
        ListCase{"Empty", {}, 0, "[]", {}},
        ListCase{"NegativeCount", {kMic}, -1, "[]", {}},
        ListCase{"NothingPastTheCount",
                 {kMic, kHeadset, kSpeaker},
                 2,
                 R"([{"deviceName":"Mic","deviceTypeName":"USB","deviceId":"mic-1"},
                     {"deviceName":"Headset","deviceTypeName":"Bluetooth","deviceId":"hs-2"}])",
                 {0, 1}},
        // A device whose lookup succeeds without writing gets empty texts,
        // never the texts of the device read before it.
        ListCase{"SilentDeviceRepeatsNothing",
                 {kMic, Device{"", "", "", 0, false}, kHeadset},
                 3,
                 R"([{"deviceName":"Mic","deviceTypeName":"USB","deviceId":"mic-1"},
                     {"deviceName":"","deviceTypeName":"","deviceId":""},
                     {"deviceName":"Headset","deviceTypeName":"Bluetooth","deviceId":"hs-2"}])",
                 {0, 1, 2}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// The long texts: 511 bytes come back whole; 512 bytes without a zero byte
// are cut at the buffer's end.
TEST_F(DevicesTest, DeviceTextsFillTheWholeBufferAndNoMore) {
  // Both edges in one device: the name sits one byte under the buffer size, and the id fills the
  // buffer with no zero byte.
  engine_.audio_.playback_ = std::make_unique<AudioCollection>(std::vector<Device>{Device{k511, "t", k512}}, 1,
                                                               Device{});
  ASSERT_EQ(call("AudioDeviceManager_enumeratePlaybackDevices"), 0);
  ASSERT_EQ(result_["result"].size(), 1u);
  EXPECT_EQ(result_["result"][0]["deviceName"], k511);
  EXPECT_EQ(result_["result"][0]["deviceId"], k512);
}

// device is what getDefaultDevice writes and answers; expected is the whole result document, with
// the lookup's answer as "result".
struct DefaultCase {
  const char* name;
  Device device;
  const char* expected;
};

class DefaultDevice : public DevicesTest, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultDevice, AnswersTheDefaultAndReleasesTheCollection) {
  const DefaultCase& c = GetParam();
  for (const Direction& d : kDirections) {
    SCOPED_TRACE(d.defaultDevice);
    // kMic is listed only to catch a stray read: the default path must ask getDefaultDevice once
    // and never call getDevice.
    engine_.audio_.*d.next = std::make_unique<AudioCollection>(std::vector<Device>{kMic}, 1, c.device);
    ASSERT_EQ(call(d.defaultDevice), 0);
    EXPECT_EQ(result_, parse(c.expected));
    const CollectionLog& log = engine_.audio_.handedOut_.back()->log_;
    EXPECT_EQ(log.defaults, 1);
    EXPECT_TRUE(log.reads.empty());
    EXPECT_EQ(log.releases, 1);
  }
}

// Found: the answer 0 becomes "result", next to the three texts of kHeadset.
INSTANTIATE_TEST_SUITE_P(
    Defaults, DefaultDevice,
    ::testing::Values(DefaultCase{"Found", kHeadset,
                                  R"({"result":0,"deviceName":"Headset","deviceTypeName":"Bluetooth",
                                      "deviceId":"hs-2"})"},
                      // A failed lookup hides whatever it wrote.
                      DefaultCase{"Failing", Device{"half", "written", "text", 5},
                                  R"({"result":5,"deviceName":"","deviceTypeName":"","deviceId":""})"}),
    [](const ::testing::TestParamInfo<DefaultCase>& info) { return info.param.name; });

// The manager is queried once and kept, while each of the three list calls asks it for a new
// collection and releases that collection.
TEST_F(DevicesTest, EveryCallAsksForAFreshCollection) {
  for (int i = 0; i < 3; ++i) {
    engine_.audio_.recording_ = std::make_unique<AudioCollection>(std::vector<Device>{kMic}, 1, Device{});
    ASSERT_EQ(call("AudioDeviceManager_enumerateRecordingDevices"), 0);
  }
  ASSERT_EQ(engine_.audio_.handedOut_.size(), 3u);
  for (const auto& collection : engine_.audio_.handedOut_) EXPECT_EQ(collection->log_.releases, 1);
  // A single entry in queries_ shows that the later calls reuse the manager obtained by the first
  // call.
  EXPECT_EQ(engine_.queries_, std::vector<int>{velmo::rtc::AudioDeviceManager});
}

// The doubles keep the last volume and mute they were given, so each get reads back what the set
// passed through the wrapper: 55 in, 55 out.
TEST_F(DevicesTest, VolumesAndMutesReachTheManager) {
  ASSERT_EQ(call("AudioDeviceManager_setPlaybackDeviceVolume_46f8ab7", R"({"volume":55})"), 0);
  ASSERT_EQ(call("AudioDeviceManager_getPlaybackDeviceVolume_915cb25"), 0);
  EXPECT_EQ(result_, parse(R"({"result":0,"volume":55})"));
  ASSERT_EQ(call("AudioDeviceManager_setRecordingDeviceMute_5039d15", R"({"mute":true})"), 0);
  ASSERT_EQ(call("AudioDeviceManager_getRecordingDeviceMute_d942327"), 0);
  EXPECT_EQ(result_, parse(R"({"result":0,"mute":true})"));
}

// The manager belongs to the SDK engine: the wrapper gives it back with its
// own release once, and takes no counted reference it would have to drop.
TEST_F(DevicesTest, AudioManagerIsGivenBackOnceWhenTheWrapperGoes) {
  // A call that reaches the manager makes the wrapper obtain it before the release checks below.
  ASSERT_EQ(call("AudioDeviceManager_stopPlaybackDeviceTest"), 0);
  // The release API gives nothing back; only destroying the wrapper hands the manager to its own
  // release.
  ASSERT_EQ(call("AudioDeviceManager_release"), TOVU_ERR_NOT_SUPPORTED);
  EXPECT_EQ(engine_.audio_.counts_.sdkReleases, 0);
  audio_.reset();
  EXPECT_EQ(engine_.audio_.counts_.sdkReleases, 1);
  // Counted references taken and dropped must balance.
  EXPECT_EQ(engine_.audio_.counts_.addRefs, engine_.audio_.counts_.releases);
}

// A wrapper that never queried the manager has nothing to give back when it is destroyed.
TEST_F(DevicesTest, AudioManagerNeverObtainedIsNotGivenBack) {
  audio_.reset();
  EXPECT_EQ(engine_.audio_.counts_.sdkReleases, 0);
}

}  // namespace
}  // namespace devices_test
