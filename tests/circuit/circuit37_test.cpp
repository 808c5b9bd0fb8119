// Circuit 37: the gain map follows the knots of the host's tables through its tone curve.
#include <cstring>
#include <memory>
#include <vector>

#include "circuit_host.h"
#include "core/memory.h"
#include "stages/gain_map.h"

namespace xel::circuit {
namespace {

using stages::GainKnots;
using stages::GainMapParams;
using stages::InterpolateMatrixRows;

// Selector rows that all hold the same knots.
void FillRows(int32_t (*rows)[9], const int32_t* knots) {
  for (int r = 0; r < 11; ++r) std::memcpy(rows[r], knots, 9 * sizeof(int32_t));
}

TEST(GainMapKnots, SelectorsBlendRowsAndKnotEightComesFromTheSecondTables) {
  auto params = std::make_unique<GainMapParams>();
  std::memset(params.get(), 0, sizeof(GainMapParams));
  for (int r = 0; r < 11; ++r)
    for (int j = 0; j < 9; ++j) {
      params->inputKnotsA[r][j] = 100 * r + j;
      params->inputKnotsB[r][j] = 1000 + 10 * r;
    }
  GainKnots input{}, output{};
  InterpolateMatrixRows(2.5, -7.0, *params, &input, &output);
  // a = 2.5: rows of 2 and 3 (indexes 7 and 8), half and half, rounded.
  EXPECT_EQ(input[0], 750);
  EXPECT_EQ(input[7], 757);
  // b beyond -5 takes the outermost row alone, and its first entry is knot 8.
  EXPECT_EQ(input[8], 1000);
  EXPECT_EQ(input[16], 1000);
  InterpolateMatrixRows(-3.0, 4.0, *params, &input, &output);
  EXPECT_EQ(input[1], 201);  // an integer selector uses its own row
  EXPECT_EQ(input[9], 1090);
}

class Circuit37Test : public testing::CircuitTest {
 protected:
  static constexpr uint32_t kWidth = 16, kHeight = 8;

  void SetUp() override {
    CircuitTest::SetUp();
    // An identity tone curve: knot k of 8 bits sits at level 256 k + 255.
    std::vector<int32_t> curve(131072);
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = int32_t(i);
    settings.SetBytes(XEL_PROP_GAIN_TONE_CURVE, curve.data(), curve.size() * sizeof(int32_t));
    // Input knots 16 k - 1; the shadow knots 1 to 8 are lifted by 16 levels, the highlights are kept.
    auto params = std::make_unique<GainMapParams>();
    std::memset(params.get(), 0, sizeof(GainMapParams));
    params->ratioLimit = 4.0;
    params->smoothedWeight = params->blendedWeight = params->thirdWeight = 4;
    int32_t inA[9], outA[9], inB[9], outB[9];
    for (int j = 0; j < 9; ++j) {
      inA[j] = 16 * j - 1;
      outA[j] = j == 0 ? 0 : 16 * j + 15;
      inB[j] = 16 * (8 + j) - 1;
      outB[j] = j == 0 ? 16 * 8 + 15 : inB[j];
    }
    FillRows(params->inputKnotsA, inA);
    FillRows(params->outputKnotsA, outA);
    FillRows(params->inputKnotsB, inB);
    FillRows(params->outputKnotsB, outB);
    settings.SetBytes(XEL_PROP_GAIN_MAP_PARAMS, params.get(), sizeof(GainMapParams));
  }

  // Dark on the left half, bright on the right, and a bright padding that must never be read.
  std::unique_ptr<reference::Image> MakeImage(uint32_t padSamples) {
    auto image = std::make_unique<reference::Image>(kWidth, kHeight, (kWidth + padSamples) * 2);
    for (uint32_t y = 0; y < kHeight; ++y) {
      uint16_t* row = image->Row<uint16_t>(9, y);
      for (uint32_t x = 0; x < kWidth + padSamples; ++x) row[x] = x >= kWidth ? 60000 : x < 8 ? 1000 : 50000;
    }
    return image;
  }
};

TEST_F(Circuit37Test, LiftsShadowsAndLeavesHighlights) {
  auto source = MakeImage(0), second = MakeImage(3), third = MakeImage(7), destination = MakeImage(5);
  ASSERT_EQ(Run(37, source.get(), second.get(), third.get(), destination.get()), 0u);
  for (uint32_t y = 0; y < kHeight; ++y) {
    const uint16_t* gains = destination->Row<uint16_t>(9, y);
    // Level 1000 lies below the first knot (4095), whose ratio 8191 / 4095 holds down to 0.
    for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(gains[x], 32772) << x << " " << y;
    for (uint32_t x = 10; x < kWidth; ++x) EXPECT_EQ(gains[x], 16384) << x << " " << y;
    EXPECT_EQ(gains[kWidth], 60000);  // the padding stays
  }
}

TEST_F(Circuit37Test, RefusesMissingImagesAndReportsFailedReads) {
  auto source = MakeImage(0), second = MakeImage(0), destination = MakeImage(0);
  EXPECT_EQ(Run(37, source.get(), second.get(), nullptr, destination.get()), 96u);
  auto small = std::make_unique<reference::Image>(kWidth - 1, kHeight, kWidth * 2);
  EXPECT_EQ(Run(37, source.get(), second.get(), small.get(), destination.get()), 96u);
  EXPECT_EQ(destination->Row<uint16_t>(9, 0)[0], 1000);  // untouched

  for (long n = 1; n <= 4; ++n) {
    FailNthAllocation(n);
    EXPECT_EQ(Run(37, source.get(), second.get(), source.get(), destination.get()), 3u) << n;
    EXPECT_EQ(destination->Row<uint16_t>(9, 0)[0], 1000);
  }
  FailNthAllocation(0);

  settings.Remove(XEL_PROP_GAIN_MAP_PARAMS);
  EXPECT_EQ(Run(37, source.get(), second.get(), source.get(), destination.get()), 2u);
  settings.Remove(XEL_PROP_GAIN_TONE_CURVE);
  EXPECT_EQ(Run(37, source.get(), second.get(), source.get(), destination.get()), 1u);  // the host's answer
  EXPECT_EQ(destination->Row<uint16_t>(9, 0)[0], 1000);
}

}  // namespace
}  // namespace xel::circuit
