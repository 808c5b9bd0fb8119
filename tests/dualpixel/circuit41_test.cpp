// Circuit 41 through the list entry point with the reference host: what analysis measures on a shot with
// a planted shift and drift, what rendering makes of it, and how the call answers a host that fails.
#include <array>
#include <cstring>

#include "core/memory.h"
#include "dualpixel_host.h"
#include "support/png_file.h"

namespace xel::dualpixel::testing {
namespace {

struct Rect32 {
  int32_t x, y, width, height;
};

struct ResultBlock {
  uint32_t tag;
  uint32_t shadingGain1000, shadingValid;
  int32_t refocusShift1000, refocusAlpha1000, zeroCross1000, halfShift;
  uint8_t reserved[104];
};
static_assert(sizeof(ResultBlock) == 132);

ResultBlock ResultOf(reference::Image& image) { return image.Get<ResultBlock>(XEL_PROP_DP_RESULT); }

// Shifts in pixels of the displacement map where the contrast map is above 128, away from the border.
std::vector<double> MeasuredShifts(reference::ImageList& out, int width, int height) {
  reference::Image* contrast = ChildOfKind(out, 5);
  reference::Image* displacement = ChildOfKind(out, 6);
  std::vector<double> shifts;
  for (int y = 16; y < height - 16; ++y)
    for (int x = 16; x < width - 16; ++x)
      if (contrast->Row<uint8_t>(12, y)[x] > 128)
        shifts.push_back(static_cast<int8_t>(displacement->Row<uint8_t>(12, y)[x]) * 6.0 / 127);
  return shifts;
}

TEST_F(DualPixelTest, DisplacementMapFindsThePlantedShift) {
  for (const double d : {2.0, 0.0, -3.0}) {
    ShotOptions options;
    options.shift = d;
    const Shot shot = MakeShot(options);
    reference::ImageList out;
    ASSERT_EQ(Analyse(shot, out), 0u);
    ASSERT_EQ(out.children.size(), 4u);
    const std::vector<double> shifts = MeasuredShifts(out, shot.width, shot.height);
    ASSERT_GT(shifts.size(), size_t(shot.width) * shot.height / 10) << "too little contrast at d = " << d;
    EXPECT_NEAR(Median(shifts), d, 0.35) << "planted d = " << d;
  }
}

TEST_F(DualPixelTest, TheBytesDoNotDependOnTheThreadCount) {
  ShotOptions options = Sized(512, 300, 0.4, 0.6);
  options.shift = 1.5;
  options.noise = 10;
  const Shot shot = MakeShot(options);
  settings.Set<double>(XEL_PROP_DP_REFOCUS_AMOUNT, 2.0);
  settings.Set<double>(XEL_PROP_DP_REFOCUS_STRENGTH, 7.0);
  std::vector<std::vector<uint8_t>> outputs[2];
  for (const uint32_t threads : {1u, 7u}) {
    ASSERT_EQ(XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &threads), 0u);
    reference::ImageList analysed, in, out;
    ASSERT_EQ(Analyse(shot, analysed), 0u);
    in.children = analysed.children;
    in.children.push_back(shot.full);
    ASSERT_EQ(Run(2, in, out), 0u);
    in.children.push_back(out.children[0]);
    for (auto& image : in.children) {
      const uint8_t* plane = image->Plane(image->info.kind == 5 || image->info.kind == 6 ? 12 : 1);
      outputs[threads == 1 ? 0 : 1].emplace_back(plane, plane + size_t(image->info.rowStride) * image->info.height);
    }
  }
  const uint32_t automatic = 0;
  ASSERT_EQ(XelCSSetSystemPropertyData(XEL_SYSTEM_WORKER_THREADS, 0, 4, &automatic), 0u);
  ASSERT_EQ(outputs[0].size(), 6u);
  for (size_t i = 0; i < outputs[0].size(); ++i) EXPECT_TRUE(outputs[0][i] == outputs[1][i]) << "image " << i;
}

TEST_F(DualPixelTest, MapsShowAStepInDepth) {
  // The left half is at d = -3, the right half at d = +3; both maps are written for looking at.
  ShotOptions options;
  options.width = 1024;
  options.height = 256;
  options.shiftAt = [](int x, int) { return x < 512 ? -3.0 : 3.0; };
  const Shot shot = MakeShot(options);
  reference::ImageList out;
  ASSERT_EQ(Analyse(shot, out), 0u);
  std::vector<uint8_t> contrast(size_t(shot.width) * shot.height), displacement(contrast.size());
  double left = 0, right = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      contrast[size_t(y) * shot.width + x] = ChildOfKind(out, 5)->Row<uint8_t>(12, y)[x];
      const int8_t v = static_cast<int8_t>(ChildOfKind(out, 6)->Row<uint8_t>(12, y)[x]);
      displacement[size_t(y) * shot.width + x] = static_cast<uint8_t>(v + 128);
      if (y > 32 && y < shot.height - 32 && x > 64 && x < 448) left += v;
      if (y > 32 && y < shot.height - 32 && x > 576 && x < 960) right += v;
    }
  WriteGreyPng("dualpixel_contrast.png", shot.width, shot.height, contrast);
  WriteGreyPng("dualpixel_displacement.png", shot.width, shot.height, displacement);
  EXPECT_LT(left, 0);
  EXPECT_GT(right, 0);
}

