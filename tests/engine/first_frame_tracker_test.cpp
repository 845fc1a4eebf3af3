/*
 * Checks FirstFrameTracker and makeFirstFrameEvent against a ManualClock, which each test advances
 * by hand so that every elapsed time is an exact number of milliseconds. The tracker keeps a start
 * time per channel name, together with the local uid given at join, and a start time per preview
 * source type. channelElapsed and previewElapsed report the time since those starts, and the
 * erase, clear and removeUser calls drop entries. makeFirstFrameEvent reads the tracker to build
 * one event per first frame: a kRemote frame is timed from its channel's join, while camera and
 * screen frames are timed from their channel's join if one is tracked, else from their preview
 * start. elapsedToInt narrows the 64-bit elapsed time to int, saturating at both ends.
 */
#include "impl/first_frame_tracker.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "engine_test_clock.h"
#include "impl/first_frame_event.h"

namespace {

using tovu_engine_test::ManualClock;
using velmo::tovu::rtc::elapsedToInt;
using velmo::tovu::rtc::FirstFrameEvent;
using velmo::tovu::rtc::FirstFrameTracker;
using velmo::tovu::rtc::makeFirstFrameEvent;

// kCamera and kScreen are local source types with separate preview clocks; kRemote makes
// makeFirstFrameEvent build an event marked remote.
constexpr int kCamera = 0;
constexpr int kScreen = 2;
constexpr int kRemote = 9;

// Passes the channel id the way a caller does, in a 512-byte NUL-padded config field: strncpy
// copies at most 511 bytes so the last byte stays zero, and the field size goes along so the
// reader stays inside it. Width and height are fixed at 640 and 360.
FirstFrameEvent frame(const FirstFrameTracker& t, int type, uint32_t uid, const char* channel) {
  char config[512] = {0};
  std::strncpy(config, channel, sizeof(config) - 1);
  return makeFirstFrameEvent(t, type, uid, config, sizeof(config), 640, 360);
}

TEST(FirstFrameTracker, ChannelKeepsItsFirstJoinUntilLeft) {
  ManualClock clock;
  FirstFrameTracker t;
  // 1234 is the local uid that channelElapsed must later hand back.
  t.recordChannelJoin("ch", 1234);
  clock.advance(40);
  t.recordChannelJoin("ch", 99);  // a repeated join changes nothing
  clock.advance(60);
  int64_t elapsed = 0;
  uint32_t uid = 0;
  // 40 + 60 = 100 ms counts from the first join, because the second join at 40 ms neither
  // restarted the time nor replaced uid 1234.
  ASSERT_TRUE(t.channelElapsed("ch", elapsed, uid));
  EXPECT_EQ(elapsed, 100);
  EXPECT_EQ(uid, 1234u);

  // After eraseChannel the channel counts as never joined, so the next join starts a fresh record:
  // 7 ms and uid 5.
  t.eraseChannel("ch");
  EXPECT_FALSE(t.channelElapsed("ch", elapsed, uid));
  t.recordChannelJoin("ch", 5);
  clock.advance(7);
  ASSERT_TRUE(t.channelElapsed("ch", elapsed, uid));
  EXPECT_EQ(elapsed, 7);
  EXPECT_EQ(uid, 5u);

  t.recordChannelJoin("other", 1);
  // clearChannels drops every channel at once, not only the last one joined.
  t.clearChannels();
  EXPECT_FALSE(t.channelElapsed("ch", elapsed, uid));
  EXPECT_FALSE(t.channelElapsed("other", elapsed, uid));
}

TEST(FirstFrameTracker, RepeatedPreviewStartRestartsItsClockOnly) {
  ManualClock clock;
  FirstFrameTracker t;
  // Camera and screen both start at time 0.
  t.recordPreviewStart(kCamera);
  t.recordPreviewStart(kScreen);
  clock.advance(100);
  // Restarting screen at 100 ms resets only its own start; camera keeps 0, so 20 ms later camera
  // reads 120 and screen reads 20.
  t.recordPreviewStart(kScreen);
  clock.advance(20);
  int64_t elapsed = 0;
  ASSERT_TRUE(t.previewElapsed(kCamera, elapsed));
  EXPECT_EQ(elapsed, 120);
  ASSERT_TRUE(t.previewElapsed(kScreen, elapsed));
  EXPECT_EQ(elapsed, 20);
  t.erasePreviewStart(kCamera);
  // The second erase finds nothing, is accepted, and leaves screen's entry in place.
  t.erasePreviewStart(kCamera);
  EXPECT_FALSE(t.previewElapsed(kCamera, elapsed));
  EXPECT_TRUE(t.previewElapsed(kScreen, elapsed));
}

// The maps belong to every engine wrapper alive: one leaving must not wipe
// the entries of another; the last one leaving starts the next afresh.
TEST(FirstFrameTracker, EmptiedOnlyWhenTheLastUserLeaves) {
  ManualClock clock;
  FirstFrameTracker t;
  // Two users: the first removeUser leaves both maps intact, and only the second, bringing the
  // count to zero, empties them.
  t.addUser();
  t.addUser();
  t.recordChannelJoin("ch", 1);
  t.recordPreviewStart(kCamera);
  t.removeUser();
  int64_t elapsed = 0;
  uint32_t uid = 0;
  EXPECT_TRUE(t.channelElapsed("ch", elapsed, uid));
  EXPECT_TRUE(t.previewElapsed(kCamera, elapsed));
  t.removeUser();
  EXPECT_FALSE(t.channelElapsed("ch", elapsed, uid));
  EXPECT_FALSE(t.previewElapsed(kCamera, elapsed));
  t.removeUser();  // an extra leave is harmless
  // After the maps were emptied, a new user records into them normally again.
  t.addUser();
  t.recordChannelJoin("ch", 1);
  EXPECT_TRUE(t.channelElapsed("ch", elapsed, uid));
  t.removeUser();
}

// One row of the narrowing table: the int64 millisecond input and the int that elapsedToInt must
// return.
struct ElapsedCase {
  const char* name;
  int64_t ms;
  int expected;
};

class ElapsedNarrowing : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedNarrowing, SaturatesInsteadOfWrapping) { EXPECT_EQ(elapsedToInt(GetParam().ms), GetParam().expected); }

