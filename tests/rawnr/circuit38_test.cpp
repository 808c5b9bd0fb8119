// Circuits 38 and 39 through the exports, on the reference host.
#include <array>
#include <thread>

#include "nr_host.h"

namespace xel::rawnr {
namespace {

using namespace testing;

class NoiseReductionCircuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reference::ReferenceHost::Register();
    reference::ReferenceHost::ClearFaults();
  }
  reference::Settings settings;
};

constexpr uint16_t kFlat[3] = {2600, 2600, 2600};

// Luminance and red-minus-green deviation of the recombined picture.
struct Noise {
  Stats luma, redMinusGreen;
};
Noise MeasureNoise(RgbImage& img) {
  const Picture p = Recombine(img);
  const uint32_t w = img.width;
  auto luma = [&](uint32_t x, uint32_t y) {
    const size_t i = size_t{y} * w + x;
    return (77 * p.r[i] + 150 * p.g[i] + 29 * p.b[i]) / 256;
  };
  auto rg = [&](uint32_t x, uint32_t y) {
    const size_t i = size_t{y} * w + x;
    return p.r[i] - p.g[i];
  };
  return {Measure(w, img.height, 8, luma), Measure(w, img.height, 8, rg)};
}

TEST_F(NoiseReductionCircuitTest, FlatNoiseDropsAndTheMeanStays) {
  SetRecipe(settings, 10.0, 10.0);
  RgbImage img = MakeNoisyFlat(192, 160, kFlat, 7);
  const Noise before = MeasureNoise(img);
  ASSERT_EQ(RunCircuit(38, settings, img), 0u);
  const Noise after = MeasureNoise(img);
  for (int x = 0; x < 12; ++x)
    printf("%d/%d/%d/%d ", img.row(6, 50)[x], img.row(7, 50)[x], img.row(8, 50)[x], img.row(9, 50)[x]);
  printf("\n");
  printf("luma %.1f -> %.1f (mean %.1f -> %.1f), r-g %.1f -> %.1f\n", before.luma.sigma, after.luma.sigma,
         before.luma.mean, after.luma.mean, before.redMinusGreen.sigma, after.redMinusGreen.sigma);
  EXPECT_LT(after.luma.sigma, 0.6 * before.luma.sigma);
  EXPECT_NEAR(after.luma.mean, before.luma.mean, 0.002 * before.luma.mean);
}

}  // namespace
}  // namespace xel::rawnr
