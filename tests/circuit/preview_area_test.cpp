// The combined development's second area, worked out by hand on each axis: the first area's frame and
// sensor position scaled, the origin on the block grid a margin before the frame, the end the frame's end
// rounded up to the grid with the margin after it, in 32-bit unsigned words.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "circuit/preview_area.h"

namespace xel::circuit {
namespace {

struct AxisCase {
  const char* what;
  uint32_t scale, block;
  bool fullMargin;
  int32_t frameStart, frameSize;
  double sensor;  // of the first area's sample 0
  // Expected: the area's sensor origin and size, where preview sample 0 lies and where the frame starts.
  int64_t origin, size, preview, frame;
};

// v = trunc(scaled frame start + scaled sensor position); the end is ((scaled size + b + v - 1) / b) x b
// + 128 in unsigned 32 bits, the size that end less the origin.
const std::vector<AxisCase> kCases = {
    // v = 128 - 128 = 0 on the grid: origin -128; end 79 / 16 x 16 + 128 = 192.
    {"a frame at the sensor's first sample", 256, 16, true, 128, 64, -128.0, -128, 320, 0, 128},
    // The same with the origin held at the sensor's first sample.
    {"a frame at the sensor's first sample, the origin held at 0", 256, 16, false, 128, 64, -128.0, 0, 192, -128, 0},
    // v = -80, origin -80 - 0 - 128 < 0 gives 0; 64 + 16 - 80 - 1 = -1 is 2^32 - 1, / 16 x 16 = 2^32 - 16,
    // + 128 wraps to 112 (a signed division would give 0 + 128).
    {"a frame that ends just before the sensor", 256, 16, false, 128, 64, -208.0, 0, 112, -208, -80},
    // v = -872 rounds down to -880, origin -1008; -793 is 2^32 - 793, / 16 x 16 = 2^32 - 800, + 128 =
    // 2^32 - 672; less -1008 wraps to 336 (signed: -784 + 128 + 1008 = 352). The preview lies at -1000 +
    // 1008 = 8, the frame at 128 + 8.
    {"a frame far before the sensor", 256, 16, true, 128, 64, -1000.0, -1008, 336, 8, 136},
    // The origin held at 0 leaves the end itself as the size, wider than any request.
    {"a frame far before the sensor, the origin held at 0", 256, 16, false, 128, 64, -1000.0, 0, 4294966624, -1000,
     -872},
    // Half scale: start 50, size 25, position -150.25, v = trunc(-100.25) = -100 rounds down to -128 on a
    // 64 grid, origin -256; 25 + 64 - 100 - 1 = -12 gives 2^32 - 64 + 128 = 64; size 64 + 256 (signed:
    // 0 + 128 + 256 = 384); the preview at -150 + 256 = 106, the frame at 50 + 106.
    {"half scale on a 64 grid", 128, 64, true, 100, 50, -300.5, -256, 320, 106, 156},
    // Positions are 32-bit words: past them v and the position's own truncation hold at -2^31, on the grid;
    // origin -2^31 - 128; 64 + 16 + 2^31 - 1 = 2^31 + 79, / 16 x 16 + 128 = 2^31 + 192, less the origin
    // 320; the preview at -2^31 + 2^31 + 128, the frame at 128 + 128.
    {"a position before the words' reach", 256, 16, true, 128, 64, -1e300, -2147483776, 320, 128, 256},
    // Held at 0, the origin leaves a size of 2^31 + 192, past any request.
    {"a position before the words' reach, the origin held at 0", 256, 16, false, 128, 64, -1e300, 0, 2147483840,
     -2147483648, -2147483520},
    // Both hold at 2^31 - 1, whose remainder 15 puts the origin at 2^31 - 16 - 128; 64 + 16 + 2^31 - 2 = 2^31 +
    // 78, / 16 x 16 + 128 = 2^31 + 192, less the origin 336; the preview at 2^31 - 1 - the origin = 143.
    {"a position past the words' reach", 256, 16, true, 128, 64, 1e300, 2147483504, 336, 143, 271},
};

// Each case across with every case of the same scaling down, so an axis that reads the other's inputs shows.
TEST(SecondArea, EachAxisFollowsTheScaledFrameOnTheGrid) {
  for (const AxisCase& x : kCases) {
    for (const AxisCase& y : kCases) {
      if (y.scale != x.scale || y.block != x.block || y.fullMargin != x.fullMargin) continue;
      WorkAreaGeometry g{};
      g.frameX = x.frameStart, g.frameWidth = x.frameSize, g.sensorX = x.sensor;
      g.frameY = y.frameStart, g.frameHeight = y.frameSize, g.sensorY = y.sensor;
      const SecondArea a = ComputeSecondArea(g, {x.scale, x.block, x.fullMargin});
      SCOPED_TRACE(std::string(x.what) + " across, " + y.what + " down");
      EXPECT_EQ(a.width, x.size);
      EXPECT_EQ(a.height, y.size);
      EXPECT_EQ(a.sensorX, double(x.origin));
      EXPECT_EQ(a.sensorY, double(y.origin));
      EXPECT_EQ(a.previewX, x.preview);
      EXPECT_EQ(a.previewY, y.preview);
      EXPECT_EQ(a.frame[0], x.frame);
      EXPECT_EQ(a.frame[1], y.frame);
      EXPECT_EQ(a.frame[2], int32_t(x.frameSize * x.scale >> 8));
      EXPECT_EQ(a.frame[3], int32_t(y.frameSize * y.scale >> 8));
    }
  }
}

}  // namespace
}  // namespace xel::circuit
