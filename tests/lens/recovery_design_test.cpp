// The recovery filter design: lens data in, zone kernels out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "core/memory.h"
#include "core/row_bands.h"
#include "lens/recovery_design.h"
#include "lens/recovery_filter.h"
#include "lens/zone_design_steps.h"
#include "lens_otf_data.h"

namespace xel::lens {
namespace {

ShootingCondition RecipeCondition() {
  ShootingCondition c;
  c.focalLength = 50;
  c.subjectDistance = 1000;
  c.fNumber = 4;
  c.samplingDensity = 1e6 / 6400;
  return c;
}

struct Design {
  LensOtfData otf;
  RecoveryLensData lensData;
  RecoveryDesignSettings host;
  DesignOverrides overrides;
  RecoveryDesignRequest request;
  ZoneKernelSet kernels;
  uint32_t statusFlag = 0;

  explicit Design(const scene::GaussianLensOptions& options = {}) {
    const std::vector<uint8_t> bytes = scene::MakeGaussianLensOtfData(options);
    EXPECT_EQ(LoadLensOtfData(bytes, 0, 0, ShippedLensDesignTables(), otf), Status::kOk);
    host.lensParameterTable.assign(kLensParameterTableBytes, 0);
    request.condition = RecipeCondition();
    request.gain = 6.0;  // amount 75 with the gain limit 10
    request.host = &host;
    request.tables = &ShippedLensDesignTables();
    request.overrides = &overrides;
  }
  Status Run() { return DesignZoneRecoveryFilter(request, otf, lensData, kernels, &statusFlag); }
};

// The same-colour support of a 65 x 65 kernel: the side of the smallest centred square holding every
// non-zero tap, counted in taps two pixels apart.
int SameColourSupport(const double* k, int size) {
  const int c = size / 2;
  int reach = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      if (k[y * size + x] != 0) reach = std::max({reach, std::abs(x - c), std::abs(y - c)});
  return reach + 1;
}

// ---- Lens data -------------------------------------------------------------------------------------------

std::vector<uint8_t> RecipeBytes(const scene::GaussianLensOptions& options = {}) {
  return scene::MakeGaussianLensOtfData(options);
}

void PutBig32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

constexpr size_t kEntry = 32;            // first entry header
constexpr size_t kAxes = kEntry + 96;    // zoom, F-number, focus
constexpr size_t kPayload = kAxes + 24;  // little-endian floats

TEST(LensOtfData, LoadsTheRecipe) {
  LensOtfData data;
  ASSERT_EQ(LoadLensOtfData(RecipeBytes(), 0, 0, ShippedLensDesignTables(), data), Status::kOk);
  EXPECT_EQ(data.otfTerms, 17u);
  EXPECT_EQ(data.divNum, 10u);
  EXPECT_EQ(data.maxImageHeightCode, 4095u);
  EXPECT_EQ(data.zoomPositions, std::vector<double>{50});
  EXPECT_EQ(data.fNumberTable, std::vector<double>{4});
  EXPECT_EQ(data.focusTable, std::vector<double>{1000});
  EXPECT_EQ(data.payload.size(), 17u * 17 * 10 * 6);
}

TEST(LensOtfData, EveryTruncationIsRefused) {
  const std::vector<uint8_t> bytes = RecipeBytes({.terms = 5, .zones = 2});
  for (size_t length = 0; length < bytes.size(); ++length) {
    LensOtfData data;
    ASSERT_EQ(LoadLensOtfData({bytes.data(), length}, 0, 0, ShippedLensDesignTables(), data), Status::kNotSupported)
        << length;
  }
}

TEST(LensOtfData, RefusesUnusableEntries) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"no entry", 12, 0},
      {"entry header under 64 bytes", kEntry + 12, 60},
      {"no terms", kEntry + 32, 0},
      {"more than 101 terms", kEntry + 32, 102},
      {"no zones", kEntry + 36, 0},
      {"no zoom positions", kEntry + 40, 0},
      {"no F-numbers", kEntry + 44, 0},
      {"F-number rows neither 1 nor the zoom count", kEntry + 48, 2},
      {"focus rows neither 1 nor the zoom count", kEntry + 56, 0},
      {"axis block too small", kEntry + 16, 16},
      {"payload too small", kEntry + 20, 17 * 17 * 10 * 24 - 4},
      {"infinite focal length", kAxes, 0x7FF00000},
      {"payload float not a number", kPayload, 0x0000C07F},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = RecipeBytes();
    PutBig32(bytes, c.at, c.value);
    LensOtfData data;
    EXPECT_EQ(LoadLensOtfData(bytes, 0, 0, ShippedLensDesignTables(), data), Status::kNotSupported) << c.what;
  }
}

TEST(LensOtfData, ImageHeightCodeByLensType) {
  struct Case {
    uint32_t version, headerSize, type, code, expected;
  };
  const Case cases[] = {
      {3, 96, 1, 300, 2586}, {3, 96, 3, 300, 300},  {3, 96, 0, 300, 4095},
      {3, 96, 6, 700, 700},  {3, 64, 1, 300, 4095}, {1, 96, 1, 300, 4095},  // not read
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = RecipeBytes({.terms = 3, .zones = 1});
    PutBig32(bytes, 4, c.version);
    PutBig32(bytes, kEntry + 4, c.type);
    PutBig32(bytes, kEntry + 64, c.code);
    if (c.headerSize == 64) {
      // Move the axes and payload up behind a 64-byte header.
      PutBig32(bytes, kEntry + 12, 64);
      bytes.erase(bytes.begin() + kEntry + 64, bytes.begin() + kEntry + 96);
    }
    LensOtfData data;
    ASSERT_EQ(LoadLensOtfData(bytes, 0, 0, ShippedLensDesignTables(), data), Status::kOk);
    EXPECT_EQ(data.maxImageHeightCode, c.expected) << c.version << " " << c.type << " " << c.code;
  }
}

TEST(LensOtfData, KeepsTheFirstMatchingEntryElseTheLast) {
  // Two entries: extender 0 (lens 5) and extender 2 (lens 7).
  std::vector<uint8_t> first = RecipeBytes({.terms = 3, .zones = 1, .lensId = 5, .extender = 0});
  const std::vector<uint8_t> second = RecipeBytes({.terms = 3, .zones = 1, .lensId = 7, .extender = 2});
  PutBig32(first, 12, 2);
  first.insert(first.end(), second.begin() + kEntry, second.end());
  const LensDesignTables& tables = ShippedLensDesignTables();
  LensOtfData data;
  ASSERT_EQ(LoadLensOtfData(first, 2, 0, tables, data), Status::kOk);
  EXPECT_EQ(data.lensId, 7u);
  EXPECT_EQ(data.entryCount, 1u);
  ASSERT_EQ(LoadLensOtfData(first, 9, 0, tables, data), Status::kOk);  // no match: the last entry read
  EXPECT_EQ(data.lensId, 7u);
  EXPECT_EQ(data.entryCount, 2u);
  // A lens key in the id-matched range needs the entry's own id too (4097 has no bit outside 0x1101).
  LensDesignTables matched;
  matched.firstIdMatchedKey = 4097;
  matched.idMatchedKeyCount = 6;
  ASSERT_EQ(LoadLensOtfData(first, 0, 4097, matched, data), Status::kOk);
  EXPECT_EQ(data.entryCount, 2u);
  // A key with bits outside 0x1101 is matched by its upper half (0 before version 2).
  ASSERT_EQ(LoadLensOtfData(first, 9, 105, matched, data), Status::kOk);
  EXPECT_EQ(data.lensId, 5u);
}

