// Counted references and string-holder slots: who adds and who drops a
// reference, and that nothing is released twice or leaked.
#include "sdk/velmo_ref_counted.h"
#include "sdk/velmo_string_holder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmo::rtc::IRefCounted;
using velmo::rtc::IStringHolder;
using velmo::rtc::RefPtr;
using velmo::rtc::StringHolderPtr;

// Counts its references and records its destruction instead of freeing.
class Counted : public IRefCounted {
 public:
  // Release reports 1 while references remain and 0 at zero, and bumps destroyed instead of
  // deleting. This lets stack objects be counted.
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  void AddRef() override { ++refs_; }
  int32_t Release() override {
    if (--refs_ == 0) ++*destroyed_;
    return refs_ != 0 ? 1 : 0;
  }
  bool HasReferences() const override { return refs_ > 0; }
  int refs() const { return refs_; }

 private:
  int refs_ = 0;
  int* destroyed_;
};

// Exists only so RefPtr can be converted from a pointer to a derived type.
class DerivedCounted : public Counted {
 public:
  using Counted::Counted;
};

// Construction from a raw pointer adds one reference and copying adds another. A move transfers
// its reference and leaves the source null, and assigning nullptr releases one.
TEST(RefPtr, HoldsOneReferencePerHolder) {
  int destroyed = 0;
  Counted object(&destroyed);
  {
    RefPtr<Counted> a(&object);
    EXPECT_EQ(object.refs(), 1);
    RefPtr<Counted> b = a;
    EXPECT_EQ(object.refs(), 2);
    RefPtr<Counted> c(std::move(b));
    EXPECT_EQ(object.refs(), 2);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c.get(), &object);
    c = nullptr;
    EXPECT_EQ(object.refs(), 1);
  }
  EXPECT_EQ(object.refs(), 0);
  EXPECT_EQ(destroyed, 1);
}

// Resetting or assigning a RefPtr to the object it already holds leaves the count at 1 and
// destroyed at 0. The count never passes through zero while the same object is swapped in.
TEST(RefPtr, ReplacingKeepsTheObjectAliveOnSelfAssignment) {
  int destroyed = 0;
  Counted object(&destroyed);
  RefPtr<Counted> a(&object);
  a.reset(&object);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object.refs(), 1);
  RefPtr<Counted>& alias = a;
  a = alias;
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object.refs(), 1);
  a = std::move(alias);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object.refs(), 1);
}

// Copy-assigning a different object releases the old one (a reaches zero) and adds to the new one
// (b at 2). Move-assigning then hands over other's reference, bringing b back to 1.
TEST(RefPtr, ReplacingReleasesTheOldObject) {
  int destroyedA = 0;
  int destroyedB = 0;
  Counted a(&destroyedA);
  Counted b(&destroyedB);
  RefPtr<Counted> ref(&a);
  RefPtr<Counted> other(&b);
  ref = other;
  EXPECT_EQ(destroyedA, 1);
  EXPECT_EQ(b.refs(), 2);
  ref = std::move(other);
  EXPECT_EQ(b.refs(), 1);
  EXPECT_EQ(destroyedB, 0);
}

// A copy to the base type adds a reference. A move transfers it and leaves the derived holder
// empty.
TEST(RefPtr, ConvertsFromDerived) {
  int destroyed = 0;
  DerivedCounted object(&destroyed);
  RefPtr<DerivedCounted> derived(&object);
  RefPtr<Counted> base = derived;
  EXPECT_EQ(object.refs(), 2);
  RefPtr<Counted> moved = std::move(derived);
  EXPECT_EQ(object.refs(), 2);
  EXPECT_FALSE(derived);
}

// A holder that records its release; `text` null gives a null c_str().
class Holder : public IStringHolder {
 public:
  // release counts calls instead of freeing. clone returns nullptr, and length measures through a
  // std::string copy.
  Holder(const char* text, int* released) : text_(text), released_(released) {}
  bool empty() const override { return !text_ || !*text_; }
  const char* c_str() override { return text_; }
  const char* data() override { return text_; }
  size_t length() override { return text_ ? std::string(text_).size() : 0; }
  IStringHolder* clone() override { return nullptr; }
  void release() override { ++*released_; }

 private:
  const char* text_;
  int* released_;
};

// The slot releases a holder when another holder replaces it or when the slot is destroyed, but
// not on a reset to the same pointer. A move hands over the holder without releasing it and leaves
// the source null.
TEST(StringHolderPtr, ReleasesTheHolderItReplacesOrDrops) {
  int releasedA = 0;
  int releasedB = 0;
  Holder a("a", &releasedA);
  Holder b("b", &releasedB);
  {
    StringHolderPtr slot;
    slot.reset(&a);
    slot.reset(&a);
    EXPECT_EQ(releasedA, 0) << "putting the same holder back must not release it";
    slot.reset(&b);
    EXPECT_EQ(releasedA, 1);
    StringHolderPtr moved(std::move(slot));
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_EQ(releasedB, 0);
  }
  EXPECT_EQ(releasedA, 1);
  EXPECT_EQ(releasedB, 1);
}

}  // namespace
