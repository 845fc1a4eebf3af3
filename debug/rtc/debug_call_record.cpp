#include "debug_call_record.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "tovu_never_destroyed.h"

namespace velmo {
namespace tovu {

namespace {

// One lock for both tables: tests may call through debug engines from
// several threads.
struct CallRecord {
  std::mutex mutex;
  std::map<std::string, MockEntry> mocks;
  std::set<std::string> calls;
};

// Never destroyed: handlers may still call through debug engines while the process exits.
CallRecord& record() {
  static NeverDestroyed<CallRecord> r;
  return r.get();
}

}  // namespace

std::string makeCallKey(const ApiParam& param) {
  std::string key = param.api_name ? param.api_name : "";
  if (param.params) key.append(param.params, param.params_size);
  // Every address the caller passed, read or not by the API: a test asserts
  // with the key exactly what was handed in. The caller's array holds
  // buffer_count entries, as for any call.
  if (param.buffer) {
    for (uint32_t i = 0; i < param.buffer_count; ++i) {
      key += '_';
      key += std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(param.buffer[i])));
    }
  }
  return key;
}

void recordCall(const std::string& key) {
  CallRecord& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.calls.insert(key);
}

bool wasCalled(const std::string& key) {
  CallRecord& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.calls.count(key) != 0;
}

void mockResult(const std::string& apiName, std::string text) {
  CallRecord& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  MockEntry& entry = r.mocks[apiName];
  entry = MockEntry();
  entry.flags |= MockEntry::kResult;
  entry.result = std::move(text);
}

void mockReturnCode(const std::string& apiName, int32_t code) {
  CallRecord& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  MockEntry& entry = r.mocks[apiName];
  entry = MockEntry();
  entry.flags |= MockEntry::kCode;
  entry.code = code;
}

bool findMock(const std::string& apiName, MockEntry& entry) {
  CallRecord& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.mocks.find(apiName);
  if (it == r.mocks.end()) return false;
  entry = it->second;
  return true;
}

}  // namespace tovu
}  // namespace velmo
