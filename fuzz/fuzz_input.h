// Reading a fuzzer's input as a stream of small decisions; past its end every read answers 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace xel::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <class T>
  T Take() {
    T value{};
    const size_t n = sizeof(T) < Left() ? sizeof(T) : Left();
    if (n > 0) std::memcpy(&value, data_ + at_, n);
    at_ += n;
    return value;
  }
  // Up to n bytes into out; the count copied.
  size_t TakeBytes(void* out, size_t n) {
    if (n > Left()) n = Left();
    if (n > 0) std::memcpy(out, data_ + at_, n);
    at_ += n;
    return n;
  }
  // The next n bytes (fewer at the end) as they lie in the input.
  std::string_view TakeView(size_t n) {
    if (n > Left()) n = Left();
    const std::string_view view(reinterpret_cast<const char*>(data_) + at_, n);
    at_ += n;
    return view;
  }
  size_t Left() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace xel::fuzz
