// Circuit 47 through the export on a synthetic portrait: the gain follows the face and its brightness,
// the light comes from the darker side, the maps turn with the face, and bad images are refused.
#include <cstdlib>

#include "core/cpu.h"
#include "core/memory.h"

#include "portrait.h"
#include "support/png_file.h"

namespace xel::facerelighting::testing {
namespace {

struct Result {
  std::shared_ptr<reference::Image> out;
  uint32_t status;
};

// A portrait painted on the ground, its face described as face 0, and the picture as a source image.
struct PortraitScene {
  std::vector<uint16_t> rgb;
  RelightRecords records;
  std::shared_ptr<reference::Image> source;
};

class Circuit47Test : public RelightTest {
 protected:
  static PortraitScene Paint(const Portrait& p, const uint16_t samples[5], uint16_t flag = 1) {
    PortraitScene scene;
    scene.rgb = Ground(p.width, p.height);
    PaintFace(p, &scene.rgb, p.width, p.height);
    DescribeFace(p, 0, samples, flag, &scene.records);
    scene.source = MakeImage(p.width, p.height, &scene.rgb);
    return scene;
  }
  Result RunPortrait(const Portrait& p, const uint16_t samples[5], uint16_t flag = 1, uint16_t falloffMode = 0) {
    PortraitScene scene = Paint(p, samples, flag);
    scene.records.selection.falloffMode = falloffMode;
    auto out = MakeImage(p.width, p.height, nullptr);
    const uint32_t status = Run(scene.records, scene.source.get(), out.get());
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
  std::vector<uint8_t> pixels(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[size_t(y) * width + x] = uint8_t(std::clamp((out.Row<uint16_t>(id, y)[x] - offset) / scale + 128, 0, 255));
  WriteGreyPng(std::string(name) + ".png", width, height, pixels);
}

constexpr uint16_t kBrighterTop[5] = {1000, 1100, 1000, 1000, 900};
// A square picture with the face at its centre.
const Portrait kCentred{480, 480, 240, 240, 260.0 / 150};

TEST_F(Circuit47Test, GainLightsTheFaceByItsBrightness) {
  const Portrait p;
  const Result r = RunPortrait(p, kBrighterTop);
  ASSERT_EQ(r.status, 0u);
  MaybeWrite("gain", *r.out, p.width, p.height, 1, 1, 1024);
  MaybeWrite("specular", *r.out, p.width, p.height, 3, 1, 0);
  // A face of mid brightness is lifted; beyond twice its radius the maps are neutral, and the middle map
  // is zero everywhere.
  EXPECT_NEAR(InnerGain(p, *r.out), 1024 + 80, 20);
  const auto far = [&](int x, int y) { return p.HeadRadius(x, y) > 2.0; };
  EXPECT_EQ(MeanOver(*r.out, 1, p.width, p.height, far), 1024);
  EXPECT_EQ(MeanOver(*r.out, 3, p.width, p.height, far), 0);
  EXPECT_EQ(MeanOver(*r.out, 2, p.width, p.height, [](int, int) { return true; }), 0);
  EXPECT_GT(MeanOver(*r.out, 3, p.width, p.height, [&](int x, int y) { return p.HeadRadius(x, y) < 0.6; }), 0);

  // Unscaled falloff offsets bring the lights nearer; a bright face is darkened.
  EXPECT_NEAR(InnerGain(p, *RunPortrait(p, kBrighterTop, 1, 1).out), 1024 + 162, 25);
  const uint16_t bright[5] = {16000, 16000, 16000, 16000, 16000};
  EXPECT_NEAR(InnerGain(p, *RunPortrait(p, bright).out), 1024 - 46, 15);
}

TEST_F(Circuit47Test, FacesThatDoNotCountLeaveTheMapsNeutral) {
  const Portrait p;
  std::vector<uint16_t> rgb = Ground(p.width, p.height);
  PaintFace(p, &rgb, p.width, p.height);
  auto source = MakeImage(p.width, p.height, &rgb);
  const auto neutral = [&](reference::Image& out) {
    const auto all = [](int, int) { return true; };
    return MeanOver(out, 1, p.width, p.height, all) == 1024 && MeanOver(out, 3, p.width, p.height, all) == 0;
  };
  {  // flag 0: with nothing to relight the picture is not looked at, so no more than the two maps is held
    auto out = MakeImage(p.width, p.height, nullptr);
    RelightRecords records;
    DescribeFace(p, 0, kBrighterTop, 0, &records);
    ResetMostHeld();
    const size_t before = ReadMemoryFigures().held;
    ASSERT_EQ(Run(records, source.get(), out.get()), 0u);
    EXPECT_TRUE(neutral(*out));
    const size_t map = sizeof(uint16_t) * p.width * p.height;
    EXPECT_LE(ReadMemoryFigures().mostHeld - before, 2 * map + map / 4);
  }
  {  // flagged, but beyond the face count
    auto out = MakeImage(p.width, p.height, nullptr);
    RelightRecords records;
    DescribeFace(p, 1, kBrighterTop, 1, &records);
    records.detection.faceCount = 1;
    ASSERT_EQ(Run(records, source.get(), out.get()), 0u);
    EXPECT_TRUE(neutral(*out));
  }
}

TEST_F(Circuit47Test, TheDarkerSideGainsMore) {
  const Portrait p;
  const uint16_t leftBright[5] = {1000, 1000, 1400, 600, 1000};
  const uint16_t rightBright[5] = {1000, 1000, 600, 1400, 1000};
  const Result a = RunPortrait(p, leftBright, 1, 1);
  const Result b = RunPortrait(p, rightBright, 1, 1);
  MaybeWrite("gain_left_bright", *a.out, p.width, p.height, 1, 1, 1024);
  EXPECT_LT(SideDifference(p, *a.out), -105);
  EXPECT_GT(SideDifference(p, *b.out), 105);
  // Top and bottom alike.
  const uint16_t topBright[5] = {1000, 1400, 1000, 1000, 600};
  const uint16_t bottomBright[5] = {1000, 600, 1000, 1000, 1400};
  const auto upper = [&](reference::Image& out, bool top) {
    return MeanOver(out, 1, p.width, p.height, [&](int x, int y) {
      return p.HeadRadius(x, y) < 0.7 && (top ? y < p.centreY - 60 : y > p.centreY + 20);
    });
  };
  const Result t = RunPortrait(p, topBright, 1, 1);
  const Result u = RunPortrait(p, bottomBright, 1, 1);
  EXPECT_GT(upper(*u.out, true) - upper(*t.out, true), 0);
  EXPECT_GT(upper(*t.out, false) - upper(*u.out, false), 0);
}

TEST_F(Circuit47Test, TurnedPictureGivesTheTurnedMap) {
  Portrait p;
  p.centreX = p.centreY = (p.width - 1) / 2.0;
  const Result upright = RunPortrait(p, kBrighterTop);
  p.roll = 90;
  const Result turned = RunPortrait(p, kBrighterTop);
  ASSERT_EQ(turned.status, 0u);
  double sum = 0;
  long n = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // Turned clockwise: the upright pixel (y, N - 1 - x) lands on (x, y).
      const int a = turned.out->Row<uint16_t>(1, y)[x], b = upright.out->Row<uint16_t>(1, p.width - 1 - x)[y];
      if (a != 1024 || b != 1024) sum += std::abs(a - b), ++n;
    }
  ASSERT_GT(n, 0);
  EXPECT_LT(sum / n, 25);
}

// Source and destination checked where they enter; a refused call leaves the destination as it was.
TEST_F(Circuit47Test, RefusesImagesItCannotServe) {
  const Portrait p;
  std::vector<uint16_t> rgb = Ground(64, 64);
  RelightRecords records;
  DescribeFace(p, 0, kBrighterTop, 1, &records);
  struct Case {
    const char* what;
    int sourceFormat, sourceBits, width, destinationFormat, destinationWidth;
  };
  const Case cases[] = {
      {"8-bit source", 2, 8, 64, 2, 64},
      {"side under 16", 2, 16, 15, 2, 64},
      {"destination without channels", 2, 16, 64, 4, 64},
      {"destination smaller than the source", 2, 16, 64, 2, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = MakeImage(c.width, 64, nullptr);
    source->record.pixelFormat = c.sourceFormat;
    source->record.bitsPerSample = uint32_t(c.sourceBits);
    auto out = MakeImage(c.destinationWidth, 64, nullptr);
    out->record.pixelFormat = c.destinationFormat;
    out->Row<uint16_t>(1, 0)[0] = 7;
    EXPECT_EQ(Run(records, source.get(), out.get()), 96u);
    EXPECT_EQ(out->Row<uint16_t>(1, 0)[0], 7);
  }
  auto out = MakeImage(64, 64, nullptr);
  out->Row<uint16_t>(1, 0)[0] = 7;
  EXPECT_EQ(Run(records, nullptr, out.get()), 0u);  // no source: nothing to do
  EXPECT_EQ(out->Row<uint16_t>(1, 0)[0], 7);
}

TEST_F(Circuit47Test, WithoutMemoryAnswers3AndLeavesTheDestination) {
  const Portrait& p = kCentred;
  const auto [rgb, records, source] = Paint(p, kBrighterTop);
  auto first = MakeImage(p.width, p.height, nullptr);
  const long before = CountAllocations();
  ASSERT_EQ(Run(records, source.get(), first.get()), 0u);
  const long total = CountAllocations() - before;
  ASSERT_GT(total, 10);
  // A pass's workers make their scratch at the first run they take, so a call can make a few blocks
  // fewer than the one counted: where the n-th is never asked for, the call succeeds.
  for (long n : {1L, total / 3, 2 * total / 3, total - 8, total}) {
    SCOPED_TRACE(n);
    // A sample of each channel where the maps are neutral, and of the gain and the specular light on
    // the face, which the last pass writes.
    auto out = MakeImage(p.width, p.height, nullptr);
    const int marked[5][3] = {{1, 10, 10}, {2, 10, 10}, {3, 10, 10}, {1, 240, 240}, {3, 240, 240}};
    const auto sample = [&](const int(&m)[3]) -> uint16_t& { return out->Row<uint16_t>(m[0], m[1])[m[2]]; };
    for (const auto& m : marked) sample(m) = 7;
    const long start = CountAllocations();
    FailNthAllocation(n);
    const uint32_t status = Run(records, source.get(), out.get());
    FailNthAllocation(0);
    if (CountAllocations() - start < n) {
      EXPECT_EQ(status, 0u);
      continue;
    }
    EXPECT_EQ(status, 3u);
    for (const auto& m : marked) EXPECT_EQ(sample(m), 7) << m[0] << " " << m[1] << " " << m[2];
  }
}

// Padded rows, interleaved pixels and a one-plane destination read and write the same samples.
TEST_F(Circuit47Test, LayoutsGiveTheSameMaps) {
  const Portrait& p = kCentred;
  const auto [rgb, records, planar] = Paint(p, kBrighterTop);
  auto expected = MakeImage(p.width, p.height, nullptr);
  ASSERT_EQ(Run(records, planar.get(), expected.get()), 0u);

  // Interleaved source and destination with padded rows.
  const uint32_t pad = 5;
  auto interleaved = reference::Image::Make16(p.width * 3, p.height, pad);
  interleaved->DescribeRecord(2, 2, 16, {1});
  interleaved->record.width = p.width;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < 3; ++c)
        interleaved->Row<uint16_t>(1, y)[3 * x + c] = rgb[size_t(c) * p.width * p.height + size_t(y) * p.width + x];
  auto out = reference::Image::Make16(p.width * 3, p.height, pad);
  out->DescribeRecord(2, 2, 16, {1});
  out->record.width = p.width;
  ASSERT_EQ(Run(records, interleaved.get(), out.get()), 0u);
  int differences = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      differences += out->Row<uint16_t>(1, y)[3 * x] != expected->Row<uint16_t>(1, y)[x];
      differences += out->Row<uint16_t>(1, y)[3 * x + 2] != expected->Row<uint16_t>(3, y)[x];
    }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(MeanOver(*expected, 1, p.width, p.height, [&](int x, int y) { return p.HeadRadius(x, y) < 0.6; }), 1024);

