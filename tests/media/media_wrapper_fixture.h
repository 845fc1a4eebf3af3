// A media engine wrapper built on the recording test doubles.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "media_engine_doubles.h"

namespace media_test {

class MediaWrapperTest : public ::testing::Test {
 protected:
  RecordingMediaEngine media_;
  MediaEngineProvider engine_{&media_};
  std::unique_ptr<ExposedMediaEngineWrapper> wrapper_{new ExposedMediaEngineWrapper(&engine_)};

  // Calls `api` with parameters given as JSON text ("" for none) and keeps
  // the result document in result_.
  int call(const std::string& api, const std::string& params = "") {
    json p;
    if (!params.empty()) {
      EXPECT_TRUE(velmo::tovu::jsonParse(params.data(), params.size(), p)) << params;
    }
    return callWith(api, p);
  }
  int callWith(const std::string& api, const json& params) {
    result_ = json();
    return wrapper_->CallApi(api.c_str(), params, result_);
  }

  json result_;
};

inline std::string eventParams(const void* handler, const std::string& extra = "") {
  std::string text = "{\"event\":" + std::to_string(RecordingMediaEngine::address(handler));
  if (!extra.empty()) text += "," + extra;
  return text + "}";
}

// Every member of `expected` is in `actual` with the same value; objects are
// compared member by member, so `expected` may name only what matters.
inline ::testing::AssertionResult containsAll(const json& actual, const json& expected, const std::string& at = "") {
  if (!expected.is_object()) {
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << at << ": " << actual.dump() << " != " << expected.dump();
  }
  if (!actual.is_object()) return ::testing::AssertionFailure() << at << ": " << actual.dump() << " is no object";
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    if (!actual.contains(it.key())) return ::testing::AssertionFailure() << at << "." << it.key() << " is missing";
    auto sub = containsAll(actual[it.key()], it.value(), at + "." + it.key());
    if (!sub) return sub;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace media_test