// ---- Recovery lens data ------------------------------------------------------------------------------------

RecoveryLensData SmallLensData() {
  OtfCoefficients c{2, 3, DoubleArray(36), DoubleArray(36)};
  for (size_t i = 0; i < 36; ++i) {
    c.re[i] = 0.5 + static_cast<double>(i);
    c.im[i] = -0.25 * static_cast<double>(i);
  }
  RecoveryLensData data;
  data.amount = 75;
  data.requestParameter = 1024;
  EXPECT_TRUE(StoreRecoveryLensData(1234.5, 1, 2586, std::move(c), data));
  return data;
}

std::vector<uint8_t> Export(const RecoveryLensData& data) {
  std::vector<uint8_t> block(RecoveryLensDataBytes(data));
  WriteRecoveryLensData(data, block);
  return block;
}

TEST(RecoveryLensData, ExportThenImportGivesTheRecordBack) {
  const RecoveryLensData data = SmallLensData();
  const std::vector<uint8_t> block = Export(data);
  ASSERT_EQ(block.size(), 2u * 2 * 3 * 48 + 48);
  RecoveryLensData back;
  ASSERT_TRUE(ImportRecoveryLensData(block, back));
  EXPECT_EQ(back.totalSize, block.size());
  EXPECT_EQ(back.version, 2);
  EXPECT_EQ(back.maxImageHeightCode, 2586u);
  EXPECT_EQ(back.focusReference, 1234.5);
  EXPECT_EQ(back.amount, 75);
  EXPECT_EQ(back.requestParameter, 1024);
  EXPECT_EQ(Export(back), block);
}

TEST(RecoveryLensData, ImportRefusesUnusableBlocks) {
  const std::vector<uint8_t> good = Export(SmallLensData());
  const auto with = [&](size_t at, auto value) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + at, &value, sizeof value);
    return b;
  };
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
  };
  const Case cases[] = {
      {"47 bytes", {good.begin(), good.begin() + 47}},
      {"one byte short", {good.begin(), good.end() - 1}},
      {"version 3", with(4, int32_t{3})},
      {"no terms", with(12, uint32_t{0})},
      {"no zones", with(8, uint32_t{0})},
      {"amount 0", with(32, 0.0)},
      {"amount above 100", with(32, 100.5)},
      {"coefficient not a number", with(48 + 8 * 5, nan)},
      {"imaginary coefficient not a number", with(48 + 8 * 36 + 8, nan)},
  };
  for (const Case& c : cases) {
    RecoveryLensData data;
    EXPECT_FALSE(ImportRecoveryLensData(c.block, data)) << c.what;
    EXPECT_FALSE(data.HasData()) << c.what;
  }
  RecoveryLensData oldVersion;
  ASSERT_TRUE(ImportRecoveryLensData(with(4, int32_t{1}), oldVersion));
  EXPECT_EQ(oldVersion.maxImageHeightCode, 0u);  // only from version 2 on
}

TEST(RecoveryLensData, StoringNothingLeavesTheRecordEmpty) {
  RecoveryLensData data = SmallLensData();
  EXPECT_FALSE(StoreRecoveryLensData(1, 0, 0, OtfCoefficients{}, data));
  EXPECT_FALSE(data.HasData());
  EXPECT_EQ(RecoveryLensDataBytes(data), 0u);
  EXPECT_EQ(data.amount, 75);  // the request's amount and parameter stay
}

// ---- Interpolation ---------------------------------------------------------------------------------------

// A grid of two zoom positions, two F-numbers and two focus distances, one row each.
LensOtfData TwoByTwoByTwo() {
  LensOtfData d;
  d.zoomCount = d.fNumberCount = d.focusCount = 2;
  d.fNumberRows = d.focusRows = 1;
  d.zoomPositions = {24, 70};
  d.fNumberTable = {4, 8};
  d.focusTable = {1000, 500};
  return d;
}

TEST(OtfInterpolation, CornerWeights) {
  const LensOtfData grid = TwoByTwoByTwo();
  ShootingCondition c;
  c.focalLength = 24;
  c.fNumber = 4;
  c.subjectDistance = 1000;
  OtfBrackets b = FindOtfBrackets(grid, c, false);
  EXPECT_EQ(b.weight, (std::array<double, 8>{1, 0, 0, 0, 0, 0, 0, 0}));  // on a grid point

  c.focalLength = 47;
  c.fNumber = 6;
  c.subjectDistance = 750;
  b = FindOtfBrackets(grid, c, false);
  for (double w : b.weight) EXPECT_DOUBLE_EQ(w, 0.125);

  c.focalLength = 12;  // below the grid: clamped, or extrapolated from the first two positions
  b = FindOtfBrackets(grid, c, false);
  EXPECT_EQ(b.index[0], 0);
  EXPECT_EQ(b.index[1], 0);
  b = FindOtfBrackets(grid, c, true);
  EXPECT_EQ(b.index[1], 1);
  EXPECT_GT(b.weight[0], 0.25);  // t_z = (70 - 12) / 46 > 1
  EXPECT_LT(b.weight[1], 0);

  c.subjectDistance = 5000;  // farther than the farthest distance
  b = FindOtfBrackets(grid, c, false);
  EXPECT_EQ(b.index[6], 0);
  EXPECT_EQ(b.index[7], 0);
}

TEST(OtfInterpolation, SplitsTheInterpolatedBlock) {
  // One condition: the coefficients come out as stored, reordered colour, zone, row, column.
  LensOtfData data;
  const std::vector<uint8_t> bytes = RecipeBytes({.skew = 0.3, .terms = 3, .zones = 2});
  ASSERT_EQ(LoadLensOtfData(bytes, 0, 0, ShippedLensDesignTables(), data), Status::kOk);
  OtfCoefficients c;
  ASSERT_EQ(LoadConditionOtf(data, RecipeCondition(), ShippedLensDesignTables(), nullptr, c), Status::kOk);
  ASSERT_EQ(c.count(), 3u * 3 * 2 * 3);
  // Stored: per row r and column c, 2 zones x 3 colours real, then imaginary.
  const auto stored = [&](uint32_t r, uint32_t col, bool imaginary, uint32_t zone, uint32_t colour) {
    return data.payload[(r * 3 + col) * 12 + (imaginary ? 6 : 0) + zone * 3 + colour];
  };
  for (uint32_t colour = 0; colour < 3; ++colour)
    for (uint32_t zone = 0; zone < 2; ++zone)
      for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t col = 0; col < 3; ++col) {
          const size_t i = ((colour * 2 + zone) * 3 + r) * 3 + col;
          EXPECT_EQ(c.re[i], stored(r, col, false, zone, colour));
          EXPECT_EQ(c.im[i], stored(r, col, true, zone, colour));
        }
}

// ---- Numeric kernels -----------------------------------------------------------------------------------

