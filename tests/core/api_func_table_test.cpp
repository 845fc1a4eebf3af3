/*
 * Tests ApiFuncTable, a name-keyed table of handlers generic over the handler's signature, where
 * the first registration of a name wins and unknown names return TOVU_ERR_NOT_REGISTERED without
 * touching the result. Call runs a handler while holding the table, and CallUnlocked and Contains
 * can run while another thread is inside Call. ApiWrapperBase builds such a table through
 * ResetApiTable and RegisterApi, and its CallApi looks names up in it. A wrapper that never built
 * a table answers every name with not registered.
 */
#include "tovu_api_func_table.h"
#include "tovu_api_wrapper_base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace velmo::tovu;

TEST(ApiFuncTable, FirstRegistrationWinsAndUnknownNamesAnswerNotRegistered) {
  ApiFuncTable<ApiFunc> table;
  EXPECT_TRUE(table.Register("Api_call_0000001", [](const json&, json& r) {
    r = 1;
    return 11;
  }));
  // Register still returns true, but the first handler stays in place, as the call below shows.
  EXPECT_TRUE(table.Register("Api_call_0000001", [](const json&, json& r) {
    r = 2;
    return 22;
  }));
  json result;
  EXPECT_EQ(table.Call("Api_call_0000001", json(), result), 11);
  EXPECT_EQ(result, 1);
  json untouched;
  // An unknown name leaves the result exactly as given.
  EXPECT_EQ(table.Call("Api_call_0000002", json(), untouched), TOVU_ERR_NOT_REGISTERED);
  EXPECT_TRUE(untouched.is_null());
}

// An unlocked call runs while another thread is inside a locked call of the
// same table, and waits for nothing of it: the locked call here waits for the
// unlocked one, as an unregistration waits for a handler that calls the same
// wrapper.
TEST(ApiFuncTable, UnlockedCallsRunWhileAnotherCallHoldsTheTable) {
  ApiFuncTable<ApiFunc> table;
  std::promise<void> lockedEntered;
  std::promise<void> unlockedRan;
  std::future<void> ran = unlockedRan.get_future();
  // This sets true only if the unlocked call ran while this handler was still running. If
  // CallUnlocked waited for the table, this would give up after ten seconds and set false.
  table.Register("Api_waits_0000001", [&](const json&, json& r) {
    lockedEntered.set_value();
    // Gives up only when the unlocked call waits for this one.
    r = ran.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    return 0;
  });
  table.Register("Api_free_0000002", [&](const json&, json&) {
    unlockedRan.set_value();
    return 7;
  });
  json waited;
  std::thread locked([&] { table.Call("Api_waits_0000001", json(), waited); });
  // Makes sure the locked call is inside its handler before the unlocked call starts.
  EXPECT_EQ(lockedEntered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  json unused;
  // Contains must not wait on the locked call either, or the handler would time out and waited
  // would be false.
  EXPECT_TRUE(table.Contains("Api_free_0000002"));
  EXPECT_EQ(table.CallUnlocked("Api_free_0000002", json(), unused), 7);
  locked.join();
  EXPECT_EQ(waited, true);
  EXPECT_EQ(table.CallUnlocked("Api_unknown", json(), unused), TOVU_ERR_NOT_REGISTERED);
}

// Call forwards whatever arguments the handler type takes; here it passes a pointer, a length and
// an output string.
TEST(ApiFuncTable, ServesOtherHandlerShapesKeyedByEventName) {
  using TriggerFunc = std::function<int(const char*, size_t, std::string&)>;
  ApiFuncTable<TriggerFunc> table;
  table.Register("Handler_onEvent", [](const char* params, size_t length, std::string& out) {
    out.assign(params, length);
    return 0;
  });
  std::string out;
  EXPECT_EQ(table.Call("Handler_onEvent", "{}", size_t{2}, out), 0);
  EXPECT_EQ(out, "{}");
  EXPECT_EQ(table.Call("Handler_other", "{}", size_t{2}, out), TOVU_ERR_NOT_REGISTERED);
}

// A wrapper as the generated classes build it: a virtual handler bound to
// this, so a subclass's override is what runs.
class BaseWrapper : public ApiWrapperBase {
 public:
  // The lambdas capture this and call echo only when invoked, so by then the object is complete
  // and a subclass's override is what runs.
  BaseWrapper() { RegisterApis(); }
  virtual int echo(const json& params, json& result) {
    result["echo"] = params;
    return 0;
  }
  int invalid(const json&, json& result) {
    result["partial"] = true;
    return TOVU_ERR_INVALID_PARAMS;
  }
  // 0 when no table was ever created.
  size_t apiCount() const { return table_ ? table_->Size() : 0; }

 protected:
  void RegisterApis() {
    // Starts a fresh table before registering.
    ResetApiTable();
    RegisterApi("Wrapper_echo_1234567", [this](const json& p, json& r) { return echo(p, r); });
    RegisterApi("Wrapper_invalid", [this](const json& p, json& r) { return invalid(p, r); });
  }
};

class SubWrapper : public BaseWrapper {
 public:
  SubWrapper() {
    // Ignored because the base registered this name first; only Wrapper_extra adds an entry, for
    // three in all.
    RegisterApi("Wrapper_echo_1234567", [](const json&, json&) { return 99; });  // base keeps its entry
    RegisterApi("Wrapper_extra", [](const json&, json& r) {
      r = "extra";
      return 0;
    });
  }
  int echo(const json&, json& result) override {
    result = "overridden";
    return 5;
  }
};

// Echo returns the override's 5. The invalid handler's partial result is kept along with its error
// code, and a name that differs only in its suffix is not registered.
TEST(ApiWrapperBase, RunsBoundHandlersAndPassesTheirCodes) {
  SubWrapper wrapper;
  json result;
  EXPECT_EQ(wrapper.CallApi("Wrapper_echo_1234567", json::object(), result), 5);
  EXPECT_EQ(result, "overridden");
  json partial;
  EXPECT_EQ(wrapper.CallApi("Wrapper_invalid", json(), partial), TOVU_ERR_INVALID_PARAMS);
  EXPECT_EQ(partial, json::parse(R"({"partial":true})"));
  json extra;
  EXPECT_EQ(wrapper.CallApi("Wrapper_extra", json(), extra), 0);
  EXPECT_EQ(extra, "extra");
  json none;
  EXPECT_EQ(wrapper.CallApi("Wrapper_echo_7654321", json(), none), TOVU_ERR_NOT_REGISTERED);
  EXPECT_EQ(wrapper.apiCount(), 3u);
}

// A bare ApiWrapperBase never creates a table, and the result stays null.
TEST(ApiWrapperBase, WithoutATableEveryNameIsNotRegistered) {
  ApiWrapperBase wrapper;
  json result;
  EXPECT_EQ(wrapper.CallApi("Any_name", json(), result), TOVU_ERR_NOT_REGISTERED);
  EXPECT_TRUE(result.is_null());
}

}  // namespace
