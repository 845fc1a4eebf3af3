// A handler destroys a player or a recorder: its SDK side goes to the
// engine's queue, whose run needs a thread that the system refuses. The
// host, outside handlers, then makes a call that waits for that destroy: a
// second destroy by the id or the handle, an unregistration by the id, an
// unset by the handle. Whatever the order of that call's look, the post of
// the SDK side and the refusal of the thread, the call returns: the queue
// tells it, or it looks again once the queues' clock has moved on (a
// refusal that a thread at work on another queue's task leaves to that
// thread sends no word). The queues' clock stands still but where a row
// moves it: no look again comes by chance.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "c_api_fixture.h"
#include "ending_recorders.h"
#include "impl/deferred_sdk_calls.h"
#include "teardown_support.h"
#include "test_deferred_calls.h"

namespace tovu_media_objects_test {
namespace host_waits_for_destroys_left_to_refused_queues {

using tovu_test::EndingRecorderEngine;
using tovu_test::Order;
using velmo::tovu::rtc::DeferredSdkCalls;

const json kNoSuchObject{{"result", -2}};

// The host's call that waits for the handler's destroy.
struct Kind {
  const char* name;
  bool recorder;    // a recorder by its handle, else a player by its id
  const char* api;  // made with the handler's address when `unsets`
  bool unsets;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class AHostsWaitForADestroyLeftToARefusedQueue : public ::testing::TestWithParam<std::tuple<Kind, Order>> {};

TEST_P(AHostsWaitForADestroyLeftToARefusedQueue, Returns) {
  runWithin(120, [] {
    const Kind kind = std::get<0>(GetParam());
    auto* sdk = new EndingRecorderEngine();
    void* engine = CreateTovuApiEngine(asSdk(sdk));
    ASSERT_NE(engine, nullptr);
    HostHandler x;
    std::string target;
    velmo::rtc::RefPtr<velmo::rtc::FakeIMediaPlayer> player;
    if (kind.recorder) {
      target = recorder(createRecorder(engine));
      ASSERT_EQ(HostFixture::callOn(engine, kSetRecorderObserver, target, x.address()).result, kZero);
      x.body = [engine, &target](EventParam*) { HostFixture::callOn(engine, kDestroyRecorder, target); };
    } else {
      target = tovu_media_objects_test::player(createPlayer(engine));
      player = sdk->holdFirstMediaPlayer();
      ASSERT_EQ(HostFixture::callOn(engine, kRegisterSource, target, x.address()).result, kZero);
      x.body = [engine, &target](EventParam*) { HostFixture::callOn(engine, kDestroyPlayer, target); };
    }
    Answer answer{};
    ASSERT_NO_FATAL_FAILURE(tovu_test::playOrder(
        std::get<1>(GetParam()).look,
        [&] {
          if (kind.recorder) {
            sdk->deliverRecorderState();
          } else if (const auto use = player->useSourceObserver()) {
            use.get()->onCompleted();
          }
        },
        [&] { answer = HostFixture::callOn(engine, kind.api, target, kind.unsets ? x.address() : nullptr); }));
    if (!kind.unsets) EXPECT_EQ(answer.result, kNoSuchObject) << answer.text;
    EXPECT_EQ(x.calls.load(), 1);
    x.body = nullptr;
    DestroyTovuApiEngine(engine);
    DeferredSdkCalls::settleThreads(true);
    player = nullptr;
    delete sdk;
  });
}

INSTANTIATE_TEST_SUITE_P(
    MediaObjects, AHostsWaitForADestroyLeftToARefusedQueue,
    ::testing::Combine(::testing::Values(Kind{"SecondDestroyById", false, kDestroyPlayer, false},
                                         Kind{"UnregistrationById", false, kUnregisterSource, true},
                                         Kind{"SecondDestroyByHandle", true, kDestroyRecorder, false},
                                         Kind{"UnsetByHandle", true, kUnsetRecorderObserver, true}),
                       ::testing::ValuesIn(tovu_test::everyOrder())),
    [](const ::testing::TestParamInfo<std::tuple<Kind, Order>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace host_waits_for_destroys_left_to_refused_queues
}  // namespace tovu_media_objects_test
