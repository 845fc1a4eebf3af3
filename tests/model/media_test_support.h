// Shared pieces of the hand-written media record tests: a row decodes one or
// more JSON documents into one record (documents stay alive, since decoded
// texts and storage borrow from them), encodes it, and compares only the keys
// the row names.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/tovu_json_convert.h"
#include "tovu_json.h"

namespace media_test {

using json = nlohmann::json;

struct EncodedRow {
  const char* name;
  const char* inputs;    // a JSON array of documents decoded one after the other
  const char* expected;  // an object: every key must be encoded with that value
  const char* absent;    // a JSON array of keys that must not be encoded
};

inline json parseOrFail(const char* text) {
  json out;
  EXPECT_TRUE(velmo::tovu::jsonParse(text, std::char_traits<char>::length(text), out)) << text;
  return out;
}

// Decodes the row's documents into `record` and answers its encoding.
template <typename Record>
json decodeAll(const EncodedRow& row, std::vector<json>& docs, Record& record) {
  for (json& doc : parseOrFail(row.inputs)) docs.push_back(doc);
  velmo::tovu::DecodeScope scope;
  for (json& doc : docs) from_json(doc, record);
  EXPECT_FALSE(scope.failed()) << row.name;
  json encoded;
  to_json(encoded, record);
  return encoded;
}

inline void expectEncoded(const EncodedRow& row, const json& encoded) {
  const json expected = parseOrFail(row.expected);
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    ASSERT_TRUE(encoded.contains(it.key())) << it.key() << " missing in " << velmo::tovu::jsonDump(encoded);
    EXPECT_EQ(encoded[it.key()], it.value()) << it.key() << " in " << velmo::tovu::jsonDump(encoded);
  }
  if (row.absent) {
    for (const json& key : parseOrFail(row.absent)) {
      EXPECT_FALSE(encoded.contains(key.get<std::string>())) << key << " in " << velmo::tovu::jsonDump(encoded);
    }
  }
}

inline std::string rowName(const ::testing::TestParamInfo<EncodedRow>& info) { return info.param.name; }

}  // namespace media_test
