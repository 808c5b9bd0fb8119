// The combined development's preview planes: the edge-directed demosaic, the area reduction and the
// chroma edge weights.
#include "rawdev/preview_demosaic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "core/cpu.h"

namespace xel::rawdev {
namespace {

Plane<int16_t> MosaicOf(size_t width, size_t height, const std::function<int(size_t, size_t)>& value) {
  Plane<int16_t> m = Plane<int16_t>::Create(width, height);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) m.row(y)[x] = static_cast<int16_t>(value(x, y));
  return m;
}

PreviewPlanes Preview(const Plane<int16_t>& mosaic, int32_t scale, CameraModelIndex index, int32_t black = 2048) {
  return DevelopPreviewPlanes({mosaic.view(), scale, CameraTraitsOfIndex(index).previewChroma, black, 100});
}

// A flat mosaic gives flat colours in both forms and at any scale, from below black to the highlights,
// which stop where the planes' range ends once the black level is added. The demosaic's means truncate
// toward zero, which lifts a negative level by one or two at some sites; a reduction by other than a power of
// two loses up to one to its truncations.
TEST(PreviewPlanes, AFlatMosaicGivesItsLevelInEveryPlane) {
  struct Case {
    int level, expected, tolerance;
  } cases[] = {{-100, -100, 2}, {-3000, -2048, 1}, {0, 0, 0},
               {3000, 3000, 0}, {30700, 30700, 0}, {31000, 32767 - 2048, 0}};
  for (CameraModelIndex index : {0u, 95u})
    for (int32_t scale : {256, 128, 77})
      for (const Case& c : cases) {
        const PreviewPlanes p = Preview(MosaicOf(40, 24, [&](size_t, size_t) { return c.level; }), scale, index);
        const int tolerance = std::max(c.tolerance, scale == 77 ? 1 : 0);
        ASSERT_EQ(p.green.width(), 40u * scale / 256);
        ASSERT_EQ(p.green.height(), 24u * scale / 256);
        for (const Plane<int16_t>* plane : {&p.red, &p.green, &p.blue})
          for (size_t y = 0; y < plane->height(); ++y)
            for (size_t x = 0; x < plane->width(); ++x)
              ASSERT_NEAR(plane->row(y)[x], c.expected, tolerance) << index << " " << scale << " " << c.level;
      }
}

// Across an edge the green of red and blue sites follows the edge: an edge down the columns keeps every
// column's level, and one along the rows every row's, where a plain mean would blur it over three.
TEST(PreviewPlanes, GreenFollowsAnEdgeInEitherDirection) {
  auto step = [](size_t i) { return i < 20 ? 1000 : 9000; };
  for (bool downColumns : {true, false}) {
    const Plane<int16_t> mosaic = MosaicOf(40, 40, [&](size_t x, size_t y) { return step(downColumns ? x : y); });
    const PreviewPlanes p = Preview(mosaic, 256, 0);
    for (size_t y = 0; y < 40; ++y)
      for (size_t x = 0; x < 40; ++x) ASSERT_EQ(p.green.row(y)[x], step(downColumns ? x : y)) << x << "," << y;
  }
}

TEST(PreviewPlanes, TheAreaReductionAveragesTheCellsItCovers) {
  // Halving: the mean of each 2 x 2 block, rounded down.
  Plane<uint16_t> source = Plane<uint16_t>::Create(4, 2);
  const uint16_t values[2][4] = {{10, 21, 100, 100}, {30, 40, 7, 0}};
  for (size_t y = 0; y < 2; ++y)
    for (size_t x = 0; x < 4; ++x) source.row(y)[x] = values[y][x];
  Plane<uint16_t> half = Plane<uint16_t>::Create(2, 1);
  DownscaleArea(source.view(), half.view(), 128, AreaSamples::kSigned);
  EXPECT_EQ(half.row(0)[0], (10 + 21 + 30 + 40) / 4);
  EXPECT_EQ(half.row(0)[1], (100 + 100 + 7 + 0) / 4);

  // Three quarters: each output weighs the inputs by their overlap with its cell, within the fixed
  // point's truncations. Input sample k covers [0.75 k, 0.75 (k + 1)) of the output cells.
  Plane<uint16_t> ramp = Plane<uint16_t>::Create(64, 64);
  for (size_t y = 0; y < 64; ++y)
    for (size_t x = 0; x < 64; ++x) ramp.row(y)[x] = static_cast<uint16_t>(100 * x + 7 * y);
  Plane<uint16_t> reduced = Plane<uint16_t>::Create(48, 48);
  DownscaleArea(ramp.view(), reduced.view(), 192, AreaSamples::kSigned);
  auto weightedIndex = [](size_t cell) {
    double sum = 0;
    for (size_t k = 0; k < 64; ++k)
      sum += std::max(0.0, std::min(0.75 * (k + 1), cell + 1.0) - std::max(0.75 * k, double(cell))) * k;
    return sum;
  };
  for (size_t j = 0; j < 48; ++j)
    for (size_t i = 0; i < 48; ++i)
      ASSERT_NEAR(reduced.row(j)[i], 100 * weightedIndex(i) + 7 * weightedIndex(j), 2) << i << "," << j;

  // The signed form reads samples from 32768 on by their low 15 bits; the unsigned one keeps them.
  Plane<uint16_t> high = Plane<uint16_t>::Create(2, 2);
  for (size_t y = 0; y < 2; ++y) high.row(y)[0] = high.row(y)[1] = 40000;
  Plane<uint16_t> one = Plane<uint16_t>::Create(1, 1);
  DownscaleArea(high.view(), one.view(), 128, AreaSamples::kSigned);
  EXPECT_EQ(one.row(0)[0], 40000 - 32768);
  DownscaleArea(high.view(), one.view(), 128, AreaSamples::kUnsigned);
  EXPECT_EQ(one.row(0)[0], 40000);
}

// The later models turn red and blue into differences from the green candidate nearer to them, more so
// at low ISO; a red patch keeps its colour through the reduction and back.
TEST(PreviewPlanes, TheLuminanceFormKeepsAColour) {
  const Plane<int16_t> mosaic = MosaicOf(48, 48, [](size_t x, size_t y) {
    const bool green = ((x ^ y) & 1) == 0, red = (y & 1) == 0 && !green;
    return green ? 2000 : (red ? 6000 : 1000);
  });
  const PreviewPlanes p = Preview(mosaic, 128, 95);
  for (size_t y = 2; y < 22; ++y)
    for (size_t x = 2; x < 22; ++x) {
      ASSERT_NEAR(p.red.row(y)[x], 6000, 2) << x << "," << y;
      ASSERT_NEAR(p.green.row(y)[x], 2000, 2) << x << "," << y;
      ASSERT_NEAR(p.blue.row(y)[x], 1000, 2) << x << "," << y;
    }
}

// ---- A plain reading of the whole preview, sample by sample, on the whole mosaic at once ----

struct ReferencePlane {
  size_t width, height;
  std::vector<int32_t> v;
  int32_t& at(size_t x, size_t y) { return v[y * width + x]; }
};
ReferencePlane MakeReference(size_t w, size_t h) { return {w, h, std::vector<int32_t>(w * h, 0)}; }

// The demosaic's five outputs as stored 16-bit values: red, green, blue and the two green candidates.
std::array<ReferencePlane, 5> ReferenceDemosaic(const Plane<int16_t>& m, int32_t b, bool withCandidates) {
  const int64_t w = int64_t(m.width()), h = int64_t(m.height());
  auto mirror = [](int64_t i, int64_t n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; };
  auto I = [&](int64_t x, int64_t y) { return int32_t(m.row(size_t(mirror(y, h)))[mirror(x, w)]); };
  std::array<ReferencePlane, 5> out;
  for (auto& p : out) p = MakeReference(size_t(w), size_t(h));
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const int32_t c = I(x, y), l1 = I(x - 1, y), r1 = I(x + 1, y), l2 = I(x - 2, y), r2 = I(x + 2, y);
      const int32_t u1 = I(x, y - 1), d1 = I(x, y + 1), u2 = I(x, y - 2), d2 = I(x, y + 2);
      const int32_t S = I(x - 1, y - 1) + I(x + 1, y - 1) + I(x - 1, y + 1) + I(x + 1, y + 1);
      const int32_t gh = std::min(std::abs(2 * c - l2 - r2) + std::abs(l1 - r1), 32767);
      const int32_t gv = std::min(std::abs(2 * c - u2 - d2) + std::abs(u1 - d1), 32767);
      int32_t D = (gh - gv) >> 2;
      const bool greenSite = (x % 2) == (y % 2), evenRow = y % 2 == 0;
      int32_t L, H, V;
      if (greenSite) {
        L = ((S + 2) / 4 + 1 + c) / 2;
        H = (l2 + r2 + 6 * c + 4) / 8;
        V = (u2 + d2 + 6 * c + 4) / 8;
      } else {
        L = withCandidates ? ((u1 + 1 + d1) / 2 + 1 + (l1 + 1 + r1) / 2) / 2 : (u1 + d1 + l1 + r1 + 2) / 4;
        H = (l1 + 1 + r1) / 2;
        V = (u1 + 1 + d1) / 2;
      }
      const int32_t lev = L >> 8;
      if (lev >= 33)
        D = ((8 - (4 * lev - 128) / 32) * D) / 16;
      else if (lev >= 17)
        D = ((16 - (8 * lev - 128) / 16) * D) / 16;
      const int32_t k = std::abs(D) <= 16 ? 0 : std::abs(D) <= 31 ? (8 * std::abs(D) - 128) / 4 : 32;
      const int32_t C = D > 0 ? V : H;
      const int32_t green = int16_t(L + ((C - L) * k) / 32);
      int32_t red, blue, first, second;
      if (greenSite) {
        red = evenRow ? (l1 + 1 + r1) / 2 : (u1 + 1 + d1) / 2;
        blue = evenRow ? (u1 + 1 + d1) / 2 : (l1 + 1 + r1) / 2;
        first = c;
        second = (S + 2) / 4;
      } else {
        red = evenRow ? c : (S + 2) / 4;
        blue = evenRow ? (S + 2) / 4 : c;
        first = (l1 + 1 + r1) / 2;
        second = (u1 + 1 + d1) / 2;
      }
      // Both forms hold the stored values to 0..32767 (the plain form would otherwise carry highlights
      // past 32767 into the reduction, which reads them by their low 15 bits).
      const int32_t values[5] = {red, green, blue, first, second};
      for (int p = 0; p < 5; ++p) out[size_t(p)].at(size_t(x), size_t(y)) = std::clamp(values[p] + b, 0, 32767);
    }
  return out;
}

