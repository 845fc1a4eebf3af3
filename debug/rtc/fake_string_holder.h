// The text object every fake operation hands back through a string-holder
// slot.
#pragma once

#include "sdk/velmo_string_holder.h"

namespace velmo {
namespace rtc {

// Always reads "123". Whoever holds the slot owns the holder: `release`
// frees it, so a caller that lets each holder go keeps the fake from growing.
class FakeIStringHolder : public IStringHolder {
 public:
  bool empty() const override { return false; }
  const char* c_str() override { return "123"; }
  const char* data() override { return "123"; }
  size_t length() override { return 3; }
  IStringHolder* clone() override { return nullptr; }
  void release() override { delete this; }

 protected:
  // Only `release` ends a holder: one on the stack or deleted directly would
  // be released twice by the slot that receives it.
  ~FakeIStringHolder() override = default;
};

// Puts a new FakeIStringHolder into `slot`, releasing the holder it held
// before (unless that is somehow the new one); answers 0.
int putFakeStringHolder(IStringHolder*& slot);

}  // namespace rtc
}  // namespace velmo
