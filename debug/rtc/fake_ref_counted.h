// Reference counting of the fake SDK's counted objects.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmo {
namespace rtc {

// Gives a default class (which leaves AddRef, Release and HasReferences pure)
// a real, thread-safe count. An object starts with no reference and is
// deleted by the Release that drops the last one, so every object the fake
// hands out through a RefPtr ends with its last holder: the fake engine's own
// references count like any other. Release answers the references left;
// a Release without a matching AddRef is ignored rather than freeing an
// object that others still use.
template <typename Interface>
class FakeRefCounted : public Interface {
 public:
  void AddRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }

  int32_t Release() override {
    int32_t refs = refs_.load(std::memory_order_relaxed);
    do {
      if (refs <= 0) return 0;
    } while (!refs_.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    if (refs == 1) delete this;
    return refs - 1;
  }

  bool HasReferences() const override { return refs_.load(std::memory_order_acquire) > 0; }

 protected:
  FakeRefCounted() = default;
  // Only the last Release ends a counted fake.
  ~FakeRefCounted() override = default;

 private:
  std::atomic<int32_t> refs_{0};
};

}  // namespace rtc
}  // namespace velmo
