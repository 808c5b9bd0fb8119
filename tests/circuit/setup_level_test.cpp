// The setup level on a sample: the sum of the two, held to the 16-bit range, for every level a host's
// tables can give, out to the ends of 32 bits.
#include "circuit/setup_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace xel::circuit {
namespace {

TEST(SetupLevel, TheSumIsHeldToTheSamplesRange) {
  constexpr int32_t kLeast = std::numeric_limits<int32_t>::min(), kMost = std::numeric_limits<int32_t>::max();
  const int32_t levels[] = {0,     1,      -1,        512,        4080,          -4080,          32767,   -32768,
                            32768, -32769, 65535,     -65535,     65536,         -65536,         65537,   -65537,
                            kMost, kLeast, kMost - 1, kLeast + 1, kMost - 32767, kLeast + 32768, 1 << 30, -(1 << 30)};
  const int16_t samples[] = {-32768, -32767, -1000, -1, 0, 1, 2048, 32766, 32767};
  for (int32_t level : levels)
    for (int16_t sample : samples) {
      const int64_t sum = int64_t{sample} + level;
      const auto expected = static_cast<int16_t>(std::clamp<int64_t>(sum, -32768, 32767));
      EXPECT_EQ(AddSetupLevel(sample, level), expected) << sample << " + " << level;
    }
}

}  // namespace
}  // namespace xel::circuit
