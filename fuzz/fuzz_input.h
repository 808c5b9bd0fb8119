// Reading a fuzzer's input as a stream of small decisions; past its end every read answers 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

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

// Overwrites up to 15 bytes where the input says, then, one time in four, cuts the block.
inline void Damage(Input& in, std::vector<uint8_t>& bytes) {
  const uint8_t edits = in.Take<uint8_t>() % 16;
  for (uint8_t e = 0; e < edits && !bytes.empty(); ++e) {
    const uint32_t at = in.Take<uint32_t>() % bytes.size();
    bytes[at] = in.Take<uint8_t>();
  }
  if (in.Take<uint8_t>() % 4 == 0) bytes.resize(in.Take<uint32_t>() % (bytes.size() + 1));
}

}  // namespace xel::fuzz
