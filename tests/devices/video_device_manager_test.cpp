// The video device manager's hand-written APIs over collection doubles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices_fixture.h"
#include "velmo_tovu.h"

namespace devices_test {
namespace {

// The collection reports a count of 4, so "Hidden" at index 4 is never read. Indices 0 to 3 are
// read in order, "Broken" is left out of the result, and index 2 appears with an empty name and
// id.
TEST_F(DevicesTest, VideoDevicesInIndexOrderWithoutTheFailingOnes) {
  engine_.video_.next_ = std::make_unique<VideoCollection>(
      std::vector<Device>{Device{"Front", "", "cam-0"}, Device{"Broken", "", "cam-1", 3},
                          Device{"", "", "", 0, false}, Device{"Back", "", "cam-3"}, Device{"Hidden", "", "cam-4"}},
      4, Device{});
  ASSERT_EQ(call("VideoDeviceManager_enumerateVideoDevices"), 0);
  EXPECT_EQ(result_, parse(R"({"result":[{"deviceName":"Front","deviceId":"cam-0"},
                                         {"deviceName":"","deviceId":""},
                                         {"deviceName":"Back","deviceId":"cam-3"}]})"));
  // The collection most recently handed out is the one this call enumerated; it must be released
  // exactly once.
  const CollectionLog& log = engine_.video_.handedOut_.back()->log_;
  EXPECT_EQ(log.reads, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(log.releases, 1);
}

// Even with no devices, the collection is still released after the call.
TEST_F(DevicesTest, EmptyVideoCollectionIsReleasedToo) {
  engine_.video_.next_ = std::make_unique<VideoCollection>(std::vector<Device>{}, 0, Device{});
  ASSERT_EQ(call("VideoDeviceManager_enumerateVideoDevices"), 0);
  EXPECT_EQ(result_, parse(R"({"result":[]})"));
  EXPECT_EQ(engine_.video_.handedOut_.back()->log_.releases, 1);
}

TEST_F(DevicesTest, DeviceTestGetsTheWindowAddress) {
  // The hwnd number 4096 reaches the SDK as the pointer value 4096.
  ASSERT_EQ(call("VideoDeviceManager_startDeviceTest_a55f55f", R"({"hwnd":4096})"), 0);
  EXPECT_EQ(result_, parse(R"({"result":21})"));
  EXPECT_EQ(engine_.video_.hwnds_, std::vector<void*>{reinterpret_cast<void*>(uintptr_t{4096})});
}

TEST_F(DevicesTest, VideoManagerIsGivenBackOnceWhenTheWrapperGoes) {
  ASSERT_EQ(call("VideoDeviceManager_stopDeviceTest"), 0);
  // The API's release is refused and leaves the SDK manager alone.
  ASSERT_EQ(call("VideoDeviceManager_release"), TOVU_ERR_NOT_SUPPORTED);
  EXPECT_EQ(engine_.video_.counts_.sdkReleases, 0);
  // Only destroying the wrapper gives the manager back, exactly once.
  video_.reset();
  EXPECT_EQ(engine_.video_.counts_.sdkReleases, 1);
}

}  // namespace
}  // namespace devices_test
