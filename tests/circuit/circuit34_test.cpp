// Circuit 34: the colour-fringe filter over planes 6 to 9 of the destination, from the source's planes.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "circuit/circuits.h"
#include "circuit_host.h"
#include "core/camera_model.h"
#include "core/camera_traits.h"
#include "core/memory.h"

namespace xel::circuit {
namespace {

// Runs circuit 34 on a synthetic picture whose bright right half casts a purple glow onto the dark
// left half, and compares the destination's planes with the source's. The fixture paints that
// picture and adds up planes. The tests then go through Run, which returns the circuit's status,
// or call RunRgbFilterCircuitStep directly on plain buffers when planes have to share memory.
// Besides the filtering itself, they pin what happens when source and destination are one image,
// when a plane or memory is missing and when the sizes differ.
constexpr uint32_t kB = 8, kG = 7, kR = 6, kFourth = 9;

class Circuit34Test : public testing::CircuitTest {
 public:
  // A bright area on the right; on the dark side of its edge a purple halo of sigma 2.5.
  static void PaintHalo(reference::Image& image, uint32_t w, uint32_t h) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // The distance to the edge, positive on the dark side; column w / 2 itself gives 0 and
        // counts as bright.
        const double d = w / 2.0 - x;
        // The divisor 12.5 is 2 * 2.5 * 2.5. One column from the edge the halo is 3000 *
        // exp(-0.08), about 2769, so plane 8 gets 3569 and plane 6, with half of it, 2184, while
        // plane 7 stays at 800.
        const double halo = d > 0 ? 3000 * std::exp(-d * d / 12.5) : 0;
        const bool bright = d <= 0;
        image.Row<uint16_t>(kG, y)[x] = bright ? 13000 : 800;
        image.Row<uint16_t>(kB, y)[x] = static_cast<uint16_t>(bright ? 13000 : 800 + halo);
        image.Row<uint16_t>(kR, y)[x] = static_cast<uint16_t>(bright ? 13000 : 800 + halo / 2);
        // A ramp that differs between neighbouring pixels, so a plane copied with a shift fails
        // the comparison.
        image.Row<uint16_t>(kFourth, y)[x] = static_cast<uint16_t>(x * 3 + y);
      }
  }
  static int64_t Sum(reference::Image& image, uint32_t plane, uint32_t w, uint32_t h) {
    int64_t s = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) s += image.Row<uint16_t>(plane, y)[x];
    return s;
  }
};

TEST_F(Circuit34Test, LowersTheHaloAndKeepsGreenAndTheFourthPlane) {
  const uint32_t w = 160, h = 120;
  reference::Image source(w, h, (w + 9) * 2);  // padded rows
  reference::Image destination(w, h, w * 2);
  PaintHalo(source, w, h);
  // The rows are 338 bytes long in the source and 320 in the destination, so each image has to be
  // stepped by its own stride.
  ASSERT_EQ(Run(34, &source, nullptr, nullptr, &destination), 0u);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      ASSERT_EQ(destination.Row<uint16_t>(kG, y)[x], source.Row<uint16_t>(kG, y)[x]);
      ASSERT_EQ(destination.Row<uint16_t>(kFourth, y)[x], source.Row<uint16_t>(kFourth, y)[x]);
      ASSERT_LE(destination.Row<uint16_t>(kB, y)[x], source.Row<uint16_t>(kB, y)[x]);
      ASSERT_LE(destination.Row<uint16_t>(kR, y)[x], source.Row<uint16_t>(kR, y)[x]);
    }
  // A plain copy would pass the pixel checks above; the strictly smaller sums show that samples of
  // both planes were really lowered.
  EXPECT_LT(Sum(destination, kB, w, h), Sum(source, kB, w, h));
  EXPECT_LT(Sum(destination, kR, w, h), Sum(source, kR, w, h));
}

// The filter reads its source while it writes the destination: one image as both must give what a
// separate destination gets.
TEST_F(Circuit34Test, AnImageThatIsBothSourceAndDestinationIsFilteredAsACopyWouldBe) {
  const uint32_t w = 160, h = 120;
  reference::Image source(w, h, w * 2), destination(w, h, w * 2), both(w, h, w * 2);
  PaintHalo(source, w, h);
  PaintHalo(both, w, h);
  ASSERT_EQ(Run(34, &source, nullptr, nullptr, &destination), 0u);
  ASSERT_EQ(Run(34, &both, nullptr, nullptr, &both), 0u);
  // Without this check, two unfiltered copies would satisfy the comparison below.
  ASSERT_LT(Sum(destination, kB, w, h), Sum(source, kB, w, h));
  for (uint32_t plane : {kB, kG, kR, kFourth})
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        ASSERT_EQ(both.Row<uint16_t>(plane, y)[x], destination.Row<uint16_t>(plane, y)[x])
            << "plane " << plane << " at " << x << ", " << y;
}

// Planes 8, 7, 6 and 9 of a picture, one buffer each, in the order the filter step takes them.
struct StepPlanes {
  size_t width, height;
  std::array<std::vector<uint16_t>, 4> samples;
  StepPlanes(size_t w, size_t h) : width(w), height(h) {
    for (auto& plane : samples) plane.assign(w * h, 0);
  }
  // The stride is counted in samples here, not in bytes as for reference::Image. The view points
  // into the vector, so it is valid only while this object lives and the vector keeps its storage.
  PlaneView<uint16_t> view(size_t i) { return {samples[i].data(), width, height, ptrdiff_t(width)}; }
};