  // One plane for all three channels ends with the specular map.
  auto single = MakeImage(p.width, p.height, nullptr);
  single->DescribeRecord(1, 1, 16, {1});
  ASSERT_EQ(Run(records, planar.get(), single.get()), 0u);
  EXPECT_EQ(std::memcmp(single->Row<uint16_t>(1, 0), expected->Row<uint16_t>(3, 0), size_t(p.width) * 2), 0);

  // Channels 1 and 2 in one plane, which ends with the specular map; and the source's own planes as the
  // destination, whose picture is read whole before any map is written there.
  auto shared = MakeImage(p.width, p.height, nullptr);
  shared->DescribeRecord(2, 1, 16, {1, 2, 2});
  ASSERT_EQ(Run(records, planar.get(), shared.get()), 0u);
  auto inPlace = MakeImage(p.width, p.height, &rgb);
  ASSERT_EQ(Run(records, inPlace.get(), inPlace.get()), 0u);
  const size_t rowBytes = size_t(p.width) * 2;
  for (int y = 0; y < p.height; ++y) {
    ASSERT_EQ(std::memcmp(shared->Row<uint16_t>(1, y), expected->Row<uint16_t>(1, y), rowBytes), 0) << y;
    ASSERT_EQ(std::memcmp(shared->Row<uint16_t>(2, y), expected->Row<uint16_t>(3, y), rowBytes), 0) << y;
    for (uint32_t id : {1u, 2u, 3u})
      ASSERT_EQ(std::memcmp(inPlace->Row<uint16_t>(id, y), expected->Row<uint16_t>(id, y), rowBytes), 0)
          << id << " " << y;
  }
}

// Channels that lie over each other at an offset (one plane, the streams starting rows or samples apart)
// end as writing each pixel's gain, zero and specular sample in turn, pixel by pixel, leaves them.
TEST_F(Circuit47Test, OverlappingChannelsEndAsThePixelsWritesLeaveThem) {
  const Portrait& p = kCentred;
  const auto [rgb, records, source] = Paint(p, kBrighterTop);
  auto apart = MakeImage(p.width, p.height, nullptr);
  ASSERT_EQ(Run(records, source.get(), apart.get()), 0u);

  const ptrdiff_t w = p.width;
  struct Case {
    const char* what;
    ptrdiff_t start[3];  // of each channel, in samples from the plane's first
  };
  const Case cases[] = {
      {"each channel 20 rows below the one before", {0, 20 * w, 40 * w}},
      {"each channel 20 rows above the one before", {40 * w, 20 * w, 0}},
      {"each channel 5 samples after the one before", {0, 5, 10}},
      {"channels 0 and 2 one row apart, channel 1 on channel 0", {0, 0, w}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ptrdiff_t last = *std::max_element(std::begin(c.start), std::end(c.start));
    const int rows = p.height + int((last + w - 1) / w);
    auto out = MakeImage(p.width, rows, nullptr);
    out->DescribeRecord(2, 1, 16, {1, 1, 1});
    out->record.height = p.height;
    auto* plane = out->Row<uint16_t>(1, 0);
    for (int k = 0; k < 3; ++k) out->record.planes[k] = plane + c.start[k];
    ASSERT_EQ(Run(records, source.get(), out.get()), 0u);

    std::vector<uint16_t> expected(size_t(rows) * size_t(w), 0);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const ptrdiff_t at = y * w + x;
        expected[size_t(c.start[0] + at)] = apart->Row<uint16_t>(1, y)[x];
        expected[size_t(c.start[1] + at)] = 0;
        expected[size_t(c.start[2] + at)] = apart->Row<uint16_t>(3, y)[x];
      }
    EXPECT_EQ(std::memcmp(plane, expected.data(), expected.size() * 2), 0);
  }
}

// Faces merge by their maximum: each flagged face is lifted, an unflagged one between them is not.
TEST_F(Circuit47Test, SeveralFacesLiftOnlyTheFlaggedOnes) {
  const int width = 2400, height = 1200;
  std::vector<uint16_t> rgb = Ground(width, height);
  RelightRecords records;
  Portrait faces[3];
  for (int k = 0; k < 3; ++k) {
    faces[k] = Portrait{width, height, 400.0 + 800 * k, 560, 300.0 / 150};
    PaintFace(faces[k], &rgb, width, height);
    DescribeFace(faces[k], k, kBrighterTop, k == 1 ? 0 : 1, &records);
  }
  auto source = MakeImage(width, height, &rgb);
  auto out = MakeImage(width, height, nullptr);
  ASSERT_EQ(Run(records, source.get(), out.get()), 0u);
  for (int k = 0; k < 3; ++k) {
    const double gain = MeanOver(*out, 1, width, height, [&](int x, int y) { return faces[k].HeadRadius(x, y) < 0.6; });
    if (k == 1)
      EXPECT_EQ(gain, 1024);
    else
      EXPECT_GT(gain, 1024 + 15) << k;
  }
}

TEST_F(Circuit47Test, MapsDoNotDependOnTheInstructionSet) {
  const Portrait& p = kCentred;
  const uint16_t sides[5] = {1000, 1000, 1300, 700, 1000};
  const Result wide = RunPortrait(p, sides);
  DisableAvx2ForTesting(true);
  const Result plain = RunPortrait(p, sides);
  DisableAvx2ForTesting(false);
  ASSERT_EQ(wide.status, 0u);
  ASSERT_EQ(plain.status, 0u);
  for (uint32_t id : {1u, 3u})
    for (int y = 0; y < p.height; ++y)
      ASSERT_EQ(std::memcmp(wide.out->Row<uint16_t>(id, y), plain.out->Row<uint16_t>(id, y), size_t(p.width) * 2), 0);
}

}  // namespace
}  // namespace xel::facerelighting::testing