ReferencePlane ReferenceReduce(const ReferencePlane& in, int32_t scale, bool isSigned) {
  if (scale == 256) return in;
  const size_t ow = in.width * size_t(scale) / 256, oh = in.height * size_t(scale) / 256;
  // The input samples under output cell j, with their overlaps in 1/256 of the cell.
  auto cells = [&](size_t j, size_t count) {
    std::vector<std::pair<size_t, int64_t>> under;
    for (size_t i = 0; i < count; ++i) {
      const int64_t overlap = std::min<int64_t>(int64_t(i + 1) * scale, 256 * int64_t(j + 1)) -
                              std::max<int64_t>(int64_t(i) * scale, 256 * int64_t(j));
      if (overlap > 0) under.emplace_back(i, overlap);
    }
    return under;
  };
  const int64_t cap = isSigned ? 262143 : 524287, outMax = isSigned ? 32767 : 65535;
  ReferencePlane out = MakeReference(ow, oh);
  for (size_t j = 0; j < oh; ++j)
    for (size_t i = 0; i < ow; ++i) {
      int64_t column = 0;
      for (const auto& [row, rowOverlap] : cells(j, in.height)) {
        int64_t sum = 0;
        for (const auto& [col, colOverlap] : cells(i, in.width)) {
          const int64_t sample = in.v[row * in.width + col] & (isSigned ? 0x7FFF : 0xFFFF);
          sum = std::min(sum + ((sample * colOverlap) >> 5), cap);
        }
        column = std::min(column + ((sum * rowOverlap) >> 8), cap);
      }
      out.at(i, j) = int32_t(std::min(column >> 3, outMax));
    }
  return out;
}

