#include "c_api_fixture.h"

#include <utility>

#include "tovu_call.h"
#include "tovu_test_support.h"

namespace tovu_media_objects_test {

Sink g_sinks[3];

namespace {

void record(int index, EventParam* p) {
  Sink& sink = g_sinks[index];
  json data;
  const std::string text = p->data ? p->data : "";
  if (!velmo::tovu::jsonParse(text.data(), text.size(), data)) data = json();
  sink.events.push_back({p->event ? p->event : "", std::move(data)});
  if (sink.action) sink.action(p);
}

void onEvent0(EventParam* p) { record(0, p); }
void onEvent1(EventParam* p) { record(1, p); }
void onEvent2(EventParam* p) { record(2, p); }

const TovuOnEventFunc kCallbacks[3] = {&onEvent0, &onEvent1, &onEvent2};

// Every test of the program ends with no API engine destroy under way: one
// that a handler handed off to a thread of its own would otherwise run on
// into the next test, and its thread, joined only by a later engine's
// creation or destroy, outlive the last test.
class EngineTeardownsAwaited : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    tovu_test::runWithin(30, [] { AwaitTovuApiEngineDestroys(); });
  }
};

const bool kEngineTeardownsAwaited = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EngineTeardownsAwaited);
  return true;
}();

}  // namespace

CHandler::CHandler(int index) : index_(index) {
  g_sinks[index] = Sink();
  CEventHandler c{kCallbacks[index]};
  handler_ = CreateTovuEventHandler(&c);
}

CHandler::~CHandler() {
  DestroyTovuEventHandler(handler_);
  g_sinks[index_] = Sink();
}

void HostFixture::SetUp() {
  engine_ = CreateDebugApiEngine();
  ASSERT_NE(engine_, nullptr);
}

void HostFixture::TearDown() {
  DestroyDebugApiEngine(engine_);
  engine_ = nullptr;
}

Answer HostFixture::callOn(void* engine, const char* api, const std::string& params, void* buffer) {
  tovu_test::CallReply reply = tovu_test::callTovuApi(engine, api, params, buffer);
  Answer a{reply.code, json(), std::move(reply.text)};
  if (!velmo::tovu::jsonParse(a.text.data(), a.text.size(), a.result)) a.result = json();
  return a;
}

int HostFixture::trigger(const char* event, const std::string& text) {
  EventParam param{};
  param.event = event;
  param.data = text.c_str();
  param.data_size = static_cast<uint32_t>(text.size());
  return TriggerEventWithFakeApiEngine(engine_, &param);
}

}  // namespace tovu_media_objects_test