// |sum A - sum B| / sum B over the outer 256 columns on both sides, black excluded.
double Imbalance(reference::Image& a, reference::Image& b, int width, int height, int black) {
  double worst = 0;
  for (const int first : {0, width - 256}) {
    double sa = 0, sb = 0;
    for (int y = 8; y < height - 8; ++y)
      for (int x = first; x < first + 256; ++x) {
        sa += a.Row<uint16_t>(1, y)[x] - black;
        sb += b.Row<uint16_t>(1, y)[x] - black;
      }
    worst = std::max(worst, std::fabs(sa - sb) / sb);
  }
  return worst;
}

TEST_F(DualPixelTest, ShadingCorrectionBalancesTheHalves) {
  ShotOptions options;
  options.shareLeft = 0.36;
  options.shareRight = 0.64;
  const Shot shot = MakeShot(options);
  // B of the input, for the imbalance before.
  auto inputB = MakeImage(shot.width, shot.height, 3);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      inputB->Row<uint16_t>(1, y)[x] =
          static_cast<uint16_t>(shot.full->Row<uint16_t>(1, y)[x] - shot.a->Row<uint16_t>(1, y)[x] + kBlack);
  EXPECT_GT(Imbalance(*shot.a, *inputB, shot.width, shot.height, kBlack), 0.3);

  reference::ImageList out;
  ASSERT_EQ(Analyse(shot, out), 0u);
  const ResultBlock result = ResultOf(*ChildOfKind(out, 2));
  EXPECT_EQ(result.tag, 0x1000u);
  EXPECT_EQ(result.shadingValid, 1u);
  EXPECT_NEAR(result.shadingGain1000, 1330.0, 120.0);
  EXPECT_LT(Imbalance(*ChildOfKind(out, 2), *ChildOfKind(out, 3), shot.width, shot.height, kBlack), 0.05);
}

TEST_F(DualPixelTest, DeadRowOfAIsRebuilt) {
  ShotOptions options;
  options.shareLeft = 0.4;
  options.shareRight = 0.6;
  const Shot reference = MakeShot(options);
  reference::ImageList referenceOut;
  ASSERT_EQ(Analyse(reference, referenceOut), 0u);

  for (const int row : {200, 201}) {  // a row of each colour pair
    const Shot shot = MakeShot(options);
    std::fill_n(shot.a->Row<uint16_t>(1, row), shot.width, kBlack);
    const uint16_t lines[256] = {static_cast<uint16_t>(row + 4)};
    settings.SetBytes(XEL_PROP_DP_DEFECT_LINES, lines, sizeof(lines));
    reference::ImageList out;
    ASSERT_EQ(Analyse(shot, out), 0u);
    settings.Remove(XEL_PROP_DP_DEFECT_LINES);
    double error = 0, level = 0;
    for (int x = 8; x < shot.width - 8; ++x) {
      const double want = ChildOfKind(referenceOut, 2)->Row<uint16_t>(1, row)[x] - kBlack;
      error += std::fabs(ChildOfKind(out, 2)->Row<uint16_t>(1, row)[x] - kBlack - want);
      level += want;
    }
    EXPECT_LT(error / level, 0.05) << "row " << row;
  }
}

// Mean absolute difference to the sharp scene moved by `by` columns, inside the frame less 16 pixels.
double ErrorAgainstScene(reference::Image& image, const Shot& shot, int by) {
  double sum = 0;
  long n = 0;
  for (int y = 16; y < shot.height - 16; ++y)
    for (int x = 16; x < shot.width - 16; ++x) {
      sum += std::fabs(image.Row<uint16_t>(1, y)[x] - kBlack - shot.sharp[size_t(y) * shot.width + x - by]);
      ++n;
    }
  return sum / n;
}

struct Rendered {
  uint32_t status;
  reference::ImageList out;
};