int32_t StoredSigned(int32_t v) { return std::clamp(v, -32768, 32767); }

std::array<ReferencePlane, 3> ReferencePreview(const Plane<int16_t>& m, int32_t scale, CameraModelIndex index,
                                               int32_t b, uint32_t iso) {
  const PreviewChroma chroma = CameraTraitsOfIndex(index).previewChroma;
  const bool luminanceForm = chroma != PreviewChroma::kSigned;
  std::array<ReferencePlane, 5> w = ReferenceDemosaic(m, b, luminanceForm);
  std::array<ReferencePlane, 3> out;
  if (!luminanceForm) {
    for (size_t p = 0; p < 3; ++p) {
      out[p] = ReferenceReduce(w[p], scale, true);
      for (int32_t& v : out[p].v)
        v = StoredSigned(int32_t(std::clamp<int64_t>(int16_t(v) - int64_t{b}, -32768, 32767)));
    }
    return out;
  }
  const int32_t k = GetChromaEdgeWeight(chroma, iso);
  auto difference = [&](int32_t a, int32_t c1, int32_t c2) {
    const int32_t mid = (c1 + c2) >> 1;
    const int32_t n = std::abs(a - c1) < std::abs(a - c2) ? c1 : c2;
    const int32_t sel = std::abs(a - mid) < std::abs(a - n) ? mid : n;
    return std::clamp((((a - sel) * k + (32 - k) * (a - mid)) >> 5) + 32768, 0, 65535);
  };
  for (size_t i = 0; i < w[0].v.size(); ++i) {
    const int32_t R = w[0].v[i], G = w[1].v[i], B = w[2].v[i];
    w[1].v[i] = std::min((77 * R + 128 + 29 * B + 150 * G) / 256, 32767);
    w[0].v[i] = difference(R, w[3].v[i], w[4].v[i]);
    w[2].v[i] = difference(B, w[3].v[i], w[4].v[i]);
  }
  const ReferencePlane cr = ReferenceReduce(w[0], scale, false), y = ReferenceReduce(w[1], scale, true),
                       cb = ReferenceReduce(w[2], scale, false);
  for (auto& p : out) p = MakeReference(y.width, y.height);
  for (size_t i = 0; i < y.v.size(); ++i) {
    const int32_t luma = int16_t(y.v[i]), red = cr.v[i], blue = cb.v[i] - 32768;
    // In 64 bits, so that any level the host's four levels give is read as written.
    const int64_t g = ((luma - int64_t{b}) * 256 - 29 * blue - 77 * red + 2523264) / 256;
    out[0].v[i] = StoredSigned(std::clamp<int64_t>(red - 32768 + g, -32768, 32767));
    out[1].v[i] = StoredSigned(std::clamp<int64_t>(g, -32768, 32767));
    out[2].v[i] = StoredSigned(std::clamp<int64_t>(blue + g, -32768, 32767));
  }
  return out;
}

