// The JSON text written for a string holder.
#include "model/media_string_holder_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmo::rtc::IStringHolder;
using velmo::rtc::StringHolderPtr;
using velmo::rtc::writeStringHolderText;
using velmo::tovu::json;

// The holder reports emptiness from its flag, independently of its text. That allows a holder that
// claims to be empty while still pointing at "stale" text. length counts up to the terminating NUL
// and gives 0 for null text. clone answers nullptr.
class FixedHolder : public IStringHolder {
 public:
  FixedHolder(bool empty, const char* text) : empty_(empty), text_(text) {}
  bool empty() const override { return empty_; }
  const char* c_str() override { return text_; }
  const char* data() override { return text_; }
  size_t length() override { return text_ ? std::string(text_).size() : 0; }
  IStringHolder* clone() override { return nullptr; }
  void release() override {}

 private:
  bool empty_;
  const char* text_;
};

struct HolderCase {
  const char* name;
  bool present;
  bool empty;
  const char* text;
  const char* expected;
};

class StringHolderText : public ::testing::TestWithParam<HolderCase> {};

TEST_P(StringHolderText, WritesAStringAlways) {
  const HolderCase& c = GetParam();
  FixedHolder holder(c.empty, c.text);
  // value starts as the number 42, so the is_string check proves the writer overwrites it with a
  // string in every case, including the null-holder case.
  json value = 42;
  writeStringHolderText(value, c.present ? &holder : nullptr);
  ASSERT_TRUE(value.is_string());
  EXPECT_EQ(value.get<std::string>(), c.expected);
}

// Three cases expect "": a null holder, an empty holder whose text is "stale" (so empty() wins
// over the text), and a non-empty holder with null text. Only a real text comes through, as "abc".
INSTANTIATE_TEST_SUITE_P(
    Holders, StringHolderText,
    ::testing::Values(HolderCase{"NullHolder", false, false, nullptr, ""},
                      HolderCase{"EmptyHolder", true, true, "stale", ""},
                      HolderCase{"NullText", true, false, nullptr, ""},
                      HolderCase{"Text", true, false, "abc", "abc"}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

TEST(StringHolderText, ReadsThroughTheSlot) {
  FixedHolder holder(false, "call-id");
  // The slot overload of writeStringHolderText is given the smart pointer itself rather than a raw
  // IStringHolder pointer, and it must read the same text.
  StringHolderPtr slot(&holder);
  json value;
  writeStringHolderText(value, slot);
  EXPECT_EQ(value, "call-id");
  slot.detach();  // the holder lives on the stack
}

}  // namespace
