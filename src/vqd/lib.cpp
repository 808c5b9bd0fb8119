#include "vqd/lib.h"

namespace xel::vqd {

Table1024 BuildPwlTable(const Segments9& slopes, const Segments9& starts) {
  static constexpr int kStart[10] = {0, 64, 128, 256, 384, 512, 640, 768, 896, 1024};
  static constexpr int kShift[9] = {4, 5, 5, 5, 5, 6, 6, 6, 6};
  Table1024 table;
  for (int k = 0; k < 9; ++k)
    for (int j = 0; j < kStart[k + 1] - kStart[k]; ++j)
      table[kStart[k] + j] = Clamp(starts[k] + ((j * slopes[k]) >> kShift[k]), 0, 2047);
  return table;
}

}  // namespace xel::vqd