// Values above INT_MAX saturate there, including 2^32 = 4294967296, which a plain truncation would
// turn into 0; every negative input, down to INT64_MIN, becomes 0.
INSTANTIATE_TEST_SUITE_P(
    FirstFrameEvent, ElapsedNarrowing,
    ::testing::Values(ElapsedCase{"Zero", 0, 0}, ElapsedCase{"Small", 150, 150},
                      ElapsedCase{"LargestInt", INT_MAX, INT_MAX},
                      ElapsedCase{"JustBeyondInt", int64_t{INT_MAX} + 1, INT_MAX},
                      ElapsedCase{"FourBillion", int64_t{1} << 32, INT_MAX},
                      ElapsedCase{"Negative", -5, 0}, ElapsedCase{"MostNegative", INT64_MIN, 0}),
    [](const ::testing::TestParamInfo<ElapsedCase>& info) { return std::string(info.param.name); });

TEST(FirstFrameEvent, LocalFrameCountsFromPreviewStart) {
  ManualClock clock;
  FirstFrameTracker t;
  t.recordPreviewStart(kCamera);
  clock.advance(150);
  // Empty channel id: no join matches, so the camera frame is timed from its preview start, 150
  // ms.
  const FirstFrameEvent e = frame(t, kCamera, 0, "");
  EXPECT_FALSE(e.remote);
  EXPECT_EQ(e.source, kCamera);
  EXPECT_EQ(e.width, 640);
  EXPECT_EQ(e.height, 360);
  EXPECT_EQ(e.elapsed, 150);
}