TEST(DesignNumerics, LegendrePolynomials) {
  EXPECT_EQ(LegendrePolynomial(0.3, 0), 1);
  EXPECT_EQ(LegendrePolynomial(0.3, 1), 0.3);
  EXPECT_DOUBLE_EQ(LegendrePolynomial(0.5, 3), -0.4375);
  EXPECT_DOUBLE_EQ(LegendrePolynomial(0.2, 4), (35 * 0.0016 - 30 * 0.04 + 3) / 8);
  for (int n = 0; n <= 100; ++n) EXPECT_NEAR(LegendrePolynomial(1.0, n), 1.0, 1e-12) << n;
  const DoubleArray basis = BuildLegendreBasis(5, 3, 0.5);  // x = 0, 0.5, 1
  EXPECT_DOUBLE_EQ(basis[1 * 5 + 3], -0.4375);
  for (int a = 0; a < 5; ++a) EXPECT_DOUBLE_EQ(basis[2 * 5 + a], 1.0);
}

TEST(DesignNumerics, DiffractionResponse) {
  const int w = 33;
  const DoubleArray mtf = DiffractionResponse(8.0, 0.5 / 156.25, w, kAllDesignColours);
  const size_t cells = w * w, centre = 16 * w + 16;
  for (int p = 0; p < 3; ++p) EXPECT_DOUBLE_EQ(mtf[p * cells + centre], 1.0);
  // Towards the edge the response falls, and shorter wavelengths (blue) keep more of it than red.
  const size_t edge = 16 * w + 32;
  EXPECT_LT(mtf[edge], 0.9);
  EXPECT_GE(mtf[2 * cells + edge], mtf[edge]);
  // At F/64 the edge of the grid lies past the cut-off for every wavelength.
  const DoubleArray closed = DiffractionResponse(64.0, 0.5 / 156.25, w, kAllDesignColours);
  EXPECT_EQ(closed[edge], 0.0);
  // Fewer colours give the same planes, red to blue.
  const auto samePlanes = [&](const DoubleArray& some, std::initializer_list<int> colours) {
    int plane = 0, differing = 0;
    for (const int c : colours) {
      for (size_t i = 0; i < cells; ++i) differing += some[plane * cells + i] != mtf[c * cells + i];
      ++plane;
    }
    return some.size() == colours.size() * cells && differing == 0;
  };
  EXPECT_TRUE(samePlanes(DiffractionResponse(8.0, 0.5 / 156.25, w, kDesignGreen), {1}));
  EXPECT_TRUE(samePlanes(DiffractionResponse(8.0, 0.5 / 156.25, w, kDesignRed | kDesignBlue), {0, 2}));
}

// The response is a function of the distance from the centre alone, falling outward, on odd and even
// grids (an even grid reaches one cell further left and up than right and down).
TEST(DesignNumerics, DiffractionResponseFollowsTheRadius) {
  for (const int w : {33, 32}) {
    const int c = w / 2;
    const DoubleArray mtf = DiffractionResponse(2.0, 0.5 / 156.25, w, kAllDesignColours);  // no cell beyond the cut-off
    const size_t cells = size_t(w) * w;
    for (int p = 0; p < 3; ++p) {
      std::map<int, double> byRadius;  // the squared distance from the centre, and its value
      for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
          const double v = mtf[p * cells + size_t(y) * w + x];
          ASSERT_GT(v, 0.0) << w << " " << x << "," << y;
          const auto [at, added] = byRadius.emplace((x - c) * (x - c) + (y - c) * (y - c), v);
          ASSERT_EQ(at->second, v) << w << " " << x << "," << y;
        }
      double previous = 2.0;
      for (const auto& [squared, v] : byRadius) {
        EXPECT_LE(v, previous) << w << " " << squared;
        previous = v;
      }
    }
  }
}

TEST(DesignNumerics, SeparableFormOfARankOneKernel) {
  const int n = 33, m = 17;
  std::vector<double> u(n), v(n), kernel(n * n), form(9 * m, -7.0);
  for (int i = 0; i < n; ++i) {
    u[i] = std::exp(-0.1 * (i - 16) * (i - 16));
    v[i] = 1.0 / (1 + std::abs(i - 16));
  }
  for (int r = 0; r < n; ++r)
    for (int s = 0; s < n; ++s) kernel[r * n + s] = u[r] * v[s];
  std::vector<double> original = kernel;
  DecomposeKernelsSeparable(kernel.data(), n, form.data(), 1, m);
  const double w0 = form[8 * m];
  for (int r = 0; r < m; ++r)
    for (int s = 0; s < m; ++s) EXPECT_NEAR(w0 * form[8 * r] * form[8 * s + 1], original[r * n + s], 1e-12);
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(form[8 * m + k], 0.0, 1e-9);
}

TEST(DesignNumerics, ComponentsStrongestFirstMissingOnesWeighNothing) {
  const int n = 5, m = 5;
  std::vector<double> kernel(n * n, 0.0), form(9 * m, -7.0);
  const double diagonal[n] = {3, 5, 4, 0, 0};
  for (int i = 0; i < n; ++i) kernel[i * n + i] = diagonal[i];
  DecomposeKernelsSeparable(kernel.data(), n, form.data(), 1, m);
  EXPECT_DOUBLE_EQ(form[8 * m + 0], 5);
  EXPECT_DOUBLE_EQ(form[8 * m + 1], 4);
  EXPECT_DOUBLE_EQ(form[8 * m + 2], 3);
  EXPECT_EQ(form[8 * m + 3], 0);                       // only three positive values: the fourth component is absent
  EXPECT_NEAR(std::abs(form[8 * 1 + 0]), 1.0, 1e-12);  // U(1, c0) of the component at index 1
  for (int j = 0; j < m; ++j) {
    EXPECT_EQ(form[8 * j + 6], 0);
    EXPECT_EQ(form[8 * j + 7], 0);
  }
}

// Random matrices of a given rank (a sum of that many random outer products), full and deficient, tall
// and square, each decomposed and checked against what a decomposition must be: a = U diag(w) V^T with
// V orthogonal, U's columns orthonormal where their value is not 0, values non-negative, and as many
// values above rounding as the rank.
TEST(DesignNumerics, SvdOfRandomAndRankDeficientMatrices) {
  struct Case {
    int rows, columns, rank;
  };
  const Case cases[] = {{1, 1, 1},  {6, 4, 4}, {5, 5, 5},   {17, 17, 17}, {33, 33, 33},
                        {12, 5, 1}, {9, 9, 3}, {33, 33, 2}, {8, 6, 0}};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (const auto& [rows, columns, rank] : cases) {
    SCOPED_TRACE(testing::Message() << rows << " x " << columns << " of rank " << rank);
    std::vector<double> a(size_t(rows) * columns, 0.0), w(columns, -1.0), v(size_t(columns) * columns);
    for (int t = 0; t < rank; ++t) {
      std::vector<double> x(rows), y(columns);
      for (double& e : x) e = uniform(random);
      for (double& e : y) e = uniform(random);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) a[r * columns + c] += x[r] * y[c];
    }
    const std::vector<double> original = a;
    SvdDecompose(a.data(), rows, columns, w.data(), v.data());
    const auto U = [&](int r, int k) { return a[r * columns + k]; };
    const auto V = [&](int r, int k) { return v[r * columns + k]; };
    const double largest = *std::max_element(w.begin(), w.end());
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        double sum = 0;
        for (int k = 0; k < columns; ++k) sum += U(r, k) * w[k] * V(c, k);
        ASSERT_NEAR(sum, original[r * columns + c], 1e-12) << r << "," << c;
      }
    int significant = 0;
    for (int k = 0; k < columns; ++k) {
      ASSERT_GE(w[k], 0.0) << k;
      if (w[k] > 1e-12 * largest) ++significant;
    }
    EXPECT_EQ(significant, rank);
    for (int i = 0; i < columns; ++i)
      for (int j = 0; j < columns; ++j) {
        double vv = 0, uu = 0;
        for (int r = 0; r < columns; ++r) vv += V(r, i) * V(r, j);
        for (int r = 0; r < rows; ++r) uu += U(r, i) * U(r, j);
        ASSERT_NEAR(vv, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
        if (w[i] > 1e-12 * largest && w[j] > 1e-12 * largest) {
          ASSERT_NEAR(uu, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
        }
      }
  }
}

