#include "rawdev/candidate_select.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "core/cpu.h"

namespace xel::rawdev {
namespace {

// One pixel per column. Each candidate has its own flat colour so the output names the choice.
struct Pixel {
  int16_t h, v, m, a;
  uint8_t mask = 0;
};

constexpr std::array<int16_t, 3> kHorizontal{1000, 2000, 3000}, kVertical{1400, 2400, 3400}, kAnti{100, 200, 300},
    kMain{500, 600, 700}, kFallback{5000, 5100, 5300};

// The pixels fill `rows` rows of n columns, row by row.
struct SelectFixture {
  explicit SelectFixture(const std::vector<Pixel>& pixels, size_t rows = 1) : n(pixels.size() / rows) {
    for (auto* p : {&vMap, &hMap, &mMap, &aMap}) *p = Plane<int16_t>::Create(n, rows);
    mask = Plane<uint8_t>::Create(n, rows);
    for (size_t y = 0; y < rows; ++y)
      for (size_t x = 0; x < n; ++x) {
        const Pixel& p = pixels[y * n + x];
        hMap.row(y)[x] = p.h, vMap.row(y)[x] = p.v, mMap.row(y)[x] = p.m, aMap.row(y)[x] = p.a;
        mask.row(y)[x] = p.mask;
      }
    const std::array<const std::array<int16_t, 3>*, 5> colours{&kHorizontal, &kVertical, &kAnti, &kMain, &kFallback};
    for (size_t c = 0; c < 5; ++c)
      for (size_t k = 0; k < 3; ++k) {
        planes[c][k] = Plane<int16_t>::Create(n, rows);
        for (size_t y = 0; y < rows; ++y)
          for (size_t x = 0; x < n; ++x) planes[c][k].row(y)[x] = (*colours[c])[k];
      }
    out = OwnedBayerPlanes::Create(n, rows);
  }
  CandidateSet Set(size_t c) { return {planes[c][0].view(), planes[c][1].view(), planes[c][2].view()}; }
  void Run(const SelectionLimits& limits) {
    SelectInterpolationCandidates({Set(0), Set(1), Set(2), Set(3), Set(4)},
                                  {vMap.view(), hMap.view(), mMap.view(), aMap.view()}, mask.view(), limits, out.view(),
                                  CancelWord());
  }
  std::array<int, 3> at(size_t x, size_t y = 0) {
    EXPECT_EQ(out.g1.row(y)[x], out.g2.row(y)[x]);
    return {out.r.row(y)[x], out.g1.row(y)[x], out.b.row(y)[x]};
  }
  size_t n;
  Plane<int16_t> vMap, hMap, mMap, aMap;
  Plane<uint8_t> mask;
  std::array<std::array<Plane<int16_t>, 3>, 5> planes;
  OwnedBayerPlanes out;
};

std::array<int, 3> Of(const std::array<int16_t, 3>& c) { return {c[0], c[1], c[2]}; }

TEST(CandidateSelect, RulesInOrder) {
  const SelectionLimits limits{.diagonalRatio = 2.0,
                               .mismatchChromaLow = 100,
                               .mismatchChromaHigh = 200,
                               .flatLimit = 50,
                               .smoothLimit = 100,
                               .diagonalLow = 150,
                               .diagonalHigh = 1000};
  struct Case {
    Pixel pixel;
    std::array<int, 3> expected;
  } cases[] = {
      {{0, 0, 0, 0}, Of(kFallback)},           // flat
      {{100, 300, 0, 0}, Of(kHorizontal)},     // the column is rougher: along the row
      {{300, 100, 0, 0}, Of(kVertical)},       // and the reverse
      {{200, 200, 0, 0}, {1200, 2200, 3200}},  // equal: the mean
      {{200, 300, 90, 30}, Of(kAnti)},         // the main diagonal is three times rougher
      {{200, 300, 30, 90}, Of(kMain)},
      {{200, 300, 45, 30}, Of(kHorizontal)},  // 1.5 times: no diagonal decision
      {{1200, 1100, 90, 30}, Of(kVertical)},  // outside the diagonal bounds
      {{60, 0, 0, 0}, Of(kVertical)},         // smooth with one direction 0: all to the other
      {{0, 60, 0, 0}, Of(kHorizontal)},
      {{200, 300, 0, 0, 1}, Of(kFallback)},  // mismatched greens, chroma far above the high limit
  };
  std::vector<Pixel> pixels;
  for (const Case& c : cases) pixels.push_back(c.pixel);
  SelectFixture f(pixels);
  f.Run(limits);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(f.at(i), cases[i].expected) << i;
}

TEST(CandidateSelect, MismatchBlendsTowardTheDefaultByChroma) {
  // The default's chroma is sqrt(100^2 + 200^2) = 223.6; limits 123.6 .. 323.6 give alpha one half.
  const double chroma = std::sqrt(100.0 * 100.0 + 200.0 * 200.0);
  const SelectionLimits limits{.mismatchChromaLow = chroma - 100, .mismatchChromaHigh = chroma + 100};
  SelectFixture f({{100, 100, 0, 0, 1}, {100, 100, 0, 0, 0}});
  f.Run(limits);
  // Equal roughness: the row-column mean, then halfway to the default.
  EXPECT_EQ(f.at(0), (std::array<int, 3>{(1200 + 5000) / 2, (2200 + 5100) / 2, (3200 + 5300) / 2}));
  EXPECT_EQ(f.at(1), (std::array<int, 3>{1200, 2200, 3200}));
  SelectFixture atLow({{100, 100, 0, 0, 1}});
  atLow.Run({.mismatchChromaLow = chroma, .mismatchChromaHigh = chroma + 100});  // strict: no mismatch rule
  EXPECT_EQ(atLow.at(0), (std::array<int, 3>{1200, 2200, 3200}));
}

TEST(CandidateSelect, NegativeResultsBecomeZero) {
  SelectFixture f({{100, 300, 0, 0}});
  for (size_t k = 0; k < 3; ++k) f.planes[0][k].row(0)[0] = -5;
  f.Run({});
  EXPECT_EQ(f.at(0), (std::array<int, 3>{0, 0, 0}));
}

// A plain reading of the rules for one pixel: the five candidates' samples, the maps and the mask byte.
struct PlainPixel {
  std::array<std::array<int32_t, 3>, 5> c;  // horizontal, vertical, anti-diagonal, main-diagonal, default
  double h, v, m, a;
  uint8_t mask;
};

std::array<int, 3> PlainSelect(PlainPixel p, const SelectionLimits& l) {
  if (p.h < 0 || p.v < 0) p.h = p.v = 0;
  if (p.m < 0 || p.a < 0) p.m = p.a = 0;
  // The share of the vertical candidate: h / (v + h), 0 or 1 when one of them is 0, a half when both are.
  const auto share = [](double first, double second) {
    if (first == 0 && second == 0) return 0.5;
    if (first == 0) return 0.0;
    if (second == 0) return 1.0;
    return first / (second + first);
  };
  const double w = share(p.h, p.v);
  const double w4 = share((p.h * p.h) * (p.h * p.h), (p.v * p.v) * (p.v * p.v));
  const auto wrapSquare = [](int32_t d) { return static_cast<int32_t>(static_cast<uint32_t>(int64_t{d} * d)); };
  const auto& def = p.c[4];
  const double chroma =
      std::sqrt(static_cast<double>(wrapSquare(def[0] - def[1])) + static_cast<double>(wrapSquare(def[1] - def[2])));
  std::array<double, 3> out;
  const auto rowColumn = [&](size_t k, double weight) { return p.c[1][k] * weight + p.c[0][k] * (1 - weight); };
  for (size_t k = 0; k < 3; ++k) {
    if (p.mask == 1 && chroma > l.mismatchChromaLow) {
      const double alpha =
          std::clamp((chroma - l.mismatchChromaLow) / (l.mismatchChromaHigh - l.mismatchChromaLow), 0.0, 1.0);
      out[k] = rowColumn(k, w4) * (1 - alpha) + def[k] * alpha;
    } else if (l.flatLimit > p.h && l.flatLimit > p.v) {
      out[k] = def[k];
    } else if (l.smoothLimit > p.h && l.smoothLimit > p.v) {
      out[k] = rowColumn(k, w4);
    } else if (l.diagonalLow < p.v && p.v < l.diagonalHigh && l.diagonalLow < p.h && p.h < l.diagonalHigh &&
               p.m > p.a * l.diagonalRatio) {
      out[k] = p.c[2][k];
    } else if (l.diagonalLow < p.v && p.v < l.diagonalHigh && l.diagonalLow < p.h && p.h < l.diagonalHigh &&
               p.a > p.m * l.diagonalRatio) {
      out[k] = p.c[3][k];
    } else if (p.h > p.v) {
      out[k] = p.c[1][k];
    } else if (p.v > p.h) {
      out[k] = p.c[0][k];
    } else {
      out[k] = rowColumn(k, w);
    }
  }
  std::array<int, 3> stored;
  for (size_t k = 0; k < 3; ++k) stored[k] = std::max<int16_t>(static_cast<int16_t>(std::trunc(out[k])), 0);
  return stored;
}

TEST(CandidateSelect, PlainReadingAgreesOnRandomPixels) {
  std::mt19937 random(13);
  const auto uniform = [&](int lo, int hi) {
    return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1));
  };
  for (int trial = 0; trial < 20; ++trial) {
    SelectionLimits limits;
    limits.diagonalRatio = 1.0 + uniform(0, 20) / 10.0;
    limits.mismatchChromaLow = uniform(0, 300);
    limits.mismatchChromaHigh = limits.mismatchChromaLow + uniform(-50, 300);
    limits.flatLimit = uniform(-10, 80);
    limits.smoothLimit = uniform(-10, 200);
    limits.diagonalLow = uniform(0, 150);
    limits.diagonalHigh = limits.diagonalLow + uniform(0, 600);
    // Eight and four pixels go at once: 501 leaves one to the one-pixel form; half the trials without
    // AVX2. Three rows, each read from its own place in every plane.
    DisableAvx2ForTesting(trial % 4 >= 2);
    constexpr size_t kPixels = 501, kRows = 3;
    std::vector<Pixel> pixels(kPixels * kRows);
    // Roughness mostly small, with zeros, ties and now and then a negative value.
    const auto roughness = [&] {
      const int r = uniform(0, 9);
      return static_cast<int16_t>(r == 0 ? 0 : r == 1 ? -uniform(1, 50) : r == 2 ? 200 : uniform(1, 700));
    };
    for (Pixel& p : pixels)
      p = {roughness(), roughness(), roughness(), roughness(), static_cast<uint8_t>(uniform(0, 2))};
    SelectFixture f(pixels, kRows);
    for (size_t y = 0; y < kRows; ++y)
      for (size_t x = 0; x < kPixels; ++x)
        for (size_t c = 0; c < 5; ++c)
          for (size_t k = 0; k < 3; ++k)
            f.planes[c][k].row(y)[x] =
                static_cast<int16_t>(uniform(0, 15) == 0 ? uniform(-32768, 32767) : uniform(0, 16000));
    f.Run(limits);
    for (size_t y = 0; y < kRows; ++y)
      for (size_t x = 0; x < kPixels; ++x) {
        const Pixel& q = pixels[y * kPixels + x];
        PlainPixel p{{}, double(q.h), double(q.v), double(q.m), double(q.a), q.mask};
        for (size_t c = 0; c < 5; ++c)
          for (size_t k = 0; k < 3; ++k) p.c[c][k] = f.planes[c][k].row(y)[x];
        ASSERT_EQ(f.at(x, y), PlainSelect(p, limits)) << "trial " << trial << " pixel " << x << "," << y;
      }
  }
  DisableAvx2ForTesting(false);
}

}  // namespace
}  // namespace xel::rawdev