TEST_F(DualPixelTest, RefocusSharpensThePlaneOfTheRequestedShift) {
  double ratio[2] = {};
  for (const double d : {2.0, 0.0}) {
    ShotOptions options;
    options.shift = d;
    options.noise = 20;
    const Shot shot = MakeShot(options);
    reference::ImageList analysed;
    ASSERT_EQ(Analyse(shot, analysed), 0u);
    settings.Set<double>(XEL_PROP_DP_REFOCUS_AMOUNT, -5.0);
    settings.Set<double>(XEL_PROP_DP_REFOCUS_STRENGTH, 5.0);
    reference::ImageList in, out;
    in.children = analysed.children;
    in.children.push_back(shot.full);
    ASSERT_EQ(Run(2, in, out), 0u);
    settings.Remove(XEL_PROP_DP_REFOCUS_AMOUNT);
    settings.Remove(XEL_PROP_DP_REFOCUS_STRENGTH);
    ASSERT_EQ(out.children.size(), 1u);
    reference::Image& final = *out.children[0];
    EXPECT_EQ(ResultOf(final).refocusShift1000, 2000);
    EXPECT_EQ(ResultOf(final).halfShift, 1);  // c = 1, plus trunc(2 - 2c)
    const int by = static_cast<int>(d / 2);   // the refocused sum lines up with A
    ratio[d == 0 ? 1 : 0] = ErrorAgainstScene(final, shot, by) / ErrorAgainstScene(*shot.full, shot, by);
    if (d == 2) {
      std::vector<uint8_t> picture(size_t(shot.width) * 128);
      for (int y = 0; y < 128; ++y)
        for (int x = 0; x < shot.width; ++x)
          picture[size_t(y) * shot.width + x] =
              static_cast<uint8_t>(std::clamp((final.Row<uint16_t>(1, y + 192)[x] - kBlack) / 32, 0, 255));
      WriteGreyPng("dualpixel_refocus.png", shot.width, 128, picture);
    }
  }
  EXPECT_LT(ratio[0], 0.5) << "at the requested shift";
  EXPECT_GT(ratio[1], 2.0) << "in the old focal plane";
}

TEST_F(DualPixelTest, DifferenceReductionRemovesAGhostDownToTheNoiseThreshold) {
  const Shot shot = MakeShot({});
  reference::ImageList analysed;
  ASSERT_EQ(Analyse(shot, analysed), 0u);
  const int32_t window[4] = {600, 100, 400, 200};
  for (int y = window[1]; y < window[1] + window[3]; ++y)
    for (int x = window[0]; x < window[0] + window[2]; ++x) {
      ChildOfKind(analysed, 2)->Row<uint16_t>(1, y)[x] += 1500;
      shot.full->Row<uint16_t>(1, y)[x] += 1500;
    }
  settings.SetBytes(XEL_PROP_DP_REDUCTION_WINDOW, window, sizeof(window));
  reference::ImageList in, out;
  in.children = analysed.children;
  in.children.push_back(shot.full);
  ASSERT_EQ(Run(2, in, out), 0u);
  settings.Remove(XEL_PROP_DP_REDUCTION_WINDOW);
  const Shot clean = MakeShot({});
  double left = 0;
  long n = 0;
  for (int y = window[1] + 30; y < window[1] + window[3] - 30; ++y)
    for (int x = window[0] + 50; x < window[0] + window[2] - 50; ++x, ++n)
      left += out.children[0]->Row<uint16_t>(1, y)[x] - clean.full->Row<uint16_t>(1, y)[x];
  EXPECT_NEAR(left / n, 20.0, 3.0);
}

TEST_F(DualPixelTest, AReductionBelowTheBlackLevelStopsAtZero) {
  const Shot shot = MakeShot(Sized(256, 160));
  reference::ImageList analysed;
  ASSERT_EQ(Analyse(shot, analysed), 0u);
  const int32_t window[4] = {60, 40, 100, 80};
  for (int y = window[1]; y < window[1] + window[3]; ++y)
    for (int x = window[0]; x < window[0] + window[2]; ++x) ChildOfKind(analysed, 2)->Row<uint16_t>(1, y)[x] += 12000;
  settings.SetBytes(XEL_PROP_DP_REDUCTION_WINDOW, window, sizeof(window));
  reference::ImageList in, out;
  in.children = analysed.children;
  in.children.push_back(shot.full);
  ASSERT_EQ(Run(2, in, out), 0u);
  settings.Remove(XEL_PROP_DP_REDUCTION_WINDOW);
  uint16_t highest = 0;
  for (int y = window[1] + 10; y < window[1] + window[3] - 10; ++y)
    for (int x = window[0] + 12; x < window[0] + window[2] - 12; ++x)
      highest = std::max(highest, out.children[0]->Row<uint16_t>(1, y)[x]);
  EXPECT_EQ(highest, 0);
}