// The values stay with their columns, unsorted, and a negative diagonal entry still gives a positive value.
TEST(DesignNumerics, SvdValuesAreNonNegativeAndUnsorted) {
  const int n = 4;
  const double diagonal[n] = {3, -5, 4, 0.5};
  std::vector<double> a(n * n, 0.0), w(n), v(n * n);
  for (int i = 0; i < n; ++i) a[i * n + i] = diagonal[i];
  SvdDecompose(a.data(), n, n, w.data(), v.data());
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(w[i], std::abs(diagonal[i]), 1e-15) << i;
    // U(i, i) V(i, i) carries the entry's sign; everything off the diagonal is 0.
    EXPECT_NEAR(a[i * n + i] * v[i * n + i], diagonal[i] < 0 ? -1.0 : 1.0, 1e-15) << i;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      EXPECT_NEAR(a[i * n + j], 0.0, 1e-15);
      EXPECT_NEAR(v[i * n + j], 0.0, 1e-15);
    }
  }
}

// A matrix with a NaN never converges: the decomposition gives up and the matrix is left as it came.
TEST(DesignNumerics, SvdThatDoesNotConvergeLeavesTheMatrix) {
  const int rows = 7, columns = 5;
  std::vector<double> a(rows * columns), w(columns), v(columns * columns);
  for (int i = 0; i < rows * columns; ++i) a[i] = std::cos(0.9 * i);
  a[12] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> original = a;
  SvdDecompose(a.data(), rows, columns, w.data(), v.data());
  EXPECT_EQ(std::memcmp(a.data(), original.data(), a.size() * sizeof(double)), 0);
}

// ---- Kernel and spectrum operations -------------------------------------------------------------------

TEST(SpectrumOps, QuadrantsFoldAndCrop) {
  ComplexStack in(64, 64, 1), out(64, 64, 1);
  in.re[32 * 64 + 32] = 1;
  in.im[32 * 64 + 32] = 2;
  SwapQuadrants(in, out);
  EXPECT_EQ(out.re[0], 1);
  EXPECT_EQ(out.im[0], 2);

  ComplexStack wide(129, 1, 1), folded(129, 1, 1);
  for (int x = 0; x < 129; ++x) wide.re[x] = x;
  FoldSpectrum(wide, folded);  // one row: y' = y, so each term counts twice
  EXPECT_EQ(folded.re[0], 2 * (0 + 64));
  EXPECT_EQ(folded.re[64], 2 * (64 + 0));
  EXPECT_EQ(folded.re[128], 2 * (128 + 64));

  ComplexStack square(129, 129, 1), cropped(64, 64, 1);
  for (int i = 0; i < 129 * 129; ++i) square.re[i] = i;
  CropCentre(square, cropped);
  EXPECT_EQ(cropped.re[0], 32 * 129 + 32);
  EXPECT_EQ(cropped.re[63 * 64 + 63], 95 * 129 + 95);
}

TEST(SpectrumOps, PsfAndOtfRoundTrip) {
  ComplexStack psf(8, 8, 2), otf(8, 8, 2), back(8, 8, 2);
  for (int p = 0; p < 2; ++p) {
    psf.rePlane(p)[4 * 8 + 4] = 0.5;
    psf.rePlane(p)[4 * 8 + 5] = 0.25;
    psf.rePlane(p)[3 * 8 + 4] = 0.25;
  }
  ConvertPsfOtf(psf, otf, Transform::kOtfFromPsf);
  EXPECT_NEAR(otf.rePlane(1)[4 * 8 + 4], 1.0, 1e-15);  // unit sum: 1 at zero frequency
  EXPECT_NEAR(otf.imPlane(1)[4 * 8 + 4], 0.0, 1e-15);
  ConvertPsfOtf(otf, back, Transform::kPsfFromOtf);
  for (size_t i = 0; i < psf.re.size(); ++i) EXPECT_NEAR(back.re[i], psf.re[i], 1e-15);
}

TEST(SpectrumOps, CleanPsfRemovesSpecksAndKeepsThePeak) {
  const int w = 16;
  struct Case {
    double speck;
    bool kept;
  };
  // The first pass smooths a speck to about 72 % of itself, so that 6 % of the peak is gone after the
  // second; 8 % survives both.
  for (const Case c : {Case{0.01, false}, Case{0.06, false}, Case{0.08, true}}) {
    std::vector<double> src(w * w, 0.0), dst(w * w, 0.0);
    src[8 * w + 8] = 1.0;
    src[3 * w + 12] = c.speck;
    CleanPsf(src.data(), dst.data(), w, w, 1);
    EXPECT_EQ(dst[3 * w + 12] > 0, c.kept) << c.speck;
    EXPECT_NEAR(std::accumulate(dst.begin(), dst.end(), 0.0), 1.0, 1e-12);
    EXPECT_GT(dst[8 * w + 8], 0.9);  // the peak is above 97 %: not smoothed
  }
}

TEST(SpectrumOps, KernelShaping) {
  std::vector<double> k(64 * 64, 0.0);
  k[32 * 64 + 32] = 1.0;
  k[32 * 64 + 33] = 0.5;   // odd column
  k[30 * 64 + 32] = 1e-5;  // below 1/16384 of the peak
  k[34 * 64 + 34] = 0.25;
  SparsifyKernels(k.data(), 64, 64, 1, true);
  EXPECT_EQ(k[32 * 64 + 33], 0);
  EXPECT_EQ(k[30 * 64 + 32], 0);
  EXPECT_DOUBLE_EQ(k[32 * 64 + 32], 0.8);
  std::vector<double> padded(65 * 65, -1.0);
  NormaliseAndPadKernels(k.data(), padded.data(), 64, 64, 1, true);
  EXPECT_NEAR(std::accumulate(padded.begin(), padded.end(), 0.0), 1.0, 1e-15);
  for (int i = 0; i < 65; ++i) {
    EXPECT_EQ(padded[64 * 65 + i], 0);
    EXPECT_EQ(padded[i * 65 + 64], 0);
  }
  std::vector<double> flat(33 * 33, 1.0), windowed(33 * 33);
  WindowKernels(flat.data(), windowed.data(), 33, 33, 16.0, 0.75, 1);
  // At |x - half| = c x half the axis factor is 1/e, whatever the power.
  const double alongRow = windowed[16 * 33 + 16 + 12] / windowed[16 * 33 + 16];
  EXPECT_NEAR(alongRow, std::exp(-1.0), 1e-12);
  std::vector<double> decimated(17 * 17);
  DecimateKernels(windowed.data(), decimated.data(), 33, 1);
  EXPECT_EQ(decimated[8 * 17 + 6], windowed[16 * 33 + 12]);
}

