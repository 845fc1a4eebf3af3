// Reference-counted SDK objects and the counted reference that holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace velmo {
namespace rtc {

// Base of the SDK objects whose lifetime is shared between the SDK and its
// callers (players, recorder, spatial audio, device manager, transcoder,
// parameter store, music collections). The operation order is part of the
// interface: implementations on the other side of the boundary rely on it.
class IRefCounted {
 public:
  virtual void AddRef() = 0;
  // Answers non-zero while references remain; the last Release destroys the
  // object, so the caller must not touch it afterwards.
  virtual int32_t Release() = 0;
  virtual bool HasReferences() const = 0;
  virtual ~IRefCounted() {}
};

// A counted reference: holding a pointer keeps one reference on the object.
// Taking a pointer adds a reference, copying adds one for the copy, dropping
// or replacing the pointer releases the reference it held.
template <typename T>
class RefPtr {
 public:
  RefPtr() noexcept = default;
  RefPtr(std::nullptr_t) noexcept {}
  explicit RefPtr(T* ptr) : ptr_(ptr) {
    if (ptr_) ptr_->AddRef();
  }
  RefPtr(const RefPtr& other) : RefPtr(other.ptr_) {}
  template <typename U>
  RefPtr(const RefPtr<U>& other) : RefPtr(other.get()) {}
  RefPtr(RefPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  template <typename U>
  RefPtr(RefPtr<U>&& other) noexcept : ptr_(other.detachReference()) {}
  ~RefPtr() { reset(); }

  RefPtr& operator=(const RefPtr& other) {
    reset(other.ptr_);
    return *this;
  }
  RefPtr& operator=(RefPtr&& other) noexcept {
    if (this != &other) {
      T* old = ptr_;
      ptr_ = other.ptr_;
      other.ptr_ = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  RefPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // The new reference is taken before the old one is released, so that
  // replacing a pointer by itself never destroys the object on the way.
  void reset(T* ptr = nullptr) {
    if (ptr) ptr->AddRef();
    T* old = ptr_;
    ptr_ = ptr;
    if (old) old->Release();
  }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  void swap(RefPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

  // Hands the held reference over to the caller (used by the converting move).
  T* detachReference() noexcept {
    T* ptr = ptr_;
    ptr_ = nullptr;
    return ptr;
  }

 private:
  T* ptr_ = nullptr;
};

template <typename T, typename U>
bool operator==(const RefPtr<T>& a, const RefPtr<U>& b) noexcept {
  return a.get() == b.get();
}
template <typename T, typename U>
bool operator!=(const RefPtr<T>& a, const RefPtr<U>& b) noexcept {
  return a.get() != b.get();
}
template <typename T>
bool operator==(const RefPtr<T>& a, std::nullptr_t) noexcept {
  return a.get() == nullptr;
}
template <typename T>
bool operator!=(const RefPtr<T>& a, std::nullptr_t) noexcept {
  return a.get() != nullptr;
}
template <typename T>
bool operator==(std::nullptr_t, const RefPtr<T>& a) noexcept {
  return a.get() == nullptr;
}
template <typename T>
bool operator!=(std::nullptr_t, const RefPtr<T>& a) noexcept {
  return a.get() != nullptr;
}

}  // namespace rtc
}  // namespace velmo
