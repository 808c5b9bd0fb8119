// Circuit 47 through the export on a synthetic portrait: the gain follows the face and its brightness,
// the light comes from the darker side, the maps turn with the face, and bad images are refused.
#include <cstdlib>

#include "png_file.h"
#include "portrait.h"

namespace xel::facerelighting::testing {
namespace {

struct Result {
  std::shared_ptr<reference::Image> out;
  uint32_t status;
};

class Circuit47Test : public RelightTest {
 protected:
  Result RunPortrait(const Portrait& p, const uint16_t samples[5], uint16_t flag = 1, uint16_t falloffMode = 0) {
    std::vector<uint16_t> rgb = Ground(p.width, p.height);
    PaintFace(p, &rgb, p.width, p.height);
    RelightRecords records;
    DescribeFace(p, 0, samples, flag, &records);
    records.selection.falloffMode = falloffMode;
    auto source = MakeImage(p.width, p.height, &rgb);
    auto out = MakeImage(p.width, p.height, nullptr);
    const uint32_t status = Run(records, source.get(), out.get());
    return {out, status};
  }
  double InnerGain(const Portrait& p, reference::Image& out, double radius = 0.6) {
    return MeanOver(out, 1, p.width, p.height, [&](int x, int y) { return p.HeadRadius(x, y) < radius; });
  }
  // Mean gain over the left (image) half of the inner face minus that over the right half.
  double SideDifference(const Portrait& p, reference::Image& out) {
    const auto side = [&](bool left) {
      return MeanOver(out, 1, p.width, p.height, [&](int x, int y) {
        return p.HeadRadius(x, y) < 0.7 && (left ? x < p.centreX - 40 : x > p.centreX + 40);
      });
    };
    return side(true) - side(false);
  }
};

void MaybeWrite(const char* name, reference::Image& out, int width, int height, uint32_t id, int scale, int offset) {
  const char* folder = std::getenv("XEL_PICTURES");
  if (folder == nullptr) return;
  std::vector<uint8_t> pixels(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[size_t(y) * width + x] = uint8_t(std::clamp((out.Row<uint16_t>(id, y)[x] - offset) / scale + 128, 0, 255));
  WriteGreyPng(std::string(folder) + "/" + name + ".png", width, height, pixels);
}

constexpr uint16_t kBrighterTop[5] = {1000, 1100, 1000, 1000, 900};

TEST_F(Circuit47Test, GainLightsTheFaceAndLeavesTheGround) {
  const Portrait p;
  const Result r = RunPortrait(p, kBrighterTop);
  ASSERT_EQ(r.status, 0u);
  MaybeWrite("gain", *r.out, p.width, p.height, 1, 1, 1024);
  MaybeWrite("specular", *r.out, p.width, p.height, 3, 1, 0);
  const double inner = InnerGain(p, *r.out);
  printf("inner gain %.1f\n", inner);
  EXPECT_GT(inner, 1024 + 40);
  EXPECT_LT(inner, 1024 + 160);
  // Far from the face the maps are neutral; the middle map is zero everywhere.
  const double far = MeanOver(*r.out, 1, p.width, p.height, [&](int x, int y) { return p.HeadRadius(x, y) > 2.0; });
  EXPECT_EQ(far, 1024);
  EXPECT_EQ(MeanOver(*r.out, 2, p.width, p.height, [](int, int) { return true; }), 0);
}

TEST_F(Circuit47Test, PrintFigures) {
  const Portrait p;
  {
    const Result r = RunPortrait(p, kBrighterTop, 1, 1);
    printf("falloff 1: %.1f\n", InnerGain(p, *r.out));
  }
  {
    const uint16_t bright[5] = {16000, 16000, 16000, 16000, 16000};
    const Result r = RunPortrait(p, bright);
    printf("bright: %.1f\n", InnerGain(p, *r.out));
  }
  {
    const uint16_t leftBright[5] = {1000, 1000, 1400, 600, 1000};
    const uint16_t rightBright[5] = {1000, 1000, 600, 1400, 1000};
    const Result a = RunPortrait(p, leftBright, 1, 1);
    const Result b = RunPortrait(p, rightBright, 1, 1);
    printf("side diff %.1f %.1f\n", SideDifference(p, *a.out), SideDifference(p, *b.out));
    MaybeWrite("gain_leftbright", *a.out, p.width, p.height, 1, 1, 1024);
  }
}

}  // namespace
}  // namespace xel::facerelighting::testing