TEST(FirstFrameEvent, LocalFrameWithNothingTrackedReportsZero) {
  ManualClock clock;
  FirstFrameTracker t;
  t.recordPreviewStart(kScreen);
  clock.advance(10);
  // Only screen has a preview start, so a camera frame has nothing to count from and reports 0
  // instead of failing.
  const FirstFrameEvent e = frame(t, kCamera, 0, "");
  EXPECT_FALSE(e.remote);
  EXPECT_EQ(e.elapsed, 0);
}

TEST(FirstFrameEvent, LocalFrameInJoinedChannelCountsFromTheJoin) {
  ManualClock clock;
  FirstFrameTracker t;
  t.recordPreviewStart(kCamera);
  clock.advance(500);
  t.recordChannelJoin("ch", 7);
  clock.advance(30);
  // The join at 500 ms takes precedence over the preview started at 0, giving 30 rather than 530.
  EXPECT_EQ(frame(t, kCamera, 0, "ch").elapsed, 30);
}

// A frame inside the very millisecond of the join still belongs to the join,
// not to a preview started long before.
TEST(FirstFrameEvent, LocalFrameInTheJoinsOwnMillisecondIsNotTakenForPreview) {
  ManualClock clock;
  FirstFrameTracker t;
  t.recordPreviewStart(kCamera);
  clock.advance(500);
  t.recordChannelJoin("ch", 7);
  // An elapsed time of 0 must still come from the join; falling back to the preview would give
  // 500.
  EXPECT_EQ(frame(t, kCamera, 0, "ch").elapsed, 0);
}

TEST(FirstFrameEvent, RemoteFrameCarriesTheJoinsUidAndTime) {
  ManualClock clock;
  FirstFrameTracker t;
  t.recordChannelJoin("ch", 1234);
  clock.advance(250);
  // Remote frame: 42 is the remote uid as passed, while localUid 1234 and the 250 ms come from the
  // channel's join record.
  const FirstFrameEvent e = frame(t, kRemote, 42, "ch");
  EXPECT_TRUE(e.remote);
  EXPECT_EQ(e.channelId, "ch");
  EXPECT_EQ(e.localUid, 1234u);
  EXPECT_EQ(e.remoteUid, 42u);
  EXPECT_EQ(e.elapsed, 250);
}

TEST(FirstFrameEvent, RemoteFrameOfUntrackedChannelReportsZeros) {
  ManualClock clock;
  FirstFrameTracker t;
  // A remote frame ignores previews, even one started for its own type; with no join for
  // "elsewhere", localUid and elapsed are 0, yet the channel id is still copied.
  t.recordPreviewStart(kRemote);
  clock.advance(80);
  const FirstFrameEvent e = frame(t, kRemote, 42, "elsewhere");
  EXPECT_TRUE(e.remote);
  EXPECT_EQ(e.channelId, "elsewhere");
  EXPECT_EQ(e.localUid, 0u);
  EXPECT_EQ(e.elapsed, 0);
}

// The wall clock may be set back while a channel is joined; the clock the
// tracker reads never is, and a reading that went back anyway gives 0.
TEST(FirstFrameEvent, ClockGoingBackGivesZeroNotGarbage) {
  ManualClock clock;
  FirstFrameTracker t;
  t.recordChannelJoin("ch", 1);
  // Moves the clock 100000 ms back, to before the join, so the negative difference must come out
  // as 0.
  clock.advance(-100000);
  EXPECT_EQ(frame(t, kRemote, 2, "ch").elapsed, 0);
}

TEST(FirstFrameEvent, ChannelIdWithoutTerminatorIsReadWithinItsField) {
  ManualClock clock;
  FirstFrameTracker t;
  // Eight 'x' bytes with no terminator: the id is read only up to the field size passed, giving
  // exactly eight characters.
  char config[8];
  std::memset(config, 'x', sizeof(config));
  const FirstFrameEvent e = makeFirstFrameEvent(t, kRemote, 1, config, sizeof(config), 1, 1);
  EXPECT_EQ(e.channelId, std::string(8, 'x'));
}

}  // namespace