// Samples of the usual range and of the whole 16-bit range (highlights that the stored planes clip, green
// that wraps), on widths whose last lanes are partly filled; the luminance form at the edge weight's ends and
// between them; both instruction sets.
TEST(PreviewPlanes, AgreeWithAPlainReadingOnRandomMosaics) {
  std::mt19937 rng(42);
  struct Mosaic {
    size_t width, height;
    int least, most;
  };
  for (const Mosaic m : {Mosaic{38, 150, -400, 24000}, Mosaic{46, 20, -32768, 32767}}) {
    std::uniform_int_distribution<int> sample(m.least, m.most);
    const Plane<int16_t> mosaic = MosaicOf(m.width, m.height, [&](size_t, size_t) { return sample(rng); });
    for (CameraModelIndex index : {0u, 92u, 95u})
      for (uint32_t iso : index == 0 ? std::vector<uint32_t>{320} : std::vector<uint32_t>{50, 320, 1600})
        for (int32_t scale : {256, 200, 128, 77, 64, 1})
          for (int32_t black : {2048, 700})
            for (bool avx2 : {true, false}) {
              DisableAvx2ForTesting(!avx2);
              const PreviewPlanes p =
                  DevelopPreviewPlanes({mosaic.view(), scale, CameraTraitsOfIndex(index).previewChroma, black, iso});
              DisableAvx2ForTesting(false);
              const std::array<ReferencePlane, 3> expected = ReferencePreview(mosaic, scale, index, black, iso);
              const Plane<int16_t>* planes[3] = {&p.red, &p.green, &p.blue};
              for (size_t c = 0; c < 3; ++c) {
                ASSERT_EQ(planes[c]->width(), expected[c].width);
                ASSERT_EQ(planes[c]->height(), expected[c].height);
                for (size_t y = 0; y < expected[c].height; ++y)
                  for (size_t x = 0; x < expected[c].width; ++x)
                    ASSERT_EQ(planes[c]->row(y)[x], expected[c].v[y * expected[c].width + x])
                        << m.width << " x " << m.height << ", model " << index << ", iso " << iso << ", scale " << scale
                        << ", black " << black << ", avx2 " << avx2 << ", plane " << c << " at " << x << "," << y;
              }
            }
  }
}

