/*
 * Checks one generated API wrapper row at a time, either through a Harness over a recording SDK
 * double or through the exported CallTovuApi on an API engine. Each harness check first resets the
 * harness so that the interface is present, outputs are filled and the log is empty. It then
 * builds parameters from the row's JSON texts, makes the call, and compares the recorded
 * operation, arguments, result document, holder releases and reference count with what the row
 * states. A refused call must leave a sentinel result unchanged, record no SDK call and keep
 * references level. jsonContains does the subset matching, so recorded arguments and outputs may
 * hold more than the row names.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tovu_logger.h"
#include "tovu_test_support.h"
#include "wrapper_test_support.h"

namespace velmo {
namespace tovu {
namespace wrapper_test {

namespace {

// A parse failure is only a non-fatal expectation that names the text, so the check goes on with
// whatever `out` holds.
json parse(const char* text) {
  json out;
  EXPECT_TRUE(jsonParse(text, std::strlen(text), out)) << text;
  return out;
}

// What a call through an API engine may change for the whole process, put
// back when the object goes: the library's log settings (a row that sets
// the SDK's log file or level moves the library's log too), and the folder
// that a relative path lands in, a fresh one meanwhile.
class ProcessStateKept {
 public:
  // The logger settings and the old folder are read in the initialiser list. scratch_ already
  // exists by the time the body runs, so the switch into it happens only after the old folder is
  // saved.
  ProcessStateKept() : config_(getLoggerConfig()), folder_(std::filesystem::current_path()) {
    std::filesystem::current_path(scratch_.path());
  }
  ~ProcessStateKept() {
    // The log path is set again only when the call moved it. Level, size and debug mode are always
    // written back.
    const LoggerConfig now = getLoggerConfig();
    if (now.log_path != config_.log_path) setLogPath(config_.log_path);
    setLogLevel(config_.log_level);
    setLogMaxFileSize(config_.max_file_size);
    setLogDebugMode(config_.debug_mode);
    // The folder is restored in the body, and scratch_ is destroyed only after the body ends, so
    // the process has left the scratch folder before it goes.
    std::filesystem::current_path(folder_);
  }
  ProcessStateKept(const ProcessStateKept&) = delete;
  ProcessStateKept& operator=(const ProcessStateKept&) = delete;

 private:
  const LoggerConfig config_;
  const std::filesystem::path folder_;
  tovu_test::TempDir scratch_;
};

// A result document that a failing method must leave exactly as it was.
json sentinel() { return json{{"sentinel", true}}; }

// "result" as the double's fixed answer for the row's result kind.
void expectAnswer(const json& result, const std::string& kind) {
  // An ASSERT here returns from this helper only, so the caller's later checks still run.
  ASSERT_TRUE(result.is_object());
  ASSERT_TRUE(result.contains("result")) << jsonDump(result);
  const json& r = result["result"];
  // The type check separates how the number is stored. For example, kUintAnswer 4294967295 must
  // come back as number_unsigned, not as a signed integer of the same value.
  if (kind == "int") {
    EXPECT_EQ(r.type(), json::value_t::number_integer);
    EXPECT_EQ(r, kIntAnswer);
  } else if (kind == "uint") {
    EXPECT_EQ(r.type(), json::value_t::number_unsigned);
    EXPECT_EQ(r, kUintAnswer);
  } else if (kind == "int64") {
    EXPECT_EQ(r.type(), json::value_t::number_integer);
    EXPECT_EQ(r, kInt64Answer);
  } else if (kind == "uint64") {
    EXPECT_EQ(r.type(), json::value_t::number_unsigned);
    EXPECT_EQ(r, kUint64Answer);
  } else if (kind == "bool") {
    EXPECT_EQ(r, true);
  } else if (kind == "string") {
    EXPECT_EQ(r, kTextAnswer);
  } else {
    ADD_FAILURE() << "unknown result kind " << kind;
  }
}

// "result" as written when there is no interface to call.
void expectFailureValue(const json& result, const std::string& kind, int queryResult) {
  ASSERT_TRUE(result.is_object());
  // Exactly one key is allowed: without an interface, no out-parameter may be written.
  ASSERT_EQ(result.size(), 1u) << jsonDump(result);
  const json& r = result["result"];
  if (kind == "bool") {
    EXPECT_EQ(r, false);
  } else if (kind == "string") {
    EXPECT_EQ(r, "");
  } else {
    // Numeric kinds carry the query result through, which is 0 or 3 as set by
    // checkWithoutInterface.
    EXPECT_TRUE(r.is_number_integer());
    EXPECT_EQ(r, queryResult);
  }
}

// Each output whose expected value is kOutHolderText stands for one string holder that the wrapper
// must release once.
size_t holderOutputs(const json& outputs) {
  size_t n = 0;
  for (const auto& item : outputs.items()) {
    if (item.value() == kOutHolderText) ++n;
  }
  return n;
}

void reset(Harness& h) {
  h.setInterface(true, 0, 0);
  h.setFillOutputs(true);
  h.log().clear();
}

// Requires exactly one recorded SDK call with the row's op and with arguments that contain
// expectedArgs. The result must hold "result" plus exactly the row's outputs. For example, outputs
// {"name":"holder-text","n":4242} need a result of size 3 and one more holder release.
void expectCallWith(Harness& h, const RowCase& row, json params, const char* expectedArgs) {
  reset(h);
  const int references = h.references();
  const int releases = h.holderReleases();
  json result;
  EXPECT_EQ(h.call(row.api, params, result), 0);
  ASSERT_EQ(h.log().calls().size(), 1u);
  const RecordedCall& call = h.log().calls()[0];
  EXPECT_EQ(call.op, row.op);
  const json expected = parse(expectedArgs);
  EXPECT_TRUE(jsonContains(call.args, expected)) << "passed " << jsonDump(call.args) << "\nexpected " << expectedArgs;
  expectAnswer(result, row.resultKind);
  const json outputs = parse(row.outputs);
  EXPECT_EQ(result.size(), 1 + outputs.size()) << jsonDump(result);
  for (const auto& out : outputs.items()) {
    ASSERT_TRUE(result.contains(out.key())) << out.key();
    EXPECT_TRUE(jsonContains(result[out.key()], out.value())) << out.key() << ": " << jsonDump(result[out.key()]);
  }
  EXPECT_EQ(h.holderReleases() - releases, static_cast<int>(holderOutputs(outputs)));
  // An equal reference count means the wrapper released every reference it took on the double.
  EXPECT_EQ(h.references(), references);
}

void expectRefused(Harness& h, const RowCase& row, json params, const std::string& what) {
  reset(h);
  const int references = h.references();
  // The sentinel shows that a refused call wrote nothing into the result.
  json result = sentinel();
  EXPECT_EQ(h.call(row.api, params, result), TOVU_ERR_INVALID_PARAMS) << what;
  EXPECT_EQ(result, sentinel()) << what;
  EXPECT_TRUE(h.log().empty()) << what;
  EXPECT_EQ(h.references(), references) << what;
}

}  // namespace

void checkThroughApiEngine(void* apiEngine, const RowCase& row, const std::string& routing) {
  ASSERT_NE(apiEngine, nullptr);
  // The buffer is static, so it outlives each call, and byte 0 is cleared so a call that writes
  // nothing leaves an empty text.
  static char buffer[TOVU_RESULT_BUFFER_SIZE];
  buffer[0] = '\0';
  std::string params = row.typical;
  if (!routing.empty()) {
    json merged = parse(params.c_str());
    const json keys = parse(routing.c_str());
    // Routing keys overwrite row keys of the same name. For example, typical {"volume":50} with
    // routing {"playerId":7} becomes {"volume":50,"playerId":7}.
    for (const auto& item : keys.items()) merged[item.key()] = item.value();
    params = jsonDump(merged);
  }
  ApiParam p{};
  p.api_name = row.api;
  p.params = params.c_str();
  p.params_size = static_cast<uint32_t>(params.size());
  p.result = buffer;
  int code = 0;
  {
    // The inner scope restores the log settings and the folder before any result is checked, even
    // when the call changed them.
    ProcessStateKept kept;
    code = CallTovuApi(apiEngine, &p);
  }
  json result;
  // An empty buffer leaves result null, which the Unsupported case requires.
  if (buffer[0] != '\0') {
    EXPECT_TRUE(jsonParse(buffer, std::strlen(buffer), result)) << buffer;
  }
  switch (row.form) {
    case RowForm::Generated: {
      EXPECT_EQ(code, 0) << buffer;
      ASSERT_TRUE(result.is_object()) << buffer;
      EXPECT_TRUE(result.contains("result")) << buffer;
      // The values are the SDK engine's own; every out-parameter is there.
      const json outputs = parse(row.outputs);
      for (const auto& item : outputs.items()) EXPECT_TRUE(result.contains(item.key())) << item.key();
      break;
    }
    case RowForm::Unsupported:
      EXPECT_EQ(code, TOVU_ERR_NOT_SUPPORTED);
      EXPECT_TRUE(result.is_null()) << buffer;
      break;
    case RowForm::Pure:
      // Served by the hand-written wrapper (or the wrapper the API engine
      // sends the name to): whatever it answers, the name is known.
      EXPECT_NE(code, TOVU_ERR_NOT_REGISTERED);
      break;
  }
}

std::string createRouting(void* apiEngine, const char* createApi, const char* key, const char* createParams) {
  char buffer[TOVU_RESULT_BUFFER_SIZE];
  buffer[0] = '\0';
  const std::string params = createParams;
  ApiParam p{};
  p.api_name = createApi;
  p.params = params.c_str();
  p.params_size = static_cast<uint32_t>(params.size());
  p.result = buffer;
  EXPECT_EQ(CallTovuApi(apiEngine, &p), 0) << createApi;
  const json created = parse(buffer);
  json routing = json::object();
  // If the creation gave no object with "result", the routing key maps to null.
  routing[key] = created.is_object() && created.contains("result") ? created["result"] : json();
  return jsonDump(routing);
}

std::string formatText(const char* format, va_list args) {
  va_list copy;
  // The sizing pass consumes a va_list, so it runs on a copy and the original is kept for the real
  // write.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative count from a format error, or an empty text, both give an empty string.
  if (n <= 0) return std::string();
  // The extra byte holds vsnprintf's terminator, which the returned string leaves out.
  std::vector<char> buffer(static_cast<size_t>(n) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// For example, {"a":1,"b":2} contains {"a":1}, but [1,2] does not contain [1] because array sizes
// must match.
bool jsonContains(const json& actual, const json& expected) {
  if (expected.is_object()) {
    if (!actual.is_object()) return false;
    for (const auto& item : expected.items()) {
      auto it = actual.find(item.key());
      if (it == actual.end() || !jsonContains(*it, item.value())) return false;
    }
    return true;
  }
  if (expected.is_array()) {
    if (!actual.is_array() || actual.size() != expected.size()) return false;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (!jsonContains(actual[i], expected[i])) return false;
    }
    return true;
  }
  return actual == expected;
}

void checkRegistered(Harness& h, const RowCase& row) {
  reset(h);
  json params = parse(row.typical);
  json result;
  const int code = h.call(row.api, params, result);
  switch (row.form) {
    case RowForm::Generated:
      EXPECT_EQ(code, 0);
      break;
    case RowForm::Pure:
      EXPECT_EQ(code, kPureAnswer) << "a pure row runs the subclass's override";
      break;
    // The interface is made absent after the first call. A second call with null parameters must
    // still answer TOVU_ERR_NOT_SUPPORTED without asking for the interface or touching its result.
    case RowForm::Unsupported: {
      // Answered at once, whatever the state of the interface.
      h.setInterface(false, 0, TOVU_ERR_NOT_AVAILABLE);
      const int before = h.getInterfaceCalls();
      json untouched = sentinel();
      json none;
      EXPECT_EQ(h.call(row.api, none, untouched), TOVU_ERR_NOT_SUPPORTED);
      EXPECT_EQ(code, TOVU_ERR_NOT_SUPPORTED);
      EXPECT_EQ(untouched, sentinel());
      EXPECT_TRUE(result.is_null());
      EXPECT_EQ(h.getInterfaceCalls(), before);
      EXPECT_TRUE(h.log().empty());
      break;
    }
  }
}

void checkTypicalCall(Harness& h, const RowCase& row) { expectCallWith(h, row, parse(row.typical), row.args); }

void checkDefaults(Harness& h, const RowCase& row) {
  expectCallWith(h, row, parse(row.minimal), row.defaultArgs);
  // Only rows with no required key may also be called with null parameters.
  if (parse(row.required).empty()) {
    // No parameters at all run with the defaults too.
    expectCallWith(h, row, json(), row.defaultArgs);
  }
}

void checkMissingKeys(Harness& h, const RowCase& row) {
  const json required = parse(row.required);
  // Each required key is refused twice: once removed and once set to null, each time starting from
  // the full typical parameters.
  for (const auto& key : required) {
    json params = parse(row.typical);
    params.erase(key.get<std::string>());
    expectRefused(h, row, params, "without " + key.get<std::string>());
    json nulled = parse(row.typical);
    nulled[key.get<std::string>()] = nullptr;
    expectRefused(h, row, nulled, key.get<std::string>() + " null");
  }
  // Null parameters and an array wrapping the typical object are refused only when something is
  // required.
  if (!required.empty()) {
    expectRefused(h, row, json(), "no parameters");
    expectRefused(h, row, json::array({parse(row.typical)}), "an array for parameters");
  }
}

void checkMistypedKeys(Harness& h, const RowCase& row) {
  for (const auto& entry : parse(row.mistyped)) {
    json params = parse(row.typical);
    // Each entry is [key, value of a wrong kind], placed over the typical value.
    const std::string key = entry[0].get<std::string>();
    params[key] = entry[1];
    expectRefused(h, row, params, key + " as " + jsonDump(entry[1]));
  }
}

void checkWithoutInterface(Harness& h, const RowCase& row) {
  // With 0 the interface is set absent, and with 3 it is set present with query result 3. In both
  // cases the call answers 0 and writes only the failure value.
  for (const int queryResult : {0, 3}) {
    reset(h);
    const int references = h.references();
    h.setInterface(queryResult != 0, queryResult, 0);
    // No parameter is read, so even missing ones do not answer -2.
    json params;
    json result;
    EXPECT_EQ(h.call(row.api, params, result), 0);
    expectFailureValue(result, row.resultKind, queryResult);
    EXPECT_TRUE(h.log().empty());
    EXPECT_EQ(h.references(), references);
  }
}

void checkErrorCode(Harness& h, const RowCase& row) {
  reset(h);
  const int references = h.references();
  // The error code from the interface lookup must come back unchanged, with no SDK call and no
  // write to the result.
  h.setInterface(true, 5, TOVU_ERR_NOT_AVAILABLE);
  json params = parse(row.typical);
  json result = sentinel();
  EXPECT_EQ(h.call(row.api, params, result), TOVU_ERR_NOT_AVAILABLE);
  EXPECT_EQ(result, sentinel());
  EXPECT_TRUE(h.log().empty());
  EXPECT_EQ(h.references(), references);
}

}  // namespace wrapper_test
}  // namespace tovu
}  // namespace velmo
