// The SDK's optional value: a has-value flag, then the value.
//
// Records that cross the C boundary lay it out exactly so (the flag first,
// the value at its natural alignment after it), which is why this is not
// std::optional: the layout of that one is the standard library's business.
// It stays an aggregate, so records that hold optionals keep aggregate
// initialisation and a standard layout.
#pragma once

namespace velmo {

template <typename T>
struct Optional {
  using value_type = T;

  bool has_value_ = false;
  T value_{};

  bool has_value() const { return has_value_; }

  // An empty optional answers its value-initialised value instead of
  // aborting: callers test has_value() first.
  T& value() { return value_; }
  const T& value() const { return value_; }

  Optional& operator=(const T& v) {
    value_ = v;
    has_value_ = true;
    return *this;
  }

  void reset() {
    value_ = T{};
    has_value_ = false;
  }
};

}  // namespace velmo