// Made into crops of wider planes, the preview has the same samples and leaves every sample around the
// crops as it was, in both forms and at scales that leave a part cell.
TEST(PreviewPlanes, MadeInPlaceInWiderPlanesTheyKeepTheirSamplesAndTouchNothingElse) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> sample(-400, 24000);
  const Plane<int16_t> mosaic = MosaicOf(70, 44, [&](size_t, size_t) { return sample(rng); });
  constexpr int16_t kMarker = 0x5a5a;
  for (CameraModelIndex index : {0u, 95u})
    for (int32_t scale : {256, 128, 77}) {
      const PreviewRequest request{mosaic.view(), scale, CameraTraitsOfIndex(index).previewChroma, 2048, 320};
      const PreviewPlanes alone = DevelopPreviewPlanes(request);
      const size_t w = PreviewSide(70, scale), h = PreviewSide(44, scale), left = 5, top = 3;
      std::array<Plane<int16_t>, 3> wide;
      std::array<PlaneView<int16_t>, 3> crops;
      for (size_t c = 0; c < 3; ++c) {
        wide[c] = Plane<int16_t>::Create(w + 9, h + 7);
        for (size_t y = 0; y < h + 7; ++y) std::fill_n(wide[c].row(y), w + 9, kMarker);
        crops[c] = wide[c].view().crop(left, top, w, h);
      }
      DevelopPreviewPlanesInto(request, crops);
      const Plane<int16_t>* planes[3] = {&alone.red, &alone.green, &alone.blue};
      for (size_t c = 0; c < 3; ++c)
        for (size_t y = 0; y < h + 7; ++y)
          for (size_t x = 0; x < w + 9; ++x) {
            const bool inside = x >= left && x < left + w && y >= top && y < top + h;
            ASSERT_EQ(wide[c].row(y)[x], inside ? planes[c]->row(y - top)[x - left] : kMarker)
                << "model " << index << ", scale " << scale << ", plane " << c << " at " << x << "," << y;
          }
    }
}

