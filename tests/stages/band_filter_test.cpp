/*
 * Checks how band-filter parameters are chosen, then runs the RGB filter on small synthetic
 * images. The destination starts as a copy of a stepped scene, so a sample that differs afterwards
 * shows what the filter changed. Requests join both images to parameters picked from a camera
 * model's tuning, and their views point into the images' own vectors, so the images must outlive
 * the run.
 */
#include "stages/fringe_filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace xel::stages {
namespace {

BandFilterTuning Tuning(CameraModelIndex model) { return CameraTraitsOfIndex(model).bandFilter.tuning; }

struct Image {
  size_t width, height;
  std::vector<uint16_t> samples;
  Image(size_t w, size_t h) : width(w), height(h), samples(w * h * 3, 0) {}
  uint16_t* at(size_t x, size_t y) { return &samples[(y * width + x) * 3]; }
  // The plane's width and stride count samples, not pixels: 64 pixels make rows of 192.
  InterleavedView<uint16_t> view() { return {PlaneView<uint16_t>(samples.data(), width * 3, height, width * 3), 3}; }
};

// Dark G and a stepped channel (B, or R for the alternate variant) well above it: large gradients.
Image StepScene(size_t w, size_t h, int stepped = 0) {
  Image image(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      uint16_t* p = image.at(x, y);
      p[1] = static_cast<uint16_t>(1000 + 40 * (x % 7));
      p[stepped] = static_cast<uint16_t>(x % 16 < 8 ? 9000 : 2000);
      // Keeps the other outer channel level. This works for a stepped of 0 or 2; with 1 it would
      // write 1000 over the steps.
      p[2 - stepped] = 1000;
    }
  return image;
}

BandFilterRequest Request(Image& dst, Image& src, const BandFilterParams& params) {
  BandFilterRequest r;
  r.destination = dst.view();
  r.source = src.view();
  r.region = {0, 0, static_cast<int32_t>(src.width), static_cast<int32_t>(src.height)};
  r.gain = 4;
  r.params = params;
  return r;
}

TEST(BandFilterParams, ModelsAndLevels) {
  const BandFilterParams a = SelectBandFilterParams(false, Tuning(27), 50, 100);
  EXPECT_EQ(a.ratioWeight, 0);
  EXPECT_EQ(a.gradWeight, 0);
  const BandFilterParams b = SelectBandFilterParams(false, Tuning(27), 30, 100);
  EXPECT_EQ(b.fixedRatio, 1);
  EXPECT_EQ(b.ratioStep, 1);
  EXPECT_EQ(SelectBandFilterParams(false, Tuning(27), 200, 100).ratioWeight, 4);  // above 128: column 0
  EXPECT_EQ(SelectBandFilterParams(false, Tuning(31), 0, 1600).gLimit, 56528);
  EXPECT_EQ(SelectBandFilterParams(false, Tuning(44), 120, 800).ratioStep, 1);
  EXPECT_EQ(SelectBandFilterParams(false, Tuning(44), 112, 800).ratioStep, 2);
  const BandFilterParams alt = SelectBandFilterParams(true, Tuning(27), 50, 0);
  EXPECT_EQ(alt.variant, 1);
  EXPECT_EQ(alt.limitMatrix[1], 1185);
}

TEST(BandFilter, LowersOnlyTheChosenChannelInsideTheClippedRegion) {
  for (bool alt : {false, true}) {
    const int own = alt ? 2 : 0, other = 2 - own;
    Image src = StepScene(64, 40, own);
    Image dst = src;
    ASSERT_EQ(RunRgbBandFilter(Request(dst, src, SelectBandFilterParams(alt, Tuning(0), 0, 0))), Status::kOk);
    bool lowered = false;
    for (size_t y = 0; y < 40; ++y)
      for (size_t x = 0; x < 64; ++x) {
        const uint16_t* a = src.at(x, y);
        const uint16_t* b = dst.at(x, y);
        ASSERT_EQ(b[1], a[1]);
        ASSERT_EQ(b[other], a[other]);
        ASSERT_LE(b[own], a[own]);
        if (b[own] != a[own]) {
          lowered = true;
          // The outermost ring of pixels stays as it was: only columns 1 to 62 of rows 1 to 38 may
          // change.
          EXPECT_TRUE(x > 0 && y > 0 && x < 63 && y < 39);
        }
      }
    // An untouched copy would pass the checks above, so at least one sample must have dropped.
    EXPECT_TRUE(lowered) << alt;
  }
}

TEST(BandFilter, ZeroWeightsAStoppedRunAndBadArguments) {
  Image src = StepScene(64, 40);
  Image dst = src;
  EXPECT_EQ(RunRgbBandFilter(Request(dst, src, SelectBandFilterParams(false, Tuning(27), 50, 0))), Status::kOk);
  EXPECT_EQ(dst.samples, src.samples);

  const uint32_t stop = 0;
  // These parameters lower samples of the same scene in the test above, so an unchanged result
  // here comes from the flag, whose word is 0, and not from zero weights.
  BandFilterRequest stopped = Request(dst, src, SelectBandFilterParams(false, Tuning(0), 0, 0));
  stopped.run = RunFlag(&stop);
  EXPECT_EQ(RunRgbBandFilter(stopped), Status::kOk);
  EXPECT_EQ(dst.samples, src.samples);

  BandFilterRequest bad = Request(dst, src, SelectBandFilterParams(false, Tuning(0), 0, 0));
  // 41 rows over a 40-row image are refused, not clipped.
  bad.region.height += 1;
  EXPECT_EQ(RunRgbBandFilter(bad), Status::kInvalidArgument);
  // A fresh request restores the region, leaving the channel count as the sole mismatch.
  bad = Request(dst, src, SelectBandFilterParams(false, Tuning(0), 0, 0));
  bad.destination.channels = 4;
  EXPECT_EQ(RunRgbBandFilter(bad), Status::kInvalidArgument);
  EXPECT_EQ(dst.samples, src.samples);
}

}  // namespace
}  // namespace xel::stages