TEST_F(DualPixelTest, WindowsAreTurnedFromTheDisplayOrientation) {
  const Shot shot = MakeShot(Sized(256, 160));
  reference::ImageList analysed;
  ASSERT_EQ(Analyse(shot, analysed), 0u);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {  // a ghost everywhere: the window shows where it is removed
      ChildOfKind(analysed, 2)->Row<uint16_t>(1, y)[x] += 1500;
      shot.full->Row<uint16_t>(1, y)[x] += 1500;
    }
  const int32_t window[4] = {10, 20, 40, 30};
  settings.SetBytes(XEL_PROP_DP_REDUCTION_WINDOW, window, sizeof(window));
  const struct {
    int32_t angle;
    Rect32 sensor;
  } cases[] = {{0, {10, 20, 40, 30}},    {90, {20, 110, 30, 40}},  {180, {206, 110, 40, 30}},
               {270, {206, 10, 30, 40}}, {-90, {206, 10, 30, 40}}, {45, {10, 20, 40, 30}}};
  for (const auto& c : cases) {
    settings.Set<int32_t>(XEL_PROP_ORIENTATION, c.angle);
    reference::ImageList in, out;
    in.children = analysed.children;
    in.children.push_back(shot.full);
    ASSERT_EQ(Run(2, in, out), 0u);
    reference::Image& final = *out.children[0];
    const auto reduced = [&](int x, int y) {
      return final.Row<uint16_t>(1, y)[x] + 1000 < shot.full->Row<uint16_t>(1, y)[x];
    };
    const Rect32& r = c.sensor;
    EXPECT_TRUE(reduced(r.x + r.width / 2, r.y + r.height / 2)) << "angle " << c.angle;
    EXPECT_TRUE(reduced(r.x, r.y) && reduced(r.x + r.width - 1, r.y + r.height - 1)) << "angle " << c.angle;
    EXPECT_FALSE(reduced(r.x + r.width + 5, r.y + r.height / 2)) << "angle " << c.angle;
    EXPECT_FALSE(reduced(r.x + r.width / 2, r.y > 20 ? r.y - 6 : r.y + r.height + 5)) << "angle " << c.angle;
  }
  settings.Remove(XEL_PROP_DP_REDUCTION_WINDOW);
  settings.Remove(XEL_PROP_ORIENTATION);
}

// Where the two halves are equal the left/right weighting gives 2a whatever the weight and the window, so
// two blocks with equal halves show the clip of the blend to the output's white level, 16383 above black:
// 2 x 12000 stops there, 2 x 3000 passes. The full sum holds a third value, which the blend does not read.
TEST_F(DualPixelTest, TheWeightedBlendStopsAtTheWhiteLevel) {
  const Shot shot = MakeShot(Sized(256, 160));
  reference::ImageList analysed;
  ASSERT_EQ(Analyse(shot, analysed), 0u);
  ASSERT_EQ(ResultOf(*ChildOfKind(analysed, 2)).shadingValid, 1u);
  const struct {
    int x0;
    uint16_t half, want;
  } blocks[] = {{40, 12000, kBlack + 16383}, {160, 3000, kBlack + 6000}};
  for (const auto& b : blocks)
    for (int y = 60; y < 80; ++y)
      for (int x = b.x0; x < b.x0 + 20; ++x) {
        ChildOfKind(analysed, 2)->Row<uint16_t>(1, y)[x] = kBlack + b.half;
        ChildOfKind(analysed, 3)->Row<uint16_t>(1, y)[x] = kBlack + b.half;
        shot.full->Row<uint16_t>(1, y)[x] = kBlack + 100;
      }
  const int32_t window[4] = {30, 40, 180, 60};
  settings.SetBytes(XEL_PROP_DP_WEIGHTING_WINDOW, window, sizeof(window));
  for (const double amount : {5.0, -2.0}) {
    settings.Set<double>(XEL_PROP_DP_WEIGHTING, amount);
    reference::ImageList in, out;
    in.children = analysed.children;
    in.children.push_back(shot.full);
    ASSERT_EQ(Run(2, in, out), 0u);
    for (const auto& b : blocks)
      for (const int x : {b.x0, b.x0 + 9, b.x0 + 19})
        EXPECT_NEAR(out.children[0]->Row<uint16_t>(1, 70)[x], b.want, 1)
            << "amount " << amount << ", halves " << b.half << ", column " << x;
  }
  settings.Remove(XEL_PROP_DP_WEIGHTING);
  settings.Remove(XEL_PROP_DP_WEIGHTING_WINDOW);
}

TEST_F(DualPixelTest, PlainRenderingOfAWholeFrameRectangleReturnsTheInput) {
  const Shot shot = MakeShot(Sized(256, 160, 0.4, 0.6));
  reference::ImageList analysed;
  ASSERT_EQ(Analyse(shot, analysed), 0u);
  reference::ImageList in, out;
  in.children = analysed.children;
  in.children.push_back(shot.full);
  ASSERT_EQ(Run(2, in, out), 0u);
  ASSERT_EQ(out.children.size(), 1u);
  for (int y = 0; y < shot.height; ++y)
    ASSERT_EQ(std::memcmp(out.children[0]->Row<uint16_t>(1, y), shot.full->Row<uint16_t>(1, y), shot.width * 2), 0)
        << "row " << y;
  const int32_t rect[4] = {0, 0, 256, 160};
  EXPECT_EQ(std::memcmp(rect, out.children[0]->Get<std::array<int32_t, 4>>(XEL_PROP_DP_RECT).data(), 16), 0);
}