// Black levels from just past the samples' range to the ends the host's four levels reach: each form
// takes every sample to one end of the range, as the text's arithmetic gives in 64 bits.
TEST(PreviewPlanes, BlackLevelsFarPastTheSamplesGiveTheEndsOfTheRange) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  const Plane<int16_t> mosaic = MosaicOf(22, 12, [&](size_t, size_t) { return sample(rng); });
  for (CameraModelIndex index : {0u, 95u})
    for (int32_t black : {120000, (1 << 23) + 12345, 1 << 28, 1 << 30, -120000, -(1 << 23) - 1, -(1 << 30)})
      for (int32_t scale : {256, 77})
        for (bool avx2 : {true, false}) {
          DisableAvx2ForTesting(!avx2);
          const PreviewPlanes p =
              DevelopPreviewPlanes({mosaic.view(), scale, CameraTraitsOfIndex(index).previewChroma, black, 320});
          DisableAvx2ForTesting(false);
          const std::array<ReferencePlane, 3> expected = ReferencePreview(mosaic, scale, index, black, 320);
          const Plane<int16_t>* planes[3] = {&p.red, &p.green, &p.blue};
          for (size_t c = 0; c < 3; ++c)
            for (size_t y = 0; y < expected[c].height; ++y)
              for (size_t x = 0; x < expected[c].width; ++x) {
                ASSERT_EQ(expected[c].v[y * expected[c].width + x], black > 0 ? -32768 : 32767);
                ASSERT_EQ(planes[c]->row(y)[x], expected[c].v[y * expected[c].width + x])
                    << "model " << index << ", black " << black << ", scale " << scale << ", avx2 " << avx2
                    << ", plane " << c << " at " << x << "," << y;
              }
        }
}

// The demosaic's sixteen-site form against its one-site form: widths with no group, one group exactly,
// groups and tails of every parity, samples over the whole 16-bit range (green wraps, outputs clamp), both
// forms, on both instruction sets.
TEST(PreviewPlanes, TheSixteenSiteDemosaicGivesThePlainFormsSamples) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (size_t width : {4u, 11u, 19u, 20u, 21u, 35u, 36u, 37u, 53u}) {
    const size_t height = 9;
    const Plane<int16_t> mosaic = MosaicOf(width, height, [&](size_t, size_t) { return sample(rng); });
    for (bool candidates : {false, true})
      for (bool avx2 : {true, false}) {
        DisableAvx2ForTesting(!avx2);
        std::array<Plane<uint16_t>, 5> lanes, plain;
        for (size_t p = 0; p < 5; ++p) {
          lanes[p] = Plane<uint16_t>::Zeroed(width, height);
          plain[p] = Plane<uint16_t>::Zeroed(width, height);
        }
        auto planes = [&](std::array<Plane<uint16_t>, 5>& q) {
          return DemosaicPlanes{q[0].view(), q[1].view(), q[2].view(), candidates ? q[3].view() : PlaneView<uint16_t>(),
                                candidates ? q[4].view() : PlaneView<uint16_t>()};
        };
        DemosaicAdaptiveGrbg(mosaic.view(), 0, 1500, planes(lanes));
        DemosaicAdaptiveGrbgPlain(mosaic.view(), 0, 1500, planes(plain));
        for (size_t p = 0; p < 5; ++p)
          for (size_t y = 0; y < height; ++y)
            ASSERT_TRUE(std::equal(lanes[p].row(y), lanes[p].row(y) + width, plain[p].row(y)))
                << "width " << width << ", plane " << p << ", row " << y << ", candidates " << candidates;
      }
    DisableAvx2ForTesting(false);
  }
}

TEST(PreviewPlanes, ChromaEdgeWeightsFallWithTheIso) {
  constexpr PreviewChroma kUsual = PreviewChroma::kEdgeWeighted, kFlatter = PreviewChroma::kEdgeWeightedFlatter;
  struct Case {
    PreviewChroma chroma;
    uint32_t iso;
    int32_t weight;
  } cases[] = {
      {kUsual, 50, 32},    {kUsual, 20, 32},    {kUsual, 1250, 2},
      {kUsual, 1600, 0},   {kUsual, 112, 31},  // 32 x 0.52 + 30 x 0.48
      {kFlatter, 50, 20},  {kFlatter, 100, 20}, {kFlatter, 125, 20},
      {kFlatter, 400, 16}, {kUsual, 409600, 0}, {kUsual, 500000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetChromaEdgeWeight(c.chroma, c.iso), c.weight) << c.iso;
}

}  // namespace
}  // namespace xel::rawdev
