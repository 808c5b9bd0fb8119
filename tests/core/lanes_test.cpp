#include "core/lanes.h"

#include <gtest/gtest.h>

#include "core/cpu.h"

namespace xel::lanes {
namespace {

// Four samples widened to 32-bit lanes and to doubles, each as a cast gives it, at the ends of the
// range and from every offset of a row, with and without AVX2.
TEST(Lanes, FourSamplesWidenWithTheirSigns) {
  const int16_t row[] = {-32768, 32767, -1, 0, 1, -32767, 32766, 7, -7, 255, -256};
  for (bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    for (int offset = 0; offset + 4 <= 11; ++offset) {
      int32_t words[4];
      double doubles[4], fromWords[4];
      Vectorised([&] {
        const I32x4 v = Load4(row + offset);
        const F64x4 d = ToDouble(v), w = ToDouble(v * 65535);
        for (int k = 0; k < 4; ++k) words[k] = v[k], doubles[k] = d[k], fromWords[k] = w[k];
      });
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(words[k], row[offset + k]) << offset << " " << k;
        EXPECT_EQ(doubles[k], static_cast<double>(row[offset + k])) << offset << " " << k;
        EXPECT_EQ(fromWords[k], static_cast<double>(row[offset + k] * 65535)) << offset << " " << k;
      }
    }
  }
  DisableAvx2ForTesting(false);
}

// Eight samples widened to 32-bit lanes, as a cast gives each, at the ends of the range and from every
// offset of a row, with and without AVX2.
TEST(Lanes, EightSamplesWidenWithTheirSigns) {
  const int16_t row[] = {-32768, 32767, -1, 0, 1, -32767, 32766, 7, -7, 255, -256, -32768, 32767};
  constexpr int kCount = static_cast<int>(sizeof row / sizeof row[0]);
  for (bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    for (int offset = 0; offset + 8 <= kCount; ++offset) {
      int32_t words[8];
      Vectorised([&] {
        const I32x8 v = LoadWide(row + offset);
        for (int k = 0; k < 8; ++k) words[k] = v[k];
      });
      for (int k = 0; k < 8; ++k) EXPECT_EQ(words[k], int32_t{row[offset + k]}) << offset << " " << k;
      EXPECT_EQ(LoadWide<int32_t>(row + offset), int32_t{row[offset]});
    }
  }
  DisableAvx2ForTesting(false);
}

}  // namespace
}  // namespace xel::lanes
