// From a frame to the host's event: a frame of a stream reaches the API
// engine's rendering through the frame callback the SDK would use, and the
// engine's first-frame event arrives at the host's handler.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rendering/tovu_rtc_rendering_impl.h"
#include "rendering_test_support.h"
#include "tovu_event_handler.h"
#include "tovu_json.h"
#include "tovu_rtc_api_engine.h"

namespace {

using namespace velmo::tovu;
using rendering_test::HostFrame;
using rendering_test::makeConfig;
using rendering_test::RecordingDelegate;
using rendering_test::TestFrame;

// One recorded event, as its name and its data parsed as JSON; when the event carried no data,
// data stays default-constructed, so a caller's is_object() check on it fails.
struct Seen {
  std::string event;
  json data;
};

// Records every event the engine raises and lets a test block until a chosen occurrence of a named
// event has arrived. onEvent and waitFor share seen_ under mutex_, and each new event wakes the
// waiters so that they recheck.
class EventRecorder : public TovuEventHandler {
 public:
  // Takes the lock because events may be raised on a thread other than the test's; an event
  // without a name is recorded under the empty string.
  void onEvent(EventParam* p) override {
    std::lock_guard<std::mutex> lock(mutex_);
    json data;
    if (p->data) jsonParse(p->data, std::strlen(p->data), data);
    seen_.push_back({p->event ? p->event : "", data});
    cv_.notify_all();
  }
  // The n-th event of that name (1-based); null JSON when it does not come.
  // The bound only keeps a broken build from hanging.
  json waitFor(const std::string& name, size_t n = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    json found;
    // The predicate rescans every recorded event from the start and counts matches of the name, so
    // n = 2 finds the second event of that name even after an earlier call has already returned
    // the first.
    cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      size_t k = 0;
      for (const Seen& s : seen_) {
        if (s.event == name && ++k == n) {
          found = s.data;
          return true;
        }
      }
      return false;
    });
    // After a timeout found is still default, so the caller's checks fail instead of hanging.
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

// Each test gets a fresh engine and a fresh recorder. SetUp initializes the engine, then registers
// events_ by passing its address as a decimal integer in the "event" field. The cast to
// TovuEventHandler* before uintptr_t makes the number the base-class pointer the engine will call.
class FirstFrameEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(call("RtcEngine_initialize_0320339", R"({"context":{}})"), 0);
    const std::string handler =
        "{\"event\":" + std::to_string(reinterpret_cast<uintptr_t>(static_cast<TovuEventHandler*>(&events_))) + "}";
    ASSERT_EQ(call("RtcEngine_registerEventHandler_5fc0465", handler), 0);
  }
  // Runs one API by name through CallTovuApi, with a stack buffer for its result, and answers the
  // engine's code; the asserts treat 0 as success.
  int call(const char* api, const std::string& params) {
    char result[TOVU_RESULT_BUFFER_SIZE];
    ApiParam p{};
    p.api_name = api;
    p.params = params.c_str();
    p.params_size = static_cast<uint32_t>(params.size());
    p.result = result;
    return engine_->CallTovuApi(&p);
  }
  TovuRtcRenderingImpl& rendering() { return *engine_->rendering(); }

  EventRecorder events_;
  // Declared after events_, so the engine is destroyed before the recorder whose address it holds.
  std::unique_ptr<TovuRtcApiEngineImpl> engine_ = std::make_unique<TovuRtcApiEngineImpl>(nullptr);
};

TEST_F(FirstFrameEventTest, ADelegatedRemoteStreamsFirstFrameBecomesTheEngineEvent) {
  const TovuRtcVideoFrameConfig config = makeConfig(9, 1, 42, "room");
  RecordingDelegate delegate;
  ASSERT_GT(rendering().AddVideoFrameObserverDelegate(&config, &delegate), 0);
  TestFrame frame(1, 320, 240);
  rendering().onRenderVideoFrame("room", 42, frame.frame);
  // Both frames reach the delegate, but only one first-frame event is expected; the wait for the
  // second event below relies on that count.
  rendering().onRenderVideoFrame("room", 42, frame.frame);

  const json data = events_.waitFor("RtcEngineEventHandler_onFirstRemoteVideoFrame_a68170a");
  ASSERT_TRUE(data.is_object()) << "no first-frame event";
  EXPECT_EQ(data["remoteUid"], 42);
  EXPECT_EQ(data["width"], 320);
  EXPECT_EQ(data["height"], 240);
  EXPECT_EQ(data["connection"]["channelId"], "room");
  EXPECT_EQ(delegate.calls.size(), 2u);

  // After a leave the next remote frame counts as a first frame again.
  ASSERT_EQ(call("RtcEngine_leaveChannel", "{}"), 0);
  rendering().onRenderVideoFrame("room", 42, frame.frame);
  // By this expectation a leave makes the stream's next frame report again, which is why the wait
  // asks for the second event of the name.
  EXPECT_EQ(events_.waitFor("RtcEngineEventHandler_onFirstRemoteVideoFrame_a68170a", 2)["remoteUid"], 42);
}

// A cached stream raises no event when its frame arrives. The first poll answers 1 because the
// zeroed record has no geometry; host.size(1) sizes it, the second poll copies, and the event is
// expected after the third poll.
TEST_F(FirstFrameEventTest, ACachedLocalStreamReportsOnThePollAfterItsFirstCopy) {
  const TovuRtcVideoFrameConfig config = makeConfig(0, 1, 0);
  rendering().AddVideoFrameCacheKey(&config);
  TestFrame frame(1, 64, 32);
  rendering().onCaptureVideoFrame(0, frame.frame);
  HostFrame host;
  bool isNew = false;
  ASSERT_EQ(rendering().GetVideoFrameCache(&config, &host.record, &isNew), 1);
  host.size(1);
  ASSERT_EQ(rendering().GetVideoFrameCache(&config, &host.record, &isNew), 0);
  ASSERT_EQ(rendering().GetVideoFrameCache(&config, &host.record, &isNew), 0);

  const json data = events_.waitFor("RtcEngineEventHandler_onFirstLocalVideoFrame_ebdfd19");
  ASSERT_TRUE(data.is_object()) << "no first-frame event";
  EXPECT_EQ(data["source"], 0);
  EXPECT_EQ(data["width"], 64);
  EXPECT_EQ(data["height"], 32);
}

}  // namespace
