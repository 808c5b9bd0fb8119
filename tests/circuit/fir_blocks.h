// Parameter blocks of the Bayer pre-pass, as a host hands them over, for the tests of the circuits that
// run it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace xel::circuit {

// Host blocks of little-endian 16-bit words.
struct Words {
  std::vector<int16_t> w;
  explicit Words(size_t n, int16_t layout, int16_t size) : w(n, 0) {
    w[0] = layout;
    w[1] = size;
  }
  void Set(size_t at, std::initializer_list<int> values) {
    for (int v : values) w[at++] = int16_t(v);
  }
};

// Kernels that pass the plane through, open ranges, highlights from 15406 on.
inline Words IdentityStandardBlock() {
  Words b(150, 0, 300);
  b.Set(10, {16384});  // H0 centre
  b.Set(19, {16384});  // V0 centre
  b.Set(74, {16384, 0, 0, 0});
  b.Set(78, {15406, 15406, 15406, 15406, 2, 2, 2, 0, 0, 0, 1});
  b.Set(89, {128, 128, 128, 0});
  for (int s = 0; s < 3; ++s) b.Set(93 + 16 * s, {0, 0, 32767, 32767, 32767, 0, 0, 0});
  b.Set(142, {136, 60, 1, 1, 0, 5, 0});
  return b;
}
inline Words IdentityAlternateBlock() {
  Words b(174, 0x1100, 348);
  b.Set(6, {16384});   // V0 centre, stored fifth
  b.Set(15, {16384});  // H0 centre
  b.Set(83, {16384, 0, 0, 0, 15406, 15406, 15406, 2, 2, 2, 1, 0, 128, 128, 128});
  for (int s = 0; s < 3; ++s) b.Set(119 + 16 * s, {0, 0, 32767, 32767, 32767, 0, 0, 0});
  b.Set(168, {136, 60, 1, 1, 5, 0});
  return b;
}

}  // namespace xel::circuit
