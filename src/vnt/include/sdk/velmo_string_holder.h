// The text object that string-returning SDK operations hand back, and the
// owning slot those operations fill.
#pragma once

#include <cstddef>

namespace velmo {
namespace rtc {

// Operation order is part of the interface (implementations on the other side
// of the boundary rely on it). `release` disposes of the holder; callers never
// delete it themselves.
class IStringHolder {
 public:
  virtual bool empty() const = 0;
  virtual const char* c_str() = 0;
  virtual const char* data() = 0;
  virtual size_t length() = 0;
  virtual IStringHolder* clone() = 0;
  virtual void release() = 0;
  virtual ~IStringHolder() {}
};

// The slot a string-returning operation fills: it owns one holder and
// releases it when replaced by a different one or when the slot goes away.
class StringHolderPtr {
 public:
  StringHolderPtr() noexcept = default;
  explicit StringHolderPtr(IStringHolder* holder) noexcept : holder_(holder) {}
  StringHolderPtr(const StringHolderPtr&) = delete;
  StringHolderPtr& operator=(const StringHolderPtr&) = delete;
  StringHolderPtr(StringHolderPtr&& other) noexcept : holder_(other.holder_) { other.holder_ = nullptr; }
  StringHolderPtr& operator=(StringHolderPtr&& other) noexcept {
    if (this != &other) reset(other.detach());
    return *this;
  }
  ~StringHolderPtr() { reset(); }

  // Putting the held holder back is a no-op: releasing it first would leave
  // the slot pointing at a disposed object.
  void reset(IStringHolder* holder = nullptr) noexcept {
    if (holder == holder_) return;
    IStringHolder* old = holder_;
    holder_ = holder;
    if (old) old->release();
  }

  IStringHolder* detach() noexcept {
    IStringHolder* holder = holder_;
    holder_ = nullptr;
    return holder;
  }

  IStringHolder* get() const noexcept { return holder_; }
  IStringHolder* operator->() const noexcept { return holder_; }
  explicit operator bool() const noexcept { return holder_ != nullptr; }

 private:
  IStringHolder* holder_ = nullptr;
};

}  // namespace rtc
}  // namespace velmo
