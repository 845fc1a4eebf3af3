// Media recorders from the C surface: create, drive and destroy a recorder by
// its "nativeHandle", receive its events, and every answer of the family's
// error paths.
#include <gtest/gtest.h>

#include <string>

#include "c_api_fixture.h"

namespace tovu_media_objects_test {
namespace {

// Exact API names passed to call and trigger; each test selects the method or event by these
// strings as they stand.
constexpr const char kCreate[] = "RtcEngine_createMediaRecorder_f779617";
constexpr const char kDestroy[] = "RtcEngine_destroyMediaRecorder_95cdef5";
constexpr const char kStart[] = "MediaRecorder_startRecording_94480b3";
constexpr const char kStop[] = "MediaRecorder_stopRecording";
constexpr const char kSet[] = "MediaRecorder_setMediaRecorderObserver_e1f7340";
constexpr const char kUnset[] = "MediaRecorder_unsetMediaRecorderObserver";
constexpr const char kStateChanged[] = "MediaRecorderObserver_onRecorderStateChanged_c38849f";
constexpr const char kInfoUpdated[] = "MediaRecorderObserver_onRecorderInfoUpdated_64fa74a";

// A fixture for recorder tests: it creates a recorder through the C surface and builds parameter
// objects that carry its handle.
class RecorderFromTheHost : public HostFixture {
 public:
  // Creates a recorder and returns its handle. If the answer has no string "result", it returns ""
  // and leaves a failed expectation, so callers that need a live recorder assert that the handle
  // is non-empty.
  std::string create() {
    const Answer a = call(kCreate, R"({"info":{"channelId":"c","uid":7}})");
    EXPECT_EQ(a.code, TOVU_OK);
    EXPECT_TRUE(a.result.is_object() && a.result["result"].is_string()) << a.text;
    return a.result.is_object() && a.result["result"].is_string() ? a.result["result"].get<std::string>() : "";
  }
  // The params are taken by value, so the caller's object is untouched. An existing "nativeHandle"
  // key is overwritten with this handle.
  json withHandle(const std::string& handle, json params = json::object()) {
    params["nativeHandle"] = handle;
    return params;
  }
};

// Follows one recorder from create through start, stop, observer set, two events, a default-valued
// event and destroy, then checks what the dead handle answers.
TEST_F(RecorderFromTheHost, CreateDriveObserveAndDestroy) {
  const std::string handle = create();
  ASSERT_FALSE(handle.empty());
  EXPECT_NE(handle, "0");
  // The handle must be canonical decimal: "12" passes, while "012" or "0" would fail the checks
  // below.
  EXPECT_EQ(handle.find_first_not_of("0123456789"), std::string::npos) << "decimal digits only";
  EXPECT_NE(handle[0], '0') << "no leading zero";

  Answer a = call(kStart, withHandle(handle, {{"config", {{"storagePath", "/tmp/r.mp4"}}}}));
  EXPECT_EQ(a.code, TOVU_OK);
  EXPECT_EQ(a.result, (json{{"result", 0}}));
  a = call(kStop, withHandle(handle));
  EXPECT_EQ(a.code, TOVU_OK);
  EXPECT_EQ(a.result, (json{{"result", 0}}));

  CHandler handler(0);
  // The observer's address goes as a third argument beside the params text; the same address later
  // identifies which handler an unset removes.
  a = call(kSet, withHandle(handle).dump(), handler.address());
  EXPECT_EQ(a.code, TOVU_OK);
  EXPECT_EQ(a.result, (json{{"result", 0}}));

  ASSERT_EQ(trigger(kStateChanged, R"({"channelId":"c","uid":7,"state":1,"reason":2})"), TOVU_OK);
  ASSERT_EQ(trigger(kInfoUpdated, R"({"channelId":"c","uid":7,"info":{"fileName":"f","durationMs":5,"fileSize":6}})"),
            TOVU_OK);
  ASSERT_EQ(handler.sink().events.size(), 2u);
  const Seen& state = handler.sink().events[0];
  EXPECT_EQ(state.event, kStateChanged);
  // The handler receives the trigger's fields unchanged, plus the "nativeHandle" of the recorder
  // it was set through.
  EXPECT_EQ(state.data, (json{{"channelId", "c"}, {"uid", 7}, {"state", 1}, {"reason", 2}, {"nativeHandle", handle}}));
  const Seen& info = handler.sink().events[1];
  EXPECT_EQ(info.event, kInfoUpdated);
  EXPECT_EQ(info.data["nativeHandle"], handle);
  EXPECT_EQ(info.data["info"]["fileName"], "f");
  EXPECT_EQ(info.data["info"]["durationMs"], 5);

  // The trigger's own start values, as the bridge emits them.
  ASSERT_EQ(trigger(kStateChanged, "{}"), TOVU_OK);
  // With empty trigger params, the event still arrives, carrying the default values checked next.
  ASSERT_EQ(handler.sink().events.size(), 3u);
  EXPECT_EQ(handler.sink().events[2].data,
            (json{{"channelId", "10"}, {"uid", 10}, {"state", -1}, {"reason", 0}, {"nativeHandle", handle}}));

  a = call(kDestroy, withHandle(handle));
  EXPECT_EQ(a.code, TOVU_OK);
  EXPECT_EQ(a.result, (json{{"result", 0}}));
  // The handle names nothing now, and the fake's recorder (which lives on)
  // holds no bridge: the trigger finds no observer.
  a = call(kStop, withHandle(handle));
  EXPECT_EQ(a.code, TOVU_OK);
  EXPECT_EQ(a.result, (json{{"result", -2}}));
  EXPECT_EQ(trigger(kStateChanged, "{}"), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(handler.sink().events.size(), 3u);
}

// The fake engine hands out its one recorder every time: a second create
// names the same recorder and keeps its wrapper, whose handlers are off; its
// bridge stays set and takes the next handler.
TEST_F(RecorderFromTheHost, SecondCreateKeepsTheWrapperAndTakesItsHandlersOff) {
  // After one delivery to `early`, a second create returns the same handle string. `early` then
  // hears nothing, while a handler set afterwards through that handle receives the next event.
  const std::string first = create();
  CHandler early(0);
  ASSERT_EQ(call(kSet, withHandle(first).dump(), early.address()).code, TOVU_OK);
  ASSERT_EQ(trigger(kStateChanged, "{}"), TOVU_OK);
  ASSERT_EQ(early.sink().events.size(), 1u);

  const std::string second = create();
  EXPECT_EQ(second, first);
  EXPECT_EQ(trigger(kStateChanged, "{}"), TOVU_OK) << "the bridge stays set";
  EXPECT_EQ(early.sink().events.size(), 1u) << "the handler set before the create hears nothing";

  CHandler late(1);
  ASSERT_EQ(call(kSet, withHandle(second).dump(), late.address()).code, TOVU_OK);
  // The "state" of 3 both proves this event reached `late` and is checked in its data below.
  ASSERT_EQ(trigger(kStateChanged, R"({"state":3})"), TOVU_OK);
  ASSERT_EQ(late.sink().events.size(), 1u);
  EXPECT_EQ(late.sink().events[0].data["state"], 3);
  EXPECT_EQ(late.sink().events[0].data["nativeHandle"], second);
  EXPECT_EQ(early.sink().events.size(), 1u);
}

// Both handlers stay listed until each is unset by its own address. Unsetting one leaves the other
// receiving, and unsetting the last still lets the trigger answer TOVU_OK.
TEST_F(RecorderFromTheHost, UnsetTakesTheHandlerOffButLeavesTheBridgeSet) {
  const std::string handle = create();
  CHandler a(0), b(1);
  ASSERT_EQ(call(kSet, withHandle(handle).dump(), a.address()).code, TOVU_OK);
  ASSERT_EQ(call(kSet, withHandle(handle).dump(), b.address()).code, TOVU_OK);
  ASSERT_EQ(trigger(kStateChanged, "{}"), TOVU_OK);
  EXPECT_EQ(a.sink().events.size(), 1u);
  EXPECT_EQ(b.sink().events.size(), 1u);

  // Only `a` is removed, so the next event raises `b` to 2 and leaves `a` at 1.
  Answer r = call(kUnset, withHandle(handle).dump(), a.address());
  EXPECT_EQ(r.code, TOVU_OK);
  EXPECT_EQ(r.result, (json{{"result", 0}}));
  ASSERT_EQ(trigger(kStateChanged, "{}"), TOVU_OK);
  EXPECT_EQ(a.sink().events.size(), 1u);
  EXPECT_EQ(b.sink().events.size(), 2u);

  r = call(kUnset, withHandle(handle).dump(), b.address());
  EXPECT_EQ(r.result, (json{{"result", 0}}));
  EXPECT_EQ(trigger(kStateChanged, "{}"), TOVU_OK) << "the bridge stays set, with nobody listening";
  EXPECT_EQ(b.sink().events.size(), 2u);
}

// A handler that calls the recorder from inside a recorder event.
TEST_F(RecorderFromTheHost, HandlerCallsTheRecorderFromInsideItsEvent) {
  // The action lambda captures nothing, so it reaches the fixture, handle and result through these
  // statics. They are reset here because statics outlive a single run of the test.
  static RecorderFromTheHost* self = nullptr;
  static std::string handle;
  static int nested = -100;
  self = this;
  handle = create();
  nested = -100;
  CHandler handler(0);
  handler.sink().action = [](EventParam*) {
    const Answer a = self->call(kStop, self->withHandle(handle));
    // 0 when the nested stop answered TOVU_OK with result 0, -1 on any other answer, and it stays
    // -100 if the action never ran.
    nested = a.code == TOVU_OK && a.result == json{{"result", 0}} ? 0 : -1;
  };
  ASSERT_EQ(call(kSet, withHandle(handle).dump(), handler.address()).code, TOVU_OK);
  ASSERT_EQ(trigger(kStateChanged, "{}"), TOVU_OK);
  EXPECT_EQ(nested, 0);
  // Cleared so that no later code can reach a fixture that has ended.
  self = nullptr;
}

// Destroying the recorder from inside its own event, with a second handler
// listed after the one that destroys it: the delivery ends cleanly, and the
// second handler, whose recorder is gone, hears nothing more.
TEST_F(RecorderFromTheHost, HandlerDestroysItsRecorderFromInsideItsEvent) {
  static RecorderFromTheHost* self = nullptr;
  static int destroyed = -100;
  self = this;
  destroyed = -100;
  const std::string handle = create();
  CHandler destroyer(0);
  CHandler after(1);
  // Reads the handle out of the delivered event (p->data, p->data_size bytes of JSON) rather than
  // using the test's copy, then destroys the recorder by it.
  destroyer.sink().action = [](EventParam* p) {
    const json data = json::parse(p->data, p->data + p->data_size);
    json params = json::object();
    params["nativeHandle"] = data["nativeHandle"];
    const Answer a = self->call(kDestroy, params);
    // Holds the destroy's "result" (or -1 if missing) when the call answered TOVU_OK, else the
    // call's own code. 0 means the nested destroy succeeded.
    destroyed = a.code == TOVU_OK ? a.result.value("result", -1) : a.code;
  };
  ASSERT_EQ(call(kSet, withHandle(handle).dump(), destroyer.address()).code, TOVU_OK);
  ASSERT_EQ(call(kSet, withHandle(handle).dump(), after.address()).code, TOVU_OK);
  EXPECT_EQ(trigger(kStateChanged, R"({"channelId":"c","uid":7,"state":1,"reason":2})"), TOVU_OK);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(destroyer.sink().events.size(), 1u);
  // `after` was listed second, yet it receives nothing once the first handler has destroyed the
  // recorder mid-delivery.
  EXPECT_TRUE(after.sink().events.empty());
  EXPECT_EQ(call(kStop, withHandle(handle)).result, (json{{"result", -2}})) << "the handle names no recorder now";
  self = nullptr;
}

// One row of the error table: the API, its raw params text, and the expected C code and result
// text.
struct RecorderErrorCase {
  const char* label;
  const char* api;
  const char* params;  // "$" stands for the live recorder's handle
  int code;
  const char* result;  // the result text
};

// Each row runs on a fresh fixture, so every case has exactly one live recorder created for it.
class RecorderErrors : public RecorderFromTheHost, public ::testing::WithParamInterface<RecorderErrorCase> {};

TEST_P(RecorderErrors, Answer) {
  const RecorderErrorCase& c = GetParam();
  const std::string handle = create();
  std::string params = c.params;
  const size_t at = params.find('$');
  // Replaces only the first "$". For example, "0$" with handle "123" becomes "0123", which the
  // rows expect to answer -2 rather than reach recorder 123.
  if (at != std::string::npos) params.replace(at, 1, handle);
  const Answer a = call(c.api, params);
  EXPECT_EQ(a.code, c.code);
  // Compares the answer's raw text: "null" where the call failed with a nonzero code, and the JSON
  // result otherwise.
  EXPECT_EQ(a.text, c.result);
}

// Malformed or missing params answer -2 with null. An unknown handle answers code 0 with result
// -2, even for an unknown method name; that name answers -1009 only on the live recorder. An event
// of 0, or an unset of a handler never listed, answers result 0. Each instance is named by its
// label.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecorderErrors,
    ::testing::Values(
        RecorderErrorCase{"CreateWithoutInfo", kCreate, "{}", -2, "null"},
        RecorderErrorCase{"CreateWithInfoNotAnObject", kCreate, R"({"info":3})", -2, "null"},
        RecorderErrorCase{"DestroyWithoutHandle", kDestroy, "{}", -2, "null"},
        RecorderErrorCase{"DestroyWithNumericHandle", kDestroy, R"({"nativeHandle":12})", -2, "null"},
        RecorderErrorCase{"DestroyUnknownHandle", kDestroy, R"({"nativeHandle":"1"})", 0, R"({"result":-2})"},
        RecorderErrorCase{"CallWithoutHandle", kStop, "{}", -2, "null"},
        RecorderErrorCase{"CallWithoutParameters", kStop, "", -2, "null"},
        RecorderErrorCase{"CallWithUnknownHandle", kStop, R"({"nativeHandle":"1"})", 0, R"({"result":-2})"},
        RecorderErrorCase{"CallWithHandleZero", kStop, R"({"nativeHandle":"0"})", 0, R"({"result":-2})"},
        RecorderErrorCase{"HandleIsNeverReadAsAnAddress", kStop, R"({"nativeHandle":"0$"})", 0,
                          R"({"result":-2})"},
        RecorderErrorCase{"UnknownNameOfAKnownRecorder", "MediaRecorder_pause", R"({"nativeHandle":"$"})", -1009,
                          "null"},
        RecorderErrorCase{"UnknownNameOfNoRecorder", "MediaRecorder_pause", R"({"nativeHandle":"1"})", 0,
                          R"({"result":-2})"},
        RecorderErrorCase{"StartWithoutConfig", kStart, R"({"nativeHandle":"$"})", -2, "null"},
        RecorderErrorCase{"StartWithConfigNotAnObject", kStart, R"({"nativeHandle":"$","config":"x"})", -2, "null"},
        RecorderErrorCase{"SetWithoutEvent", kSet, R"({"nativeHandle":"$"})", -2, "null"},
        RecorderErrorCase{"SetWithEventNotANumber", kSet, R"({"nativeHandle":"$","event":"1"})", -2, "null"},
        RecorderErrorCase{"SetWithEventZero", kSet, R"({"nativeHandle":"$","event":0})", 0, R"({"result":0})"},
        RecorderErrorCase{"UnsetWithoutEvent", kUnset, R"({"nativeHandle":"$"})", -2, "null"},
        RecorderErrorCase{"UnsetOfAnUnlistedHandler", kUnset, R"({"nativeHandle":"$","event":12345})", 0,
                          R"({"result":0})"}),
    [](const ::testing::TestParamInfo<RecorderErrorCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tovu_media_objects_test
