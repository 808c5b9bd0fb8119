/*
 * Checks the two row conversions against plain per-sample arithmetic, one taking raw samples to a
 * common pedestal and one taking them back to black and gain. Both tests run each entry of kLevels
 * over several row lengths, with the even and odd columns using their own black and gain. Fixed
 * seeds make a failing row repeat.
 */
#include "lens/mosaic_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace xel::lens {
namespace {

// Levels at the ends of their ranges beside ordinary ones: blacks of either sign and the extremes of a
// signed word, gains of 1, of 1024 and of 65535 (whose products pass 2^31 and whose quotients wrap in
// 16 bits).
const RowLevels kLevels[] = {
    {{2048, 2050}, {1024, 1500}}, {{-32768, 32767}, {65535, 1}}, {{0, -100}, {1, 65535}}, {{4095, 0}, {3000, 1024}}};

// Draws from the full 16-bit range, so about half the samples turn negative once read as signed
// words.
std::vector<uint16_t> RandomRow(size_t n, std::mt19937& random) {
  std::vector<uint16_t> row(n);
  for (uint16_t& v : row) v = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65535)(random));
  return row;
}

TEST(MosaicLevels, NormalisedRowsMatchTheIntegerFormulaSampleBySample) {
  std::mt19937 random(3);
  for (const RowLevels& levels : kLevels)
    for (int32_t pedestal : {0, 2048, 4080})
      for (size_t columns : {0, 2, 6, 8, 38}) {
        // Three samples more than the call is told about; they must come back unchanged.
        const std::vector<uint16_t> before = RandomRow(columns + 3, random);
        std::vector<uint16_t> row = before;
        NormaliseRow(row.data(), columns, levels, pedestal);
        for (size_t x = 0; x < row.size(); ++x) {
          uint16_t expected = before[x];
          if (x < columns) {
            // Worked in 64 bits because the product can pass 2^31; the division truncates toward
            // zero.
            const int64_t v =
                (int64_t{static_cast<int16_t>(before[x])} - levels.black[x % 2]) * levels.gain[x % 2] / 1024 + pedestal;
            // Capped only from above: with black 2048, gain 1024 and pedestal 0, a sample of 0
            // gives -2048, stored as 63488.
            expected = static_cast<uint16_t>(std::min<int64_t>(v, 32767));
          }
          ASSERT_EQ(row[x], expected) << "column " << x << " of " << columns << ", pedestal " << pedestal;
        }
      }
}

TEST(MosaicLevels, RowsScaledBackMatchTheDivisionInDoublesSampleBySample) {
  std::mt19937 random(4);
  for (const RowLevels& levels : kLevels)
    for (int32_t pedestal : {2048, 4080})
      for (int32_t low : {0, -32768})
        for (size_t cells : {1, 3, 4, 7, 19}) {
          const std::vector<uint16_t> even = RandomRow(cells, random), odd = RandomRow(cells, random);
          const uint16_t* const samples[2] = {even.data(), odd.data()};
          // The extra last element keeps its fill value unless the call writes past 2 * cells.
          std::vector<uint16_t> row(2 * cells + 1, 0x5a5a);
          ScaleBackRow(row.data(), samples, cells, levels, pedestal, low);
          for (size_t x = 0; x < 2 * cells; ++x) {
            const int32_t p = static_cast<int16_t>(samples[x % 2][x / 2]);
            const auto quotient =
                static_cast<int32_t>(static_cast<double>((p - pedestal) * 1024) / double(levels.gain[x % 2]));
            // With pedestal 2048, gain 1500 and black 2050, a sample of 3548 gives 1024 + 2050 =
            // 3074. A low of -32768 lets negative results through, wrapped to 16 bits.
            const auto expected = static_cast<uint16_t>(std::clamp(quotient + levels.black[x % 2], low, 65535));
            ASSERT_EQ(row[x], expected) << "column " << x << " of " << 2 * cells << ", low " << low;
          }
          EXPECT_EQ(row[2 * cells], 0x5a5a);
        }
}

}  // namespace
}  // namespace xel::lens
