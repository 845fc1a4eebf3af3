// What debug engines remember across calls: the keys of the calls that
// succeeded and the mocks registered per API name. Process-wide, shared by
// every debug engine, never cleared.
#pragma once

#include <cstdint>
#include <string>

#include "velmo_tovu.h"

namespace velmo {
namespace tovu {

// The key of a call: the API name, the first params_size bytes of params,
// then "_<address>" in decimal for each of the first buffer_count addresses.
std::string makeCallKey(const ApiParam& param);

void recordCall(const std::string& key);
bool wasCalled(const std::string& key);

// The mock registered for an API name. A new registration for a name
// replaces the whole entry: the later kind of mock wins.
struct MockEntry {
  enum : int32_t { kCode = 1, kResult = 2 };
  int32_t flags = 0;
  int32_t code = 0;
  std::string result;  // byte for byte, NUL bytes included
};

void mockResult(const std::string& apiName, std::string text);
void mockReturnCode(const std::string& apiName, int32_t code);
// Copies the mock for `apiName` into `entry`; false when there is none.
bool findMock(const std::string& apiName, MockEntry& entry);

}  // namespace tovu
}  // namespace velmo
