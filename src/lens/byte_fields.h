// Fixed-size fields of outside bytes in the machine's own order (little-endian on every target). The
// caller has checked that the field lies inside the bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace xel::lens {

template <class T>
T ReadField(std::span<const uint8_t> bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

template <class T>
void WriteField(std::span<uint8_t> bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace xel::lens