TEST(SpectrumOps, SymmetriseMirrorsTheUpperLeftQuadrant) {
  const int w = 8;
  std::vector<double> k(w * w);
  for (int i = 0; i < w * w; ++i) k[i] = 1 + (i * 7) % 5;
  SymmetriseKernels(k.data(), w, w, 1);
  for (int y = 1; y < w; ++y)
    for (int x = 1; x < w; ++x) {
      if (x == w / 2 || y == w / 2) continue;  // the centre row and column stay
      EXPECT_DOUBLE_EQ(k[y * w + x], k[x * w + y]);
      EXPECT_DOUBLE_EQ(k[y * w + x], k[y * w + (w - x)]);
      EXPECT_DOUBLE_EQ(k[y * w + x], k[(w - y) * w + x]);
    }
}

// ---- Lens parameter table --------------------------------------------------------------------------------

struct ParameterTable {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kLensParameterTableBytes, 0);
  void SetCount(int32_t n) { std::memcpy(&bytes[200712], &n, 4); }
  void Put(int entry, int pair, const char* name, double value) {
    const size_t at = 8 + 392 * static_cast<size_t>(entry) + 24 * static_cast<size_t>(pair);
    std::strncpy(reinterpret_cast<char*>(&bytes[at]), name, 16);
    std::memcpy(&bytes[at + 16], &value, 8);
    int32_t pairs;
    std::memcpy(&pairs, &bytes[8 + 392 * entry + 384], 4);
    pairs = std::max(pairs, pair + 1);
    std::memcpy(&bytes[8 + 392 * entry + 384], &pairs, 4);
  }
};

TEST(LensParameters, Lookup) {
  ParameterTable t;
  t.SetCount(3);
  t.Put(0, 0, "Key_LensId", 123.9);
  t.Put(0, 1, "Qim_Gwmax", 2.0);
  t.Put(0, 2, "Qim_Gwmax", 2.5);
  t.Put(0, 3, "qim_gwmin", 9.0);  // letter case differs: ignored
  t.Put(0, 4, "Qim_LensId", 45.7);
  t.Put(1, 0, "Key_LensId", 123);
  t.Put(1, 1, "Qim_Gwmin", 3.0);
  t.Put(2, 0, "Key_LensId", 7);
  t.Put(2, 1, "Qim_AmpM_shift", 0.2);

  const LensParameterRecord first = FindLensParameters(t.bytes, 123);
  EXPECT_EQ(first.gwMax, 2.5);  // the later pair of the first entry
  EXPECT_EQ(first.gwMin, 1.2);
  EXPECT_EQ(first.qimLensId, 45u);
  EXPECT_EQ(first.lensId, 123u);
  EXPECT_EQ(first.lowExponent, 0);

  const LensParameterRecord other = FindLensParameters(t.bytes, 99);  // no entry: the last one
  EXPECT_EQ(other.strengthShift, 0.2);
  EXPECT_EQ(other.qimLensId, 99u);

  const LensParameterRecord none = FindLensParameters(t.bytes, 0);
  EXPECT_EQ(none.gwMax, 2.3);
  EXPECT_EQ(none.qimLensId, 0u);

  t.SetCount(100000);  // never read past the table's 512 entries
  EXPECT_EQ(FindLensParameters(t.bytes, 123).gwMax, 2.5);
}

// ---- Response design ------------------------------------------------------------------------------------

TEST(RecoveryResponse, AFlatOtfNeedsNoCorrection) {
  ComplexStack otf(32, 32, 3), out(32, 32, 3);
  std::fill_n(otf.re.data(), otf.re.size(), 1.0);
  for (const double gain : {1.0, 4.0}) {
    ResponseDesign design;
    design.gain = gain;
    const bool met = DesignRecoveryResponse(otf, design, ShippedLensDesignTables(), DesignOverrides{}, out);
    for (size_t i = 0; i < out.re.size(); ++i) {
      ASSERT_NEAR(out.re[i], 1.0, 1e-15);
      ASSERT_NEAR(out.im[i], 0.0, 1e-15);
    }
    EXPECT_EQ(met, gain == 1.0);  // the bound of 1 lowers any other gain
  }
}

TEST(RecoveryResponse, AMildBlurIsInvertedUpToItsBound) {
  // The response never falls to a half: no limit but the largest gain of the plain inverse, 1 / min |H|.
  const int w = 32, c = 16;
  ComplexStack otf(w, w, 1), out(w, w, 1);
  double least = 1;
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) {
      const double r2 = ((x - c) * (x - c) + (y - c) * (y - c)) / double(c * c);
      otf.re[y * w + x] = std::exp(-0.3 * r2);
      least = std::min(least, otf.re[y * w + x]);
    }
  ResponseDesign design;
  design.gain = 3.0;
  design.fold = false;
  const bool met = DesignRecoveryResponse(otf, design, ShippedLensDesignTables(), DesignOverrides{}, out);
  double most = 0;
  for (size_t i = 0; i < out.re.size(); ++i) most = std::max(most, std::hypot(out.re[i], out.im[i]));
  EXPECT_DOUBLE_EQ(out.re[c * w + c], 1.0);
  EXPECT_NEAR(most, 1 / least, 0.01);
  EXPECT_FALSE(met);  // the bound, not the gain asked for, set the limit
}

// ---- Zone designs -----------------------------------------------------------------------------------------

TEST(ZoneDesign, RecipeCentreKernel) {
  Design d;
  ASSERT_EQ(d.Run(), Status::kOk);
  const ZoneKernelSet& k = d.kernels;
  ASSERT_EQ(k.columns, 8);
  ASSERT_EQ(k.rows, 6);
  ASSERT_TRUE(k.quadrantGrid);
  ASSERT_EQ(k.width, 65);
  const double* green = k.kernel(0, 1);  // the zone on the optical axis
  EXPECT_EQ(SameColourSupport(green, 65), 11);
  EXPECT_NEAR(green[32 * 65 + 32], 2.17, 0.02);
  double sum = 0;
  for (int i = 0; i < 65 * 65; ++i) {
    sum += green[i];
    if ((i / 65) % 2 == 1 || (i % 65) % 2 == 1) {
      ASSERT_EQ(green[i], 0) << i;  // same-colour taps only
    }
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // A real transfer function gives symmetric kernels.
  for (int y = 0; y < 65; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_NEAR(green[y * 65 + x], green[(64 - y) * 65 + x], 1e-12);
  // The coefficients went into the recovery lens data.
  EXPECT_TRUE(d.lensData.HasData());
  EXPECT_EQ(d.lensData.coefficients.terms, 17u);
}

TEST(ZoneDesign, PreparedLensDataGiveTheSameKernels) {
  Design first;
  ASSERT_EQ(first.Run(), Status::kOk);
  first.lensData.amount = 75;
  const std::vector<uint8_t> block = Export(first.lensData);
  Design second;
  second.otf = LensOtfData{};  // no lens data: the block alone
  ASSERT_TRUE(ImportRecoveryLensData(block, second.lensData));
  ASSERT_EQ(second.Run(), Status::kOk);
  ASSERT_EQ(second.kernels.taps.size(), first.kernels.taps.size());
  for (size_t i = 0; i < first.kernels.taps.size(); ++i)
    ASSERT_NEAR(second.kernels.taps[i], first.kernels.taps[i], 1e-12) << i;
}

}  // namespace
}  // namespace xel::lens

