// Plain API engines share the SDK's recorder of a stream and its music
// content centre, each of which keeps one observer: when the last handler
// of the engine whose bridge the object holds leaves (an unset, the recorder
// created again, an unregister) while that engine stays, the object goes to
// the newest other engine whose handlers listen, as the media engine's and
// the transcoder's slots do. With no such engine, the bridge stays where it
// is and nothing reaches the SDK.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "c_api_fixture.h"
#include "teardown_support.h"

namespace tovu_media_objects_test {
namespace {

// Plain engines on one SDK engine, which a hold keeps for the whole test.
class SharedObjectOfPlainEngines {
 public:
  void* add() {
    engines_.emplace_back(CreateTovuApiEngine(nullptr), &DestroyTovuApiEngine);
    EXPECT_NE(engines_.back().get(), nullptr);
    return engines_.back().get();
  }
  // Destroys `engine` now.
  void drop(void* engine) {
    for (auto& e : engines_) {
      if (e.get() == engine) e.reset();
    }
  }
  // The event on what the SDK's object holds; -7 when it holds nothing.
  int fire(const Listener& path) { return fireOnSdk(hold_.sdk(), path.event, path.data); }

 private:
  SdkEngineHold hold_;
  std::vector<std::unique_ptr<void, void (*)(void*)>> engines_;
};

// Where the leave is made from.
enum class From { kHost, kItsOwnHandler };

void PrintTo(From from, std::ostream* os) { *os << (from == From::kHost ? "FromTheHost" : "FromItsOwnHandler"); }

class LastHandlerLeaves : public ::testing::TestWithParam<std::tuple<Listener, From>> {};

// Engine A listens, then B (the newest holds the object). B's last handler
// leaves, from the host's thread or from inside its own event (where the
// hand-over, which may wait, follows on B's thread for SDK calls): A's
// handler hears the object's next events, B's nothing more.
TEST_P(LastHandlerLeaves, TheOtherEngineStillListeningHearsNext) {
  const Listener& path = std::get<0>(GetParam());
  const From from = std::get<1>(GetParam());
  runWithin(30, [&] {
    SharedObjectOfPlainEngines engines;
    void* a = engines.add();
    void* b = engines.add();
    HostHandler first;
    HostHandler second;
    path.listen(a, first);
    const std::string target = path.listen(b, second);
    ASSERT_EQ(engines.fire(path), TOVU_OK);
    ASSERT_EQ(second.calls.load(), 1) << "the newest registration holds the object";
    ASSERT_EQ(first.calls.load(), 0);

    if (from == From::kHost) {
      path.takeAway(b, target, second);
      EXPECT_EQ(engines.fire(path), TOVU_OK);
      EXPECT_EQ(first.calls.load(), 1) << "the engine still listening hears nothing";
    } else {
      second.body = [&](EventParam*) {
        if (second.calls.load() == 2) path.takeAway(b, target, second);
      };
      EXPECT_EQ(engines.fire(path), TOVU_OK);
      EXPECT_TRUE(eventually(
          [&] {
            engines.fire(path);
            return first.calls.load() > 0;
          },
          std::chrono::seconds(10)))
          << "the engine still listening never heard the object again";
      second.body = nullptr;
    }
    EXPECT_EQ(second.calls.load(), from == From::kHost ? 1 : 2);
  });
}

INSTANTIATE_TEST_SUITE_P(Paths, LastHandlerLeaves,
                         ::testing::Combine(::testing::ValuesIn(kLeavingPaths),
                                            ::testing::Values(From::kHost, From::kItsOwnHandler)),
                         [](const ::testing::TestParamInfo<std::tuple<Listener, From>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  ::testing::PrintToString(std::get<1>(info.param));
                         });

class AfterAHandOver : public ::testing::TestWithParam<Listener> {};

// Engines C, A and B listen, in that order. B's last handler leaves: A, the
// newest other, takes the object. Then A's engine goes: the object goes to C,
// whose handler still listens, and not to B, newer but with no handler left.
TEST_P(AfterAHandOver, TheNextHandOverPassesOverAnEngineWithNoHandlerLeft) {
  const Listener& path = GetParam();
  runWithin(30, [&] {
    SharedObjectOfPlainEngines engines;
    void* c = engines.add();
    void* a = engines.add();
    void* b = engines.add();
    HostHandler oldest;
    HostHandler middle;
    HostHandler newest;
    path.listen(c, oldest);
    path.listen(a, middle);
    const std::string target = path.listen(b, newest);
    path.takeAway(b, target, newest);
    EXPECT_EQ(engines.fire(path), TOVU_OK);
    EXPECT_EQ(middle.calls.load(), 1) << "the newest other engine still listening hears nothing";

    engines.drop(a);
    EXPECT_EQ(engines.fire(path), TOVU_OK);
    EXPECT_EQ(oldest.calls.load(), 1) << "the engine still listening hears nothing";
    EXPECT_EQ(middle.calls.load(), 1);
    EXPECT_EQ(newest.calls.load(), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Paths, AfterAHandOver, ::testing::ValuesIn(kLeavingPaths),
                         [](const ::testing::TestParamInfo<Listener>& info) { return info.param.name; });

class NoOtherEngineListens : public ::testing::TestWithParam<Listener> {};

// B's last handler leaves and no other engine listens to the object (A's
// handler left before B's came): the object keeps B's bridge, which hears
// the next event for nobody, and a handler that B adds later hears the one
// after.
TEST_P(NoOtherEngineListens, TheBridgeStaysSet) {
  const Listener& path = GetParam();
  runWithin(30, [&] {
    SharedObjectOfPlainEngines engines;
    void* a = engines.add();
    void* b = engines.add();
    HostHandler deaf;
    HostHandler gone;
    HostHandler next;
    path.takeAway(a, path.listen(a, deaf), deaf);
    const std::string target = path.listen(b, gone);
    path.takeAway(b, target, gone);
    EXPECT_EQ(engines.fire(path), TOVU_OK) << "the object no longer holds a bridge";
    EXPECT_EQ(gone.calls.load(), 0);
    EXPECT_EQ(deaf.calls.load(), 0);
    path.listen(b, next);
    EXPECT_EQ(engines.fire(path), TOVU_OK);
    EXPECT_EQ(next.calls.load(), 1);
  });
}

INSTANTIATE_TEST_SUITE_P(Paths, NoOtherEngineListens, ::testing::ValuesIn(kLeavingPaths),
                         [](const ::testing::TestParamInfo<Listener>& info) { return info.param.name; });

// The newest registration holds the centre, as it holds the other shared
// slots: an engine whose last handler left the centre (which went to the
// other engine) registers one again, with no initialize, and takes the
// centre back; the other engine's handler no longer hears it. Once that
// engine has gone, the one registered again still hears.
TEST(CentreOfPlainEngines, AHandlerRegisteredAgainTakesTheCentreBack) {
  const Listener& path = kLeavingPaths[2];
  runWithin(30, [&] {
    SharedObjectOfPlainEngines engines;
    void* a = engines.add();
    void* b = engines.add();
    HostHandler holder;
    HostHandler back;
    path.listen(a, holder);
    path.listen(b, back);
    path.takeAway(b, "{}", back);
    EXPECT_EQ(engines.fire(path), TOVU_OK);
    EXPECT_EQ(holder.calls.load(), 1) << "the centre did not go to the engine still listening";
    EXPECT_EQ(HostFixture::callOn(b, kRegisterCentreHandler, "{}", back.address()).result, kZero);
    EXPECT_EQ(engines.fire(path), TOVU_OK);
    EXPECT_EQ(back.calls.load(), 1) << "the handler registered again hears nothing";
    EXPECT_EQ(holder.calls.load(), 1) << "the older registration still holds the centre";
    engines.drop(a);
    EXPECT_EQ(engines.fire(path), TOVU_OK);
    EXPECT_EQ(back.calls.load(), 2);
  });
}

}  // namespace
}  // namespace tovu_media_objects_test