TEST_F(DualPixelTest, AnInnerRectangleKeepsTheFrameAroundIt) {
  ShotOptions options;
  options.width = 320;
  options.height = 200;
  const Shot shot = MakeShot(options);
  for (auto* image : {shot.full.get(), shot.a.get()}) {
    image->info.frameX = 21;  // odd origins
    image->info.frameY = 13;
    image->info.frameWidth = 256;
    image->info.frameHeight = 160;
  }
  reference::ImageList analysed;
  ASSERT_EQ(Analyse(shot, analysed), 0u);
  // Outside the rectangle A and B hold the host's A and the created maps hold 0.
  for (int y : {0, 12, 173, 199})
    for (int x : {0, 20, 277, 319}) {
      EXPECT_EQ(ChildOfKind(analysed, 2)->Row<uint16_t>(1, y)[x], shot.a->Row<uint16_t>(1, y)[x]);
      EXPECT_EQ(ChildOfKind(analysed, 3)->Row<uint16_t>(1, y)[x], shot.a->Row<uint16_t>(1, y)[x]);
      EXPECT_EQ(ChildOfKind(analysed, 5)->Row<uint8_t>(12, y)[x], 0);
      EXPECT_EQ(ChildOfKind(analysed, 6)->Row<uint8_t>(12, y)[x], 0);
    }
  // Inside, A + B is the full sum.
  for (int y = 13; y < 173; y += 7)
    for (int x = 21; x < 277; x += 5)
      EXPECT_NEAR(ChildOfKind(analysed, 2)->Row<uint16_t>(1, y)[x] + ChildOfKind(analysed, 3)->Row<uint16_t>(1, y)[x] -
                      2 * kBlack,
                  shot.full->Row<uint16_t>(1, y)[x] - kBlack, 1.0);

  reference::ImageList in, out;
  in.children = analysed.children;
  in.children.push_back(shot.full);
  ASSERT_EQ(Run(2, in, out), 0u);
  reference::Image& final = *out.children[0];
  int changed = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const bool seam =
          (y >= 12 && y <= 14) || (y >= 172 && y <= 174) || (x >= 18 && x <= 24) || (x >= 274 && x <= 280);
      const bool same = final.Row<uint16_t>(1, y)[x] == shot.full->Row<uint16_t>(1, y)[x];
      if (!seam) {
        ASSERT_TRUE(same) << x << ", " << y;
      }
      changed += same ? 0 : 1;
    }
  EXPECT_GT(changed, 0) << "the seams are smoothed";
}

TEST_F(DualPixelTest, HostMapsAreReadAtTheRectangleAndListed) {
  ShotOptions options;
  options.width = 320;
  options.height = 200;
  options.shift = 2;
  const Shot shot = MakeShot(options);
  for (auto* image : {shot.full.get(), shot.a.get()}) {
    image->info.frameX = 30;
    image->info.frameY = 20;
    image->info.frameWidth = 256;
    image->info.frameHeight = 160;
  }
  reference::ImageList first;
  ASSERT_EQ(Analyse(shot, first), 0u);
  // The contrast map of the first run, as a host map: the displacement must come out the same.
  auto contrast = MakeImage(shot.width, shot.height, 5, 1);
  for (int y = 0; y < shot.height; ++y)
    std::memcpy(contrast->Row<uint8_t>(12, y), ChildOfKind(first, 5)->Row<uint8_t>(12, y), shot.width);
  reference::ReferenceHost::AllowListing(contrast);
  reference::ImageList in, out;
  in.children = {shot.full, shot.a, contrast};
  const long created = reference::ReferenceHost::CallCount(reference::ReferenceHost::kCreateImage);
  ASSERT_EQ(Run(1, in, out), 0u);
  EXPECT_EQ(reference::ReferenceHost::CallCount(reference::ReferenceHost::kCreateImage), created + 3);
  ASSERT_EQ(out.children.size(), 4u);
  EXPECT_EQ(out.children[2].get(), contrast.get());
  for (int y = 0; y < shot.height; ++y)
    ASSERT_EQ(
        std::memcmp(ChildOfKind(out, 6)->Row<uint8_t>(12, y), ChildOfKind(first, 6)->Row<uint8_t>(12, y), shot.width),
        0)
        << "row " << y;
}

TEST_F(DualPixelTest, WithoutAnIsoSpeedNothingIsEstimated) {
  settings.Remove(XEL_PROP_ISO_SPEED);
  const Shot shot = MakeShot(Sized(256, 160, 0.4, 0.6));
  reference::ImageList out;
  ASSERT_EQ(Analyse(shot, out), 0u);
  EXPECT_EQ(ResultOf(*ChildOfKind(out, 2)).shadingValid, 0u);
  EXPECT_EQ(ResultOf(*ChildOfKind(out, 2)).shadingGain1000, 1000u);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) ASSERT_EQ(ChildOfKind(out, 5)->Row<uint8_t>(12, y)[x], 0) << x << ", " << y;
}

TEST_F(DualPixelTest, HalvesBelowTheBlackLevelKeepTheirSign) {
  // Without an ISO speed the gain stays 1, so B = full - A exactly. Where the full sum is black and A is
  // 3000 above it, B is 3000 below black: rendering reads it back as a signed sample, so it must not stop
  // at 0.
  settings.Remove(XEL_PROP_ISO_SPEED);
  const Shot shot = MakeShot(Sized(256, 160));
  for (int y = 60; y < 70; ++y)
    for (int x = 100; x < 120; ++x) {
      shot.full->Row<uint16_t>(1, y)[x] = kBlack;
      shot.a->Row<uint16_t>(1, y)[x] = kBlack + 3000;
    }
  reference::ImageList out;
  ASSERT_EQ(Analyse(shot, out), 0u);
  EXPECT_EQ(ChildOfKind(out, 2)->Row<uint16_t>(1, 65)[110], kBlack + 3000);
  EXPECT_EQ(ChildOfKind(out, 3)->Row<uint16_t>(1, 65)[110], static_cast<uint16_t>(kBlack - 3000));
}

