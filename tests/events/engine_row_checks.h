// What an engine event must carry for one row of the engine trigger tables
// (expectation format in tools/sdkgen/sdkgen/emit_event_tests.py).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "events_test_support.h"

namespace tovu_events_test {

// Gets its verdict from the row's expectation text: names under "eq" must match exactly, names
// under "object" must hold objects, each "array" name maps to the required element count, and
// "buffer" is a pair of address and length.
inline void checkRowEvent(const CapturedEvent& event, const std::string& expectText) {
  const json expect = json::parse(expectText);
  const json payload = event.payload();
  ASSERT_TRUE(payload.is_object()) << event.data;
  // The reported size must equal the length of the text that was captured.
  EXPECT_EQ(event.data_size, event.data.size());
  for (auto it = expect["eq"].begin(); it != expect["eq"].end(); ++it) {
    ASSERT_TRUE(payload.contains(it.key())) << it.key() << " in " << event.data;
    EXPECT_EQ(payload[it.key()], it.value()) << it.key() << " in " << event.data;
  }
  for (const json& key : expect["object"]) {
    EXPECT_TRUE(payload.contains(key.get<std::string>()) && payload[key.get<std::string>()].is_object())
        << key << " in " << event.data;
  }
  for (auto it = expect["array"].begin(); it != expect["array"].end(); ++it) {
    ASSERT_TRUE(payload.contains(it.key()) && payload[it.key()].is_array()) << it.key() << " in " << event.data;
    EXPECT_EQ(payload[it.key()].size(), it.value().get<size_t>()) << it.key();
  }
  if (expect.contains("buffer")) {
    ASSERT_EQ(event.buffers.size(), 1u);
    // A null address in the expectation accepts any non-null buffer, such as a scratch block whose
    // address changes from run to run.
    if (!expect["buffer"][0].is_null()) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(event.buffers[0]), expect["buffer"][0].get<uintptr_t>());
    } else {
      EXPECT_NE(event.buffers[0], nullptr);
    }
    EXPECT_EQ(event.lengths[0], expect["buffer"][1].get<uint32_t>());
  } else {
    // An expectation without "buffer" means the event must carry no buffer at all.
    EXPECT_TRUE(event.buffers.empty());
  }
  // No row event may hand its handler a reply buffer.
  EXPECT_FALSE(event.has_reply);
}

}  // namespace tovu_events_test