namespace xel::lens {
namespace {

// The whole-frame grid (the host keeps an optical-centre record with no offset).
Design WholeFrame(const scene::GaussianLensOptions& options) {
  Design d(options);
  d.host.centreRecordPresent = true;
  return d;
}

TEST(ZoneDesign, AnImaginaryPartGivesLopsidedKernelsMirroredAcrossTheFrame) {
  Design d = WholeFrame({.skew = 0.3});
  ASSERT_EQ(d.Run(), Status::kOk);
  const ZoneKernelSet& k = d.kernels;
  ASSERT_EQ(k.columns, 15);
  ASSERT_EQ(k.rows, 11);
  ASSERT_FALSE(k.quadrantGrid);
  const int size = k.width;
  const auto tap = [&](int zone, int x, int y) { return k.kernel(zone, 1)[y * size + x]; };
  // An off-axis zone: its kernel is not point-symmetric about its centre...
  const int zone = 2 * 15 + 3, mirror = 2 * 15 + 11;  // row 2, columns 3 and 11 (7 - 4, 7 + 4)
  double asymmetry = 0, largest = 0;
  for (int y = 0; y < size - 1; ++y)
    for (int x = 0; x < size - 1; ++x) {
      asymmetry = std::max(asymmetry, std::abs(tap(zone, x, y) - tap(zone, 64 - x, 64 - y)));
      largest = std::max(largest, std::abs(tap(zone, x, y)));
    }
  EXPECT_GT(asymmetry, 0.01 * largest);
  // ...and the zone mirrored about the frame's vertical centre line has the mirrored kernel.
  for (int y = 0; y < size - 1; ++y)
    for (int x = 0; x < size - 1; ++x)
      ASSERT_NEAR(tap(zone, x, y), tap(mirror, 64 - x, y), 1e-9 * largest) << x << " " << y;
  // Without the imaginary part the same zone is point-symmetric.
  Design real = WholeFrame({});
  ASSERT_EQ(real.Run(), Status::kOk);
  for (int y = 0; y < size - 1; ++y)
    for (int x = 0; x < size - 1; ++x) {
      const double* g = real.kernels.kernel(zone, 1);
      ASSERT_NEAR(g[y * size + x], g[(64 - y) * size + 64 - x], 1e-9) << x << " " << y;
    }
}

TEST(ZoneDesign, ResultsDoNotDependOnTheThreadCount) {
  std::vector<double> kernels[2];
  int run = 0;
  for (const uint32_t threads : {1u, 8u}) {
    SetWorkerThreadCount(threads);
    Design d({.skew = 0.2});
    ASSERT_EQ(d.Run(), Status::kOk);
    kernels[run++].assign(d.kernels.taps.data(), d.kernels.taps.data() + d.kernels.taps.size());
  }
  SetWorkerThreadCount(0);
  EXPECT_EQ(kernels[0], kernels[1]);
}

TEST(ZoneDesign, SamplingDensityChoosesTheGrid) {
  struct Case {
    double density;
    Status status;
  };
  for (const Case c : {Case{600, Status::kStageFailed}, Case{400, Status::kOk}, Case{250, Status::kOk}}) {
    Design d;
    d.request.condition.samplingDensity = c.density;
    EXPECT_EQ(d.Run(), c.status) << c.density;
    if (c.status != Status::kOk) continue;
    const double* green = d.kernels.kernel(5, 1);
    EXPECT_NEAR(std::accumulate(green, green + 65 * 65, 0.0), 1, 1e-12) << c.density;
  }
}

TEST(ZoneDesign, DiffractionGivesEveryZoneTheSameGreenKernel) {
  Design d;
  d.host.cameraModelIndex = 100;
  d.host.camera = CameraTraitsOfIndex(100).lens;
  d.host.pixelPitchNm = 4300;
  d.request.condition.fNumber = 22;  // the threshold is 0.0043 x 29 / 0.00656 = 19.009...
  d.request.condition.samplingDensity = 1e6 / 4300;
  ASSERT_EQ(d.Run(), Status::kOk);
  const size_t taps = 65 * 65;
  for (int zone = 0; zone < 48; ++zone)
    for (int p = 0; p < 3; ++p)
      ASSERT_EQ(std::memcmp(d.kernels.kernel(zone, p), d.kernels.kernel(0, 1), taps * 8), 0) << zone << " " << p;
  // That kernel is the green one of the condition's lens-free design of all three colours, on every other
  // tap; the red one differs from it.
  const ShootingCondition& c = d.request.condition;
  const ConditionDesign design{GetEffectiveFNumber(d.host, c.fNumber, false),
                               c.samplingDensity,
                               c.cameraModelIndex,
                               c.camera,
                               d.request.gain,
                               1.0};
  DoubleArray rgb(kConditionKernelDoubles);
  ASSERT_EQ(DesignRecoveryFilterForCondition(design, d.host, ShippedLensDesignTables(), d.overrides, rgb.span(), true),
            Status::kOk);
  const double* green = rgb.data() + 33 * 33;
  EXPECT_NE(std::memcmp(rgb.data(), green, 33 * 33 * 8), 0);
  int differing = 0;
  for (int y = 0; y < 65; ++y)
    for (int x = 0; x < 65; ++x)
      differing += d.kernels.kernel(0, 1)[y * 65 + x] != (x % 2 == 0 && y % 2 == 0 ? green[y / 2 * 33 + x / 2] : 0.0);
  EXPECT_EQ(differing, 0);
  // Below the threshold the lens data design the zones.
  Design lens;
  lens.host.cameraModelIndex = 100;
  lens.host.camera = CameraTraitsOfIndex(100).lens;
  lens.host.pixelPitchNm = 4300;
  lens.request.condition.fNumber = 16;
  lens.request.condition.samplingDensity = 1e6 / 4300;
  ASSERT_EQ(lens.Run(), Status::kOk);
  EXPECT_NE(std::memcmp(lens.kernels.kernel(0, 1), lens.kernels.kernel(47, 1), taps * 8), 0);
}

TEST(ZoneDesign, RefusesDataWithoutCoefficientsAndBarelyCorrectsAnOpaqueLens) {
  Design empty;
  empty.otf = LensOtfData{};
  EXPECT_EQ(empty.Run(), Status::kStageFailed);

  // A lens that transmits nothing gets no correction, one that blurs everything away next to none.
  Design blank;
  std::fill_n(blank.otf.payload.data(), blank.otf.payload.size(), 0.0);
  ASSERT_EQ(blank.Run(), Status::kOk);
  EXPECT_EQ(blank.kernels.kernel(0, 1)[32 * 65 + 32], 1.0);
  Design opaque({.sigmaMm = 1.0});
  ASSERT_EQ(opaque.Run(), Status::kOk);
  EXPECT_NEAR(opaque.kernels.kernel(0, 1)[32 * 65 + 32], 1.0, 0.01);
}

TEST(ZoneDesign, FillsTheRecoveryFilter) {
  Design d;
  ASSERT_EQ(d.Run(), Status::kOk);
  XelRecoveryFilter filter{};
  FillRecoveryFilterFromKernels(d.kernels, filter);
  EXPECT_EQ(filter.mode, 1);
  EXPECT_EQ(filter.zoneColumns, 8);
  EXPECT_EQ(filter.zoneRows, 6);
  EXPECT_EQ(filter.planes, 3);
  EXPECT_DOUBLE_EQ(filter.maxImageHeight, 21.635);
  // The quadrant grid is stored outermost row first: computed row 0 (the axis) is the last row.
  const XelRecoveryFilterEntry& axis = filter.entries[(5 * 8 + 0) * 3 + 1];
  ASSERT_EQ(axis.width, 65);
  EXPECT_EQ(std::memcmp(axis.taps, d.kernels.kernel(0, 1), 65 * 65 * 8), 0);
  ReleaseEntries(filter);
}

// An allocation that fails part way leaves no entry table behind (the sanitizers' leak check sees the
// taps); when none fails, a full grid keeps its rows in order.
TEST(ZoneDesign, FillingTheFilterFailsWhole) {
  ZoneKernelSet kernels;
  kernels.columns = 2;
  kernels.rows = 3;
  kernels.planes = 2;
  kernels.width = kernels.height = 3;
  kernels.taps = DoubleArray(2 * 3 * 2 * 9);
  for (size_t i = 0; i < kernels.taps.size(); ++i) kernels.taps[i] = double(i);
  constexpr long kAllocations = 1 + 2 * 3 * 2;  // the entry table, then the taps of each entry
  for (long failing = 1; failing <= kAllocations + 1; ++failing) {
    XelRecoveryFilter filter{};
    FailNthAllocation(failing);
    bool threw = false;
    try {
      FillRecoveryFilterFromKernels(kernels, filter);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    FailNthAllocation(0);
    EXPECT_EQ(threw, failing <= kAllocations) << failing;
    if (threw) {
      EXPECT_EQ(filter.entries, nullptr) << failing;
      continue;
    }
    for (int zone = 0; zone < 6; ++zone)
      for (int p = 0; p < 2; ++p)
        ASSERT_EQ(filter.entries[zone * 2 + p].taps[0], kernels.kernel(zone, p)[0]) << zone << " " << p;
    ReleaseEntries(filter);
  }
}

TEST(RadialDesign, TenKernelsAlongTheDiagonal) {
  Design d;
  ZoneKernelSet radial;
  ASSERT_EQ(DesignRadialRecoveryFilter(d.request, d.otf, d.lensData, radial, nullptr), Status::kOk);
  EXPECT_EQ(radial.columns, 10);
  EXPECT_EQ(radial.rows, 1);
  EXPECT_FALSE(d.lensData.HasData());  // the radial design stores nothing
  // Further out the lens blurs no less here, and the kernels do not get weaker.
  const auto strength = [&](int zone) {
    double s = 0;
    for (int i = 0; i < 65 * 65; ++i) s += radial.kernel(zone, 1)[i] * radial.kernel(zone, 1)[i];
    return std::sqrt(s);
  };
  EXPECT_NEAR(strength(0), strength(9), 1e-9);  // the recipe blurs every zone alike
}

// ---- Zone steps ---------------------------------------------------------------------------------------------

TEST(ZoneSteps, InterpolationBetweenImageHeights) {
  ComplexStack zones(1, 1, 10 * 3), out(1, 1, 3);
  for (int z = 0; z < 10; ++z)
    for (int p = 0; p < 3; ++p) zones.re[z * 3 + p] = 10.0 * z + p;
  struct Case {
    double height, expected;
  };
  for (const Case c : {Case{2.25, 22.5}, Case{0, 0}, Case{9, 90}, Case{12, 90}, Case{-1, -10}}) {
    InterpolateZoneOtf(zones, 10, c.height, out);
    EXPECT_DOUBLE_EQ(out.re[0], c.expected) << c.height;
    EXPECT_DOUBLE_EQ(out.re[2], c.expected + 2) << c.height;
  }
}

TEST(ZoneSteps, RotationAndEvaluation) {
  ComplexStack in(9, 9, 1), out(9, 9, 1);
  for (int i = 0; i < 81; ++i) {
    in.re[i] = i;
    in.im[i] = -i;
  }
  ASSERT_TRUE(RotateSpectrum(in, out, 0, 1));
  for (int i = 0; i < 81; ++i) EXPECT_EQ(out.re[i], in.re[i]);
  ASSERT_TRUE(RotateSpectrum(in, out, 1, 0));  // a quarter turn: the right of the centre moves up
  EXPECT_EQ(out.re[0 * 9 + 4], in.re[4 * 9 + 8]);
  EXPECT_FALSE(RotateSpectrum(in, out, 1.0000001, 0));

  // One term of constant value: the real part is flat, the imaginary part odd along the rows.
  OtfCoefficients c{1, 1, DoubleArray(3), DoubleArray(3)};
  c.re[1] = 0.8;
  c.im[1] = 0.25;
  const ComplexStack zone = EvaluateZoneOtf(c, 9, 0.5);
  const double* re = zone.rePlane(1);
  const double* im = zone.imPlane(1);
  EXPECT_EQ(re[0], 0.8);
  EXPECT_EQ(re[80], 0.8);
  EXPECT_EQ(im[1 * 9 + 2], 0.25);
  EXPECT_EQ(im[7 * 9 + 2], -0.25);
  EXPECT_EQ(im[1 * 9 + 6], 0.25);
  EXPECT_EQ(im[4 * 9 + 6], 0.25);  // the centre row is not negated
}

// ---- The lens-free design ---------------------------------------------------------------------------------------

// f/8 at 4300 samples a millimetre with a gain of 3: a kernel that sharpens.
ConditionDesign SharpeningCondition() {
  ConditionDesign design;
  design.fNumber = 8;
  design.samplingDensity = 1e6 / 4300;
  design.gain = 3;
  return design;
}

TEST(ConditionDesign, KernelsAndTheirSeparableForm) {
  RecoveryDesignSettings host;
  ConditionDesign design = SharpeningCondition();
  std::vector<double> raw(kConditionKernelDoubles);
  ASSERT_EQ(DesignRecoveryFilterForCondition(design, host, ShippedLensDesignTables(), DesignOverrides{}, raw, true),
            Status::kOk);
  for (int p = 0; p < 3; ++p) {
    const double* k = raw.data() + p * 33 * 33;
    EXPECT_NEAR(std::accumulate(k, k + 33 * 33, 0.0), 1.0, 1e-12);
    EXPECT_GT(k[16 * 33 + 16], 1.0);  // it sharpens
  }
  std::vector<double> separable(kSeparableDoubles);
  ASSERT_EQ(
      DesignRecoveryFilterForCondition(design, host, ShippedLensDesignTables(), DesignOverrides{}, separable, false),
      Status::kOk);
  // The four components rebuild the kernel's first 17 rows and columns.
  const double* form = separable.data() + 9 * 17;  // green
  const double* k = raw.data() + 33 * 33;
  for (int r = 0; r < 17; ++r)
    for (int s = 0; s < 17; ++s) {
      double sum = 0;
      for (int c = 0; c < 4; ++c) sum += form[8 * 17 + c] * form[8 * r + 2 * c] * form[8 * s + 2 * c + 1];
      EXPECT_NEAR(sum, k[r * 33 + s], 1e-6);
    }
  // The half grid works too.
  design.scale = 0.75;
  EXPECT_EQ(DesignRecoveryFilterForCondition(design, host, ShippedLensDesignTables(), DesignOverrides{}, raw, true),
            Status::kOk);
}

// A colour's kernel does not depend on the colours designed beside it, and the kept colours come in the
// order red, green, blue.
TEST(ConditionDesign, TheColoursAskedForAreThoseOfTheFullDesign) {
  RecoveryDesignSettings host;
  ConditionDesign design = SharpeningCondition();
  const LensDesignTables& tables = ShippedLensDesignTables();
  for (double scale : {1.0, 0.75})
    for (bool raw : {true, false}) {
      design.scale = scale;
      const size_t perColour = (raw ? kConditionKernelDoubles : kSeparableDoubles) / 3;
      design.colours = kAllDesignColours;
      // Both buffers start alike: the separable form leaves the last slots of each colour as they were.
      std::vector<double> all(3 * perColour, -1.0);
      ASSERT_EQ(DesignRecoveryFilterForCondition(design, host, tables, DesignOverrides{}, all, raw), Status::kOk);
      // The colours' kernels differ, so that one taken for another shows.
      for (int a = 0; a < 3; ++a)
        ASSERT_FALSE(std::equal(all.begin() + a * perColour, all.begin() + (a + 1) * perColour,
                                all.begin() + (a + 1) % 3 * perColour))
            << a;
      for (uint8_t colours : {kDesignRed, kDesignGreen, kDesignBlue, uint8_t{kDesignRed | kDesignBlue}}) {
        design.colours = colours;
        std::vector<double> some(2 * perColour, -1.0);
        ASSERT_EQ(DesignRecoveryFilterForCondition(design, host, tables, DesignOverrides{}, some, raw), Status::kOk);
        std::vector<double> expected;
        for (int c = 0; c < 3; ++c)
          if (colours & (1 << c))
            expected.insert(expected.end(), all.begin() + c * perColour, all.begin() + (c + 1) * perColour);
        expected.resize(some.size(), -1.0);  // the rest of the buffer is left alone
        EXPECT_EQ(some, expected) << "colours " << int(colours) << ", scale " << scale << (raw ? ", raw" : "");
      }
    }
  std::vector<double> one(kConditionKernelDoubles / 3);
  for (uint8_t colours : {uint8_t{0}, uint8_t{8}, uint8_t{kDesignGreen | 8}, uint8_t{kDesignRed | kDesignGreen}}) {
    design.colours = colours;  // none, one that is no colour, that one beside green, more than the buffer holds
    EXPECT_EQ(DesignRecoveryFilterForCondition(design, host, tables, DesignOverrides{}, one, true),
              Status::kInvalidArgument)
        << int(colours);
  }
}

TEST(ConditionDesign, SensorReaders) {
  RecoveryDesignSettings host;
  host.lensAperture = {0, 0, 0, 3072, 0};
  EXPECT_EQ(GetEffectiveFNumber(host, 5.6, true), 4.0);
  EXPECT_EQ(GetEffectiveFNumber(host, 5.6, false), 5.6);  // a = 0
  host.lensAperture = {1, 1536, 3072, 0, 0};
  host.aperturePercent = 50;
  EXPECT_EQ(GetEffectiveFNumber(host, 5.6, false), 1.0);

  LensDesignTables tables;
  const LensDesignTables::ModelOlpf rows[] = {{7, 3, 1.2124}, {8, 0, 9.0}};
  tables.modelOlpf = rows;
  host.cameraModelIndex = 7;
  EXPECT_EQ(GetOlpfParameters(host, tables).mode, 3u);
  host.cameraModelIndex = 8;
  EXPECT_EQ(GetOlpfParameters(host, tables).d1, 0.0);
  host.cameraModelIndex = 100;
  host.camera.hostOlpf = true;  // its filter comes from the host
  host.olpfMode = 5;
  host.olpfD1 = 1500;
  EXPECT_EQ(GetOlpfParameters(host, tables).d1, 1.5);

  std::vector<double> olpf(65 * 65), aperture(65 * 65);
  for (uint32_t mode : {0u, 1u, 2u, 3u, 4u}) {
    ComputeSensorResponses(olpf.data(), aperture.data(), 65, 65, OlpfParameters{mode, 1.4, 0}, false, 1.0);
    EXPECT_DOUBLE_EQ(olpf[32 * 65 + 32], 1.0) << mode;
    EXPECT_DOUBLE_EQ(aperture[32 * 65 + 32], 1.0);
  }
  EXPECT_NEAR(aperture[32 * 65 + 64], 0.0, 1e-15);  // the pixel aperture's first zero at the grid edge
}

// The responses cell by cell, each factor worked out where it is used, for every mode on a grid that is not
// square, on both ranges and at a scale other than 1: the responses agree to the bit.
TEST(RecoveryDesignSteps, SensorResponsesAgreeWithACellByCellReading) {
  constexpr double kPi = std::numbers::pi;
  const auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(t) / t; };
  constexpr int kW = 37, kH = 23;
  for (const bool halfRange : {false, true})
    for (const uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) {
      const OlpfParameters p{mode, 1.37, 0.61};
      const double scale = 0.83, range = halfRange ? 2.0 : 4.0, k = mode == 0 ? 0.0 : (kPi / 2) / p.d1;
      std::vector<double> olpf(kW * kH), aperture(kW * kH);
      ComputeSensorResponses(olpf.data(), aperture.data(), kW, kH, p, halfRange, scale);
      int differing = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const double fx = x * range / (kW - 1) - range / 2, fy = range / 2 - y * range / (kH - 1);
          const double sx = fx * scale, sy = fy * scale;
          double expected = std::cos(sy * k) * std::cos(sx * k);
          if (mode == 0) expected = 1;
          if (mode == 2) expected = std::cos(sx * k);
          if (mode == 3) expected = std::cos(sy * k);
          if (mode == 4) expected = (std::cos(sy * kPi * 6 * 0.5 / 11.5) + std::cos(sx * kPi * 14.46 * 0.5 / 11.5)) / 2;
          if (mode == 5)
            expected = (std::cos(sx * (kPi / 2) / p.d1) + std::cos(sy * (kPi / 2) / p.d1)) / 2 *
                       std::cos(sx * (kPi / 2) / p.d2) * std::cos(sy * (kPi / 2) / p.d2);
          const size_t i = static_cast<size_t>(y) * kW + x;
          differing += olpf[i] != expected || aperture[i] != sinc(fx * kPi / 2) * sinc(fy * kPi / 2);
        }
      EXPECT_EQ(differing, 0) << "mode " << mode << (halfRange ? ", half range" : "");
    }
}

}  // namespace
}  // namespace xel::lens
