// Storage for process-wide state that must outlive the process's exit.
//
// A host may return from main, or call exit() on another thread, while the
// SDK's threads still deliver events, handlers still call the library and an
// engine's deferred-call thread still waits for a handler. The exit runs the
// destructors of static objects meanwhile, so state that those threads use is
// never destroyed: it is built in place, in storage of the library's own (as
// a function-local static, on first use). No exit-time destructor is
// registered for it, and since the storage is the library's data rather than
// a heap block, unloading the library leaves nothing of it behind beyond the
// heap blocks the object itself holds.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace velmo {
namespace tovu {

template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() {
    static_assert(std::is_trivially_destructible<NeverDestroyed>::value, "no destructor may run at exit");
    return *std::launder(reinterpret_cast<T*>(storage_));
  }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tovu
}  // namespace velmo