TEST_F(DualPixelTest, TwelveBitWhiteLevelsAboveRangeStopAtTheTop) {
  settings.Set<uint32_t>(XEL_PROP_WHITE_LEVEL, 16383);
  settings.Set<uint32_t>(XEL_PROP_WHITE_LEVEL_03, 16383);
  const Shot shot = MakeShot(Sized(256, 160));
  reference::ImageList out;
  ASSERT_EQ(Analyse(shot, out), 0u);
  double mean = 0;
  for (int x = 0; x < 256; ++x) mean += ChildOfKind(out, 2)->Row<uint16_t>(1, 80)[x] - kBlack;
  EXPECT_GT(mean / 256, 1000.0);
}

uint32_t CancelAtFirstCall(int32_t, void*, uint32_t* cancel) {
  *cancel = 1;
  return 0;
}

uint32_t CancelLater(int32_t, void* context, uint32_t* cancel) {
  auto* calls = static_cast<int*>(context);
  if (++*calls == 50) *cancel = 1;
  return 0;
}

TEST_F(DualPixelTest, AStopOfTheHostEndsTheCallWithFiveAndListsNothing) {
  const Shot shot = MakeShot(Sized(256, 160));
  reference::ImageList in, out;
  in.children = {shot.full, shot.a};
  EXPECT_EQ(Run(1, in, out, CancelAtFirstCall, 0), 5u);
  EXPECT_TRUE(out.children.empty());
  for (const uint32_t mode : {1u, 2u}) {
    int calls = 0;
    EXPECT_EQ(Run(1, in, out, CancelLater, mode, &calls), mode == 2 ? 5u : 0u) << "progress mode " << mode;
  }
  EXPECT_EQ(reference::ReferenceHost::LiveCreatedImages(), 0);
}

// The planes of the images of a list, in its order.
std::vector<std::vector<uint8_t>> PlanesOf(const reference::ImageList& list) {
  std::vector<std::vector<uint8_t>> planes;
  for (const auto& image : list.children) {
    const uint8_t* plane = image->Plane(image->info.kind == 5 || image->info.kind == 6 ? 12 : 1);
    planes.emplace_back(plane, plane + size_t(image->info.rowStride) * image->info.height);
  }
  return planes;
}

// The final report comes once every plane is written: a stop the host answers there, by its cancel word
// or by a refusal of its own, ends neither road, which lists what a call without it lists.
TEST_F(DualPixelTest, AStopAtTheFinalReportEndsNothing) {
  const Shot shot = MakeShot(Sized(256, 160));
  settings.Set<double>(XEL_PROP_DP_REFOCUS_AMOUNT, 2.0);
  settings.Set<double>(XEL_PROP_DP_REFOCUS_STRENGTH, 7.0);
  reference::ImageList analysisIn, analysed, rendered;
  analysisIn.children = {shot.full, shot.a};
  ASSERT_EQ(Run(1, analysisIn, analysed), 0u);
  reference::ImageList renderIn;
  renderIn.children = analysed.children;
  renderIn.children.push_back(shot.full);
  ASSERT_EQ(Run(2, renderIn, rendered), 0u);

  struct Stop {
    uint32_t answer, cancel;
  };
  const auto stopAtTheEnd = [](int32_t position, void* context, uint32_t* cancel) -> uint32_t {
    if (position != 100) return 0;
    *cancel = static_cast<const Stop*>(context)->cancel;
    return static_cast<const Stop*>(context)->answer;
  };
  for (Stop stop : {Stop{0, 1}, Stop{7, 0}})
    for (const uint32_t progressMode : {1u, 2u}) {
      reference::ImageList analysedAgain, renderedAgain;
      EXPECT_EQ(Run(1, analysisIn, analysedAgain, +stopAtTheEnd, progressMode, &stop), 0u)
          << "answer " << stop.answer << ", progress mode " << progressMode;
      EXPECT_TRUE(PlanesOf(analysedAgain) == PlanesOf(analysed));
      EXPECT_EQ(Run(2, renderIn, renderedAgain, +stopAtTheEnd, progressMode, &stop), 0u)
          << "answer " << stop.answer << ", progress mode " << progressMode;
      EXPECT_TRUE(PlanesOf(renderedAgain) == PlanesOf(rendered));
    }
}

uint32_t RecordPosition(int32_t position, void* context, uint32_t*) {
  static_cast<std::vector<int32_t>*>(context)->push_back(position);
  return 0;
}

