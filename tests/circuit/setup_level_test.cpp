// The setup level on a sample: the sum of the two, held to the 16-bit range, for every level a host's
// tables can give, out to the ends of 32 bits.
#include "circuit/setup_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/stop.h"
#include "rawnr/level_stages.h"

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

// The bound keeps every level that can still change the noise reduction's output: on planes at the corners
// of the 16-bit range (blue reaching 71678 and -71679, luminance both ends), every level out to the ends of
// 32 bits, held, gives the channels that the level unheld gives in wide arithmetic.
TEST(SetupLevel, HeldLevelsKeepTheOutputOfEveryLevel) {
  constexpr int32_t kLeast = std::numeric_limits<int32_t>::min(), kMost = std::numeric_limits<int32_t>::max();
  const int32_t levels[] = {0,       32767,  71677,  71678,   71679,  104446,  -104445, -104446,
                            -104447, -71679, 131071, -131071, 131073, -131073, kMost,   kLeast};
  // Per pixel (y, a, b): blue at its highest, blue at its lowest, red at its highest, luminance alone.
  const int16_t y[] = {32767, -32768, 32767, 32767}, a[] = {-32768, 32767, 32767, 0}, b[] = {32767, -32768, -32768, 0};
  const int w = 4;
  rawnr::Plane16 yp = rawnr::Plane16::Create(w, 1), ap = rawnr::Plane16::Create(w, 1),
                 bp = rawnr::Plane16::Create(w, 1);
  std::copy_n(y, w, yp.row(0)), std::copy_n(a, w, ap.row(0)), std::copy_n(b, w, bp.row(0));
  const auto channel = [](int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 32767)); };
  for (const int32_t level : levels) {
    RgbImageBuffer out{};
    rawnr::ConvertToBgryImage(yp, ap, bp, rawnr::OutputSmoothing::kLumaAlongRow, BoundSetupLevel(level), &out,
                              CancelWord());
    ASSERT_NE(out.pixels, nullptr);
    const auto* px = reinterpret_cast<const uint16_t*>(out.pixels);
    for (int x = 0; x < w; ++x) {
      const int64_t l = 256 * int64_t{y[x]}, k = level;
      EXPECT_EQ(px[4 * x + 0], channel((227 * b[x] - 77 * a[x] + l) / 256 - k)) << level << " at " << x;
      EXPECT_EQ(px[4 * x + 1], channel((l - 29 * b[x] - 77 * a[x]) / 256 - k)) << level << " at " << x;
      EXPECT_EQ(px[4 * x + 2], channel((179 * a[x] - 29 * b[x] + l) / 256 - k)) << level << " at " << x;
      EXPECT_EQ(px[4 * x + 3], channel(y[x] - k)) << level << " at " << x;
    }
    std::free(out.block);
  }
}

}  // namespace
}  // namespace xel::circuit
