// What the wrapper tests share: the call log that the recording SDK doubles
// write, the fixed answers of those doubles, and the harness through which
// the table-driven checks drive any generated wrapper class.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sdk/velmo_string_holder.h"
#include "tovu_json.h"
#include "velmo_tovu.h"

namespace velmo {
namespace tovu {
namespace wrapper_test {

// What the recording doubles answer and write into out-parameters.
constexpr int kIntAnswer = -17;
constexpr uint32_t kUintAnswer = 4294967295u;
constexpr int64_t kInt64Answer = 1099511627781LL;
constexpr uint64_t kUint64Answer = 18446744073709551615ULL;
constexpr const char* kTextAnswer = "answer-text";
constexpr int kOutInt = 4242;
constexpr int64_t kOutInt64 = 1099511627776LL;
constexpr const char* kOutHolderText = "holder-text";
constexpr const char* kOutBufferText = "buffer-text";
// What the test subclasses' pure operations answer: proof that a pure API
// name reaches the subclass's override.
constexpr int kPureAnswer = 515151;

struct RecordedCall {
  std::string op;
  json args;
};

// The SDK operations a double received, in order, each with its arguments
// as JSON (records by their to_json, out-parameters as "out").
class CallLog {
 public:
  void add(const char* op, json args) { calls_.push_back({op, std::move(args)}); }
  void clear() { calls_.clear(); }
  const std::vector<RecordedCall>& calls() const { return calls_; }
  bool empty() const { return calls_.empty(); }

 private:
  std::vector<RecordedCall> calls_;
};

inline json argNumber(int64_t v) { return json(v); }
inline json argUnsigned(uint64_t v) { return json(v); }
inline json argFloating(double v) { return json(v); }
inline json argBool(bool v) { return json(v); }
inline json argText(const char* v) { return v ? json(v) : json(nullptr); }
inline json argAddress(const void* v) { return json(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v))); }
inline json argOut() { return json("out"); }
inline json argVector3(const float* v) { return v ? json::array({v[0], v[1], v[2]}) : json(nullptr); }
template <typename R>
json argRecord(const R& record) {
  json j = json::object();
  to_json(j, record);
  return j;
}
template <typename R>
json argRecordPointer(const R* record) {
  return record ? argRecord(*record) : json(nullptr);
}
// The text a printf-style format and its arguments make.
std::string formatText(const char* format, va_list args);

// A string holder that counts its releases.
class CountingStringHolder : public ::velmo::rtc::IStringHolder {
 public:
  CountingStringHolder(std::string text, int* releases) : text_(std::move(text)), releases_(releases) {}
  bool empty() const override { return text_.empty(); }
  const char* c_str() override { return text_.c_str(); }
  const char* data() override { return text_.data(); }
  size_t length() override { return text_.size(); }
  IStringHolder* clone() override { return new CountingStringHolder(text_, releases_); }
  void release() override {
    if (releases_) ++*releases_;
    delete this;
  }

 private:
  std::string text_;
  int* releases_;
};

// Reference counting of the doubles of counted interfaces.
class RefCounter {
 public:
  void add() { ++count_; }
  int32_t release() { return --count_; }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

// How the table-driven checks drive one generated wrapper class: the
// generated test subclass on a recording double.
class Harness {
 public:
  virtual ~Harness() = default;
  virtual int call(const char* api, json& params, json& result) = 0;
  virtual CallLog& log() = 0;
  // What the subclass's getInterface answers from now on.
  virtual void setInterface(bool present, int queryResult, int errorCode) = 0;
  virtual int getInterfaceCalls() const = 0;
  // Whether the double fills out-parameters and hands back string holders.
  virtual void setFillOutputs(bool fill) = 0;
  virtual int holderReleases() const = 0;
  // References held on the double (0 for interfaces that are not counted).
  virtual int references() const = 0;
};

enum class RowForm { Generated, Unsupported, Pure };

// One API row as the generator saw it.
struct RowCase {
  const char* label;      // test name
  const char* api;        // API name
  RowForm form;
  const char* op;         // operation the double records (its overload name where it has one)
  const char* typical;    // parameters: every key with a typical value
  const char* minimal;    // parameters: the required keys only
  const char* args;       // arguments the double records for `typical`
  const char* defaultArgs;  // arguments the double records for `minimal`
  const char* mistyped;   // [[key, value of another kind], ...] over every key that has one
  const char* required;   // [key, ...]
  const char* resultKind; // "int", "uint", "int64", "uint64", "bool", "string"
  const char* outputs;    // {key: value the double's fill gives}
};

inline std::string rowName(const RowCase& row) { return row.label; }
// Failure messages name the row instead of dumping its bytes.
inline void PrintTo(const RowCase& row, std::ostream* os) { *os << row.api; }

// The checks, each over one row.
void checkRegistered(Harness& h, const RowCase& row);
void checkTypicalCall(Harness& h, const RowCase& row);
void checkDefaults(Harness& h, const RowCase& row);
void checkMissingKeys(Harness& h, const RowCase& row);
void checkMistypedKeys(Harness& h, const RowCase& row);
void checkWithoutInterface(Harness& h, const RowCase& row);
void checkErrorCode(Harness& h, const RowCase& row);
// The row as a C host sees it: CallTovuApi on an API engine built by the
// exported functions over the SDK engine of this build. `routing` (a JSON
// object text, or null) holds keys that name the object the call is for,
// such as a player's "playerId"; they join the row's parameters.
void checkThroughApiEngine(void* apiEngine, const RowCase& row, const std::string& routing = std::string());
// Creates an object through `createApi` (with `createParams`) on the API
// engine and answers the routing text that names it: {key: the creation's
// "result"}.
std::string createRouting(void* apiEngine, const char* createApi, const char* key, const char* createParams = "{}");

// Whether `actual` holds everything `expected` holds: objects key by key
// (more keys are allowed), arrays element by element with equal sizes,
// anything else equal.
bool jsonContains(const json& actual, const json& expected);

}  // namespace wrapper_test
}  // namespace tovu
}  // namespace velmo