// The positions a host sees from a call that steps a reporter of four parts (weights 100, 1000, 500, 100
// for analysis, 100, 500, 500, 100 for rendering, each of frameHeight steps): the start, `steps[p]` steps in
// part p, the end. Each step adds the part's share of one step, and the position shown is the sum rounded,
// at most 99 before the end.
constexpr std::array<int, 4> kAnalysisWeights = {100, 1000, 500, 100};
std::vector<int32_t> PositionsOfParts(int frameHeight, const std::array<int, 4>& steps,
                                      const std::array<int, 4>& weights = kAnalysisWeights) {
  const double total = weights[0] + weights[1] + weights[2] + weights[3];
  std::vector<int32_t> positions{0};
  double sum = 0;
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < steps[p]; ++i) {
      sum += (weights[p] / total) * (100.0 / frameHeight);
      positions.push_back(static_cast<int32_t>(std::min(std::trunc(sum + 0.5), 99.0)));
    }
  positions.push_back(100);
  return positions;
}

TEST_F(DualPixelTest, ProgressCountsTheContrastMapsOverlappingStrips) {
  // The black level goes and comes back one row at a time (one step a row of the rectangle); the contrast
  // map steps once for every row of each of its four strips: q = h / 4 rows each, the last taking the
  // rest, each reaching 32 rows into its neighbours, so 192 rows count twice. Below 128 rows there is one
  // strip. The displacement map reports nothing.
  struct Case {
    int width, height, rectY, rectHeight, contrastSteps;
  };
  const Case cases[] = {
      {96, 150, 0, 150, (37 + 32) + (37 + 64) + (37 + 64) + (150 - 111 + 32)},  // q = 37
      {64, 300, 0, 300, (75 + 32) + (75 + 64) + (75 + 64) + (300 - 225 + 32)},  // q = 75: each row in at most two
      {96, 180, 11, 130, (32 + 32) + (32 + 64) + (32 + 64) + (130 - 96 + 32)},  // q = 32, inside a taller frame
      {96, 127, 0, 127, 127},                                                   // q = 31: one strip
  };
  settings.Remove(XEL_PROP_ISO_SPEED);
  for (const Case& c : cases) {
    const Shot shot = MakeShot(Sized(c.width, c.height));
    for (auto* image : {shot.full.get(), shot.a.get()}) {
      image->info.frameX = 0;
      image->info.frameY = c.rectY;
      image->info.frameWidth = c.width;
      image->info.frameHeight = c.rectHeight;
    }
    reference::ImageList in, out;
    in.children = {shot.full, shot.a};
    std::vector<int32_t> positions;
    ASSERT_EQ(Run(1, in, out, RecordPosition, 2, &positions), 0u);
    EXPECT_EQ(positions, PositionsOfParts(c.height, {c.rectHeight, c.contrastSteps, 0, c.rectHeight}))
        << c.width << " x " << c.height << ", " << c.rectHeight << " rows";
  }
}

TEST_F(DualPixelTest, RenderingProgressStepsTheFocusWeightWhateverTheAdjustment) {
  // Black level out, focus weight, the adjustment, black level back: a step a row of the frame each, where
  // the adjustment is the refocus. The difference reduction and the plain copy step nothing of their own
  // and close no part, so the black level comes back in the third part.
  const Shot shot = MakeShot(Sized(96, 70));
  reference::ImageList analysed;
  ASSERT_EQ(Analyse(shot, analysed), 0u);
  const int32_t window[4] = {10, 10, 40, 30};
  const struct {
    const char* road;
    bool refocus, reduction;
  } roads[] = {{"plain", false, false}, {"reduction", false, true}, {"refocus", true, false}};
  for (const auto& road : roads) {
    if (road.refocus) {
      settings.Set<double>(XEL_PROP_DP_REFOCUS_AMOUNT, 2.0);
      settings.Set<double>(XEL_PROP_DP_REFOCUS_STRENGTH, 7.0);
    }
    if (road.reduction) settings.SetBytes(XEL_PROP_DP_REDUCTION_WINDOW, window, sizeof(window));
    reference::ImageList in, out;
    in.children = analysed.children;
    in.children.push_back(shot.full);
    std::vector<int32_t> positions;
    ASSERT_EQ(Run(2, in, out, RecordPosition, 2, &positions), 0u) << road.road;
    const std::array<int, 4> steps =
        road.refocus ? std::array<int, 4>{70, 70, 70, 70} : std::array<int, 4>{70, 70, 70, 0};
    EXPECT_EQ(positions, PositionsOfParts(70, steps, {100, 500, 500, 100})) << road.road;
    settings.Remove(XEL_PROP_DP_REFOCUS_AMOUNT);
    settings.Remove(XEL_PROP_DP_REFOCUS_STRENGTH);
    settings.Remove(XEL_PROP_DP_REDUCTION_WINDOW);
  }
}