// A destination whose two planes are one buffer gets, in that buffer, what the later of the two in the
// order 8, 7, 6, 9 would hold in a destination of separate planes, as when each pixel is written to the
// four planes in that order.
TEST(Circuit34Step, DestinationPlanesThatShareABufferHoldTheLaterPlane) {
  const size_t w = 160, h = 120;
  reference::Image halo(uint32_t(w), uint32_t(h), uint32_t(w * 2));
  Circuit34Test::PaintHalo(halo, uint32_t(w), uint32_t(h));
  StepPlanes source(w, h), separate(w, h);
  const std::array<uint32_t, 4> ids = {kB, kG, kR, kFourth};
  for (size_t i = 0; i < 4; ++i)
    for (size_t y = 0; y < h; ++y) std::copy_n(halo.Row<uint16_t>(ids[i], uint32_t(y)), w, &source.samples[i][y * w]);
  std::array<PlaneView<const uint16_t>, 4> in;
  for (size_t i = 0; i < 4; ++i) in[i] = PlaneView<const uint16_t>(source.view(i));
  CircuitSettings settings{};
  settings.traits = &CameraTraitsOfIndex(0);
  ASSERT_EQ(
      RunRgbFilterCircuitStep(in, {separate.view(0), separate.view(1), separate.view(2), separate.view(3)}, settings),
      Status::kOk);
  // Planes 8 and 6 must differ from their source, or the comparisons below could not tell a
  // filtered plane from a copied one.
  ASSERT_NE(separate.samples[0], source.samples[0]);
  ASSERT_NE(separate.samples[2], source.samples[2]);
  for (const auto& [first, later] :
       {std::pair{0, 1}, std::pair{0, 2}, std::pair{0, 3}, std::pair{1, 2}, std::pair{2, 3}, std::pair{1, 3}}) {
    StepPlanes shared(w, h);
    std::array<PlaneView<uint16_t>, 4> out = {shared.view(0), shared.view(1), shared.view(2), shared.view(3)};
    // Both entries now lead to the later plane's buffer. For the pair 0 and 2, planes 8 and 6 both
    // go to buffer 2, which must end up equal to plane 6 of the separate run.
    out[size_t(first)] = out[size_t(later)];
    ASSERT_EQ(RunRgbFilterCircuitStep(in, out, settings), Status::kOk);
    for (size_t i = 0; i < 4; ++i) {
      // No output view leads to this buffer any more, so it has nothing to compare.
      if (int(i) == first) continue;
      EXPECT_TRUE(shared.samples[i] == separate.samples[i])
          << "planes " << first << " and " << later << ": plane " << i;
    }
  }
}

TEST_F(Circuit34Test, TwoModelsTakeTheBandFilterFromRowAndColumn21) {
  const uint32_t w = 120, h = 90;
  // With this model plane 8 alone may change, unlike the runs above, where plane 6 is lowered too.
  settings.Set<uint32_t>(XEL_PROP_CAMERA_MODEL_ID, GetCameraModelId(25));
  reference::Image source(w, h, w * 2), destination(w, h, w * 2);
  PaintHalo(source, w, h);
  ASSERT_EQ(Run(34, &source, nullptr, nullptr, &destination), 0u);
  bool changed = false;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t plane : {kG, kR, kFourth})
        ASSERT_EQ(destination.Row<uint16_t>(plane, y)[x], source.Row<uint16_t>(plane, y)[x]);
      if (destination.Row<uint16_t>(kB, y)[x] != source.Row<uint16_t>(kB, y)[x]) {
        changed = true;
        // Rows and columns 0 to 20 form a margin that must equal the source. The flag keeps a
        // picture without any change from passing.
        EXPECT_GE(x, 21u);
        EXPECT_GE(y, 21u);
      }
    }
  EXPECT_TRUE(changed);
}

TEST_F(Circuit34Test, AMissingPlaneGivesThreeAndASmallerSource96WithNothingWritten) {
  const uint32_t w = 64, h = 48;
  reference::Image source(w, h, w * 2), destination(w, h, w * 2);
  PaintHalo(source, w, h);
  reference::ReferenceHost::NullPlaneOnNthCall(7);  // source 6..9, then destination 6, 7, 8
  // The seventh request is for plane 8 of the destination. Six planes have been handed out by
  // then, and still no sample may have been written.
  EXPECT_EQ(Run(34, &source, nullptr, nullptr, &destination), 3u);
  // Samples are unsigned, so a sum of 0 means that each of them is 0.
  EXPECT_EQ(Sum(destination, kB, w, h) + Sum(destination, kG, w, h), 0);

  // One column less at the same row stride is enough for the refusal.
  reference::Image small(w - 1, h, w * 2);
  EXPECT_EQ(Run(34, &small, nullptr, nullptr, &destination), 96u);
  EXPECT_EQ(Sum(destination, kB, w, h) + Sum(destination, kG, w, h), 0);
}

TEST_F(Circuit34Test, MemoryRunningOutLeavesTheDestinationAlone) {
  const uint32_t w = 64, h = 48;
  reference::Image source(w, h, w * 2), destination(w, h, w * 2);
  PaintHalo(source, w, h);
  // Each round lets a later allocation fail, until n exceeds the number the circuit makes; that
  // run succeeds and ends the loop.
  for (long n = 1; n < 40; ++n) {
    FailNthAllocation(n);
    const uint32_t status = Run(34, &source, nullptr, nullptr, &destination);
    FailNthAllocation(0);
    if (status == 0) break;
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(Sum(destination, kB, w, h) + Sum(destination, kG, w, h) + Sum(destination, kFourth, w, h), 0) << n;
  }
}

}  // namespace
}  // namespace xel::circuit