TEST_F(DualPixelTest, MemoryThatRunsOutGivesThreeAndReleasesEverything) {
  const Shot shot = MakeShot(Sized(256, 160));
  reference::ImageList analysed;
  ASSERT_EQ(Analyse(shot, analysed), 0u);
  settings.Set<double>(XEL_PROP_DP_REFOCUS_AMOUNT, 3.0);
  settings.Set<double>(XEL_PROP_DP_REFOCUS_STRENGTH, 5.0);
  for (const uint32_t mode : {1u, 2u}) {
    reference::ImageList in;
    if (mode == 1) {
      in.children = {shot.full, shot.a};
    } else {
      in.children = analysed.children;
      in.children.push_back(shot.full);
    }
    const long before = CountAllocations();
    reference::ImageList probe;
    ASSERT_EQ(Run(mode, in, probe), 0u);
    const long allocations = CountAllocations() - before;
    // How many threads of the pool take a run, and so make scratch of their own, varies from call to call:
    // a call may end before its n-th allocation, and then only if it made fewer.
    for (long n = 1; n <= allocations; n += std::max(1L, allocations / 12)) {
      reference::ImageList out;
      const long first = CountAllocations();
      FailNthAllocation(n);
      const uint32_t status = Run(mode, in, out);
      FailNthAllocation(0);
      if (status == 0) {
        EXPECT_LT(CountAllocations() - first, n) << "mode " << mode << ", allocation " << n << " did not fail";
        continue;
      }
      EXPECT_EQ(status, 3u) << "mode " << mode << ", allocation " << n;
      EXPECT_TRUE(out.children.empty());
      EXPECT_EQ(reference::ReferenceHost::LiveCreatedImages(), 0);
    }
  }
}

TEST_F(DualPixelTest, StatusesOfTheEntry) {
  const Shot shot = MakeShot(Sized(256, 160));
  reference::ImageList onlyFull, out;
  onlyFull.children = {shot.full};
  EXPECT_EQ(XelCSProcessImageProcessingCircuitEx(41, nullptr, 1, nullptr, onlyFull.handle(), out.handle(), nullptr,
                                                 nullptr, 0, nullptr),
            96u);
  EXPECT_EQ(Run(1, onlyFull, out), 13u);
  // Another circuit or mode does nothing but release five empty slots.
  const long releases = reference::ReferenceHost::CallCount(reference::ReferenceHost::kReleaseImage);
  const long creates = reference::ReferenceHost::CallCount(reference::ReferenceHost::kCreateImage);
  EXPECT_EQ(XelCSProcessImageProcessingCircuitEx(40, nullptr, 1, settings.handle(), onlyFull.handle(), out.handle(),
                                                 nullptr, nullptr, 0, nullptr),
            0u);
  EXPECT_EQ(Run(3, onlyFull, out), 0u);
  EXPECT_EQ(reference::ReferenceHost::CallCount(reference::ReferenceHost::kReleaseImage), releases + 10);
  EXPECT_EQ(reference::ReferenceHost::CallCount(reference::ReferenceHost::kCreateImage), creates);

  reference::ImageList analysed;
  ASSERT_EQ(Analyse(shot, analysed), 0u);
  reference::ImageList render;
  render.children = analysed.children;
  render.children.push_back(shot.full);
  EXPECT_EQ(Run(2, onlyFull, out), 13u);
  // A result record that is not tagged: 13 after the final image was made, which is released unlisted.
  ChildOfKind(analysed, 2)->Set<uint32_t>(XEL_PROP_DP_RESULT, 0x2000);
  EXPECT_EQ(Run(2, render, out), 13u);
  EXPECT_TRUE(out.children.empty());
  EXPECT_EQ(reference::ReferenceHost::LiveCreatedImages(), 0);

  struct Geometry {
    const char* what;
    std::function<void(reference::Image&)> change;
  };
  const Geometry cases[] = {
      {"A of another size", [](reference::Image& a) { a.info.width = 254; }},
      {"A with padded rows", [](reference::Image& a) { a.info.rowStride = 520; }},
      {"an empty rectangle", [](reference::Image& f) { f.info.frameWidth = 0; }},
      {"a rectangle leaving the frame", [](reference::Image& f) { f.info.frameX = 10; }},
      {"a side above 32767", [](reference::Image& f) { f.info.width = 40000; }},
  };
  for (const auto& c : cases) {
    const Shot bad = MakeShot(Sized(256, 160));
    c.change(std::string(c.what).rfind("A ", 0) == 0 ? *bad.a : *bad.full);
    reference::ImageList in;
    in.children = {bad.full, bad.a};
    EXPECT_EQ(Run(1, in, out), 96u) << c.what;
  }
  // A plane the host answers for but hands out as null: the full sum's, then the final image's.
  reference::ImageList in;
  in.children = {shot.full, shot.a};
  reference::ReferenceHost::NullPlaneOnNthCall(1);
  EXPECT_EQ(Run(1, in, out), 96u);
  reference::ReferenceHost::NullPlaneOnNthCall(6);
  EXPECT_EQ(Run(2, render, out), 96u);
  EXPECT_TRUE(out.children.empty());
  EXPECT_EQ(reference::ReferenceHost::LiveCreatedImages(), 0);
}

}  // namespace
}  // namespace xel::dualpixel::testing
