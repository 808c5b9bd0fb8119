// The small units of the renderers: look-ups, hue gain, colour units, the gain curve, the falloff rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/cpu.h"
#include "core/pq.h"
#include "render/chroma_units.h"
#include "render/hdr_output.h"
#include "render/hue_gain.h"
#include "render/lookup.h"
#include "render/rgb_stages.h"
#include "render/working_scale.h"

namespace xel::render {
namespace {

// Doubles the same to the bit, NaN included.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Lookup, OneDimensionalInterpolatesAndHoldsItsEnds) {
  std::vector<double> table(1024);
  for (int i = 0; i < 1024; ++i) table[i] = i * i;
  EXPECT_DOUBLE_EQ(LookupLut1024(10.25, table.data()), 100 + 21 * 0.25);
  EXPECT_DOUBLE_EQ(LookupLut1024(-3.0, table.data()), 0.0);
  EXPECT_DOUBLE_EQ(LookupLut1024(1023.0, table.data()), 1023.0 * 1023);
  EXPECT_DOUBLE_EQ(LookupLut1024(5000.0, table.data()), 1023.0 * 1023);
  EXPECT_DOUBLE_EQ(LookupLut1024(-7.5, nullptr), -7.5);  // no table: the argument itself
  EXPECT_DOUBLE_EQ(LookupLut1024(std::nan(""), table.data()), 0.0);
}

// The look-up over a row, four samples at a time, against the three steps of its rule read one sample at a
// time: at both ends of every table size, just inside and past them, at infinities and NaN (taken as 0),
// over tables whose last entries are infinite or NaN, on a count that leaves a tail of single samples.
TEST(Lookup, RowMatchesTheRuleAtTheEndsOfTheRange) {
  auto rule = [](double x, const std::vector<double>& table) {
    const double last = static_cast<double>(table.size() - 1);
    x = x != x ? 0.0 : x < 0.0 ? 0.0 : x > last ? last : x;
    const size_t i = static_cast<size_t>(x), i1 = std::min(i + 1, table.size() - 1);
    return table[i] + (table[i1] - table[i]) * (x - static_cast<double>(i));
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  uint64_t state = 11;
  auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state >> 40) / 16777216.0;  // 0..1
  };
  for (const int n : {2, 1024, 65536, 80000})
    for (const double lastEntry : {0.0, inf, nan}) {
      std::vector<double> table(n);
      for (double& v : table) v = next() * 2000.0 - 1000.0;
      if (!(lastEntry == 0.0)) table[n - 1] = lastEntry;
      const double top = n - 1;
      std::vector<double> x = {-1e300,
                               -1.0,
                               -0.0,
                               0.0,
                               0.25,
                               1.0,
                               top - 1.0,
                               top - 0.5,
                               std::nextafter(top, 0.0),
                               top,
                               std::nextafter(top, inf),
                               top + 0.5,
                               1e300,
                               inf,
                               -inf,
                               nan};
      while (x.size() < 37) x.push_back(next() * (n + 2.0) - 1.0);
      const int count = static_cast<int>(x.size());
      for (const bool avx2 : {false, true}) {
        DisableAvx2ForTesting(!avx2);
        std::vector<double> out(count);
        Vectorised([&] { LookupLinearRow(table.data(), n, x.data(), out.data(), count); });
        for (int k = 0; k < count; ++k)
          ASSERT_TRUE(SameBits(out[k], rule(x[k], table)))
              << "n " << n << ", x " << x[k] << ", last entry " << lastEntry << ", avx2 " << avx2;
      }
    }
  DisableAvx2ForTesting(false);
}

// One channel of a colour table that is zero but for the given corners of cell (0, 0, 0).
std::vector<double> CornerTable(std::initializer_list<std::pair<int, double>> corners) {
  std::vector<double> t(kColourTableEntries, 0.0);
  for (auto [corner, value] : corners) {
    const int i = corner >> 2 & 1, j = corner >> 1 & 1, k = corner & 1;
    t[(i * 33 + j) * 33 + k] = value;
  }
  return t;
}

TEST(Lookup, TetrahedraFollowTheOrderOfTheFractions) {
  // Corner bits: 4 steps the first input, 2 the second, 1 the third.
  const auto table = CornerTable({{4, 2048.0}, {6, 4096.0}, {7, 8192.0}, {1, 16384.0}});
  struct Case {
    double x, y, z, expected;
  };
  // fx >= fy >= fz: corners 000, 100, 110, 111 with weights 2048 - fx, fx - fy, fy - fz, fz.
  // fz > fy > fx: corners 000, 001, 011, 111.
  const Case cases[] = {
      {1500, 1000, 500, ((1500 - 1000) * 2048.0 + (1000 - 500) * 4096.0 + 500 * 8192.0) / 2048},
      {500, 1000, 1500, ((1500 - 1000) * 16384.0 + 500 * 8192.0) / 2048},
      {1000, 1000, 1000, 1000 * 8192.0 / 2048},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Lut3dTetrahedral33(c.x, c.y, c.z, table.data()).r, c.expected);
}

TEST(Lookup, BuiltinTableIsTheIdentityUpToTheLastGridPoint) {
  for (double v : {0.0, 1234.5, 40000.0, 65535.0}) {
    const Rgb out = Lut3dTetrahedral33(v, 65535.0 - v, v / 2, BuiltinColourTable());
    EXPECT_NEAR(out.r, v, 1e-9);
    EXPECT_NEAR(out.g, 65535.0 - v, 1e-9);
    EXPECT_NEAR(out.b, v / 2, 1e-9);
  }
  const Rgb top = Lut3dTetrahedral33(70000, 65536, 90000, BuiltinColourTable());
  EXPECT_EQ(top.r, 65536.0);
  EXPECT_EQ(top.b, 65536.0);
}

// Samples where the tetrahedral choice and the cell bounds are most at risk: exact grid points, equal
// fractions on two or three axes, values below 0 and past the last point, infinities and NaN; then
// pseudo-random ones.
std::vector<Rgb> HardColourSamples(int count) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  std::vector<Rgb> v = {{0, 0, 0},           {2048, 4096, 65536},   {1000, 3048, 500}, {1000, 1000, 300},
                        {300, 1000, 1000},   {1000, 300, 1000},     {777, 2825, 4873}, {-1, 5000, 70000},
                        {-3000, -10, 66000}, {65535, 65535, 65535}, {nan, 100, 200},   {100, nan, nan},
                        {inf, -inf, 1000},   {1e12, -1e12, 4096.5}};
  uint64_t state = 99;
  auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state >> 40) / 16777216.0;  // 0..1
  };
  while (static_cast<int>(v.size()) < count)
    v.push_back({next() * 72000 - 3000, next() * 72000 - 3000, next() * 72000 - 3000});
  return v;
}

TEST(Lookup, TetrahedralRowMatchesTheOneSampleForm) {
  std::vector<double> table(kColourTableEntries);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<double>((i * 2654435761u) % 70001);
  const std::vector<Rgb> in = HardColourSamples(203);
  const int n = static_cast<int>(in.size());
  std::vector<double> x(n), y(n), z(n), r(n), g(n), b(n);
  for (int i = 0; i < n; ++i) x[i] = in[i].r, y[i] = in[i].g, z[i] = in[i].b;
  for (const bool avx2 : {false, true}) {
    DisableAvx2ForTesting(!avx2);
    Vectorised(
        [&] { Lut3dTetrahedral33Row(table.data(), x.data(), y.data(), z.data(), r.data(), g.data(), b.data(), n); });
    for (int i = 0; i < n; ++i) {
      const Rgb want = Lut3dTetrahedral33(x[i], y[i], z[i], table.data());
      ASSERT_TRUE(SameBits(r[i], want.r) && SameBits(g[i], want.g) && SameBits(b[i], want.b))
          << "sample " << i << " (" << x[i] << ", " << y[i] << ", " << z[i] << "), avx2 " << avx2;
    }
  }
  DisableAvx2ForTesting(false);
}

// The library's own table with its corners formed from their coordinates against the same table read,
// bit for bit, on the samples most at risk (grid points, ties, both ends, infinities and NaN), and in every
// cell of every axis (the last one past the grid) with the fractions in each of their six orders.
TEST(Lookup, BuiltinTableRowMatchesTheTableRead) {
  std::vector<Rgb> in = HardColourSamples(203);
  const double fractions[6][3] = {{1500, 900, 300}, {1500, 300, 900}, {900, 300, 1500},
                                  {300, 900, 1500}, {300, 1500, 900}, {900, 1500, 300}};
  for (int cell = 0; cell <= kColourGrid; ++cell)
    for (const auto& f : fractions) {
      const int other = kColourGrid - cell;  // the other axes in cells across the grid
      in.push_back({2048.0 * cell + f[0], 2048.0 * other + f[1], 2048.0 * (cell * 7 % 34) + f[2]});
      in.push_back({2048.0 * other + f[0], 2048.0 * (cell * 7 % 34) + f[1], 2048.0 * cell + f[2]});
    }
  const int n = static_cast<int>(in.size());
  std::vector<double> x(n), y(n), z(n), r(n), g(n), b(n), r0(n), g0(n), b0(n);
  for (int i = 0; i < n; ++i) x[i] = in[i].r, y[i] = in[i].g, z[i] = in[i].b;
  for (const bool avx2 : {false, true}) {
    DisableAvx2ForTesting(!avx2);
    Vectorised([&] {
      BuiltinColourTableRow(x.data(), y.data(), z.data(), r.data(), g.data(), b.data(), n);
      Lut3dTetrahedral33Row(BuiltinColourTable(), x.data(), y.data(), z.data(), r0.data(), g0.data(), b0.data(), n);
    });
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(SameBits(r[i], r0[i]) && SameBits(g[i], g0[i]) && SameBits(b[i], b0[i]))
          << "sample " << i << " (" << x[i] << ", " << y[i] << ", " << z[i] << "), avx2 " << avx2;
  }
  DisableAvx2ForTesting(false);
}

// The tetrahedral look-up read from its rule on its own terms: each row of conditions names the corners
// it steps to, the weights come from the fractions in that row's order, the cell from a saturating
// truncation. No row holds for a NaN fraction, which gives NaN on every channel.
Rgb PlainTetrahedral(double x, double y, double z, const double* table) {
  constexpr int kX = 4, kY = 2, kZ = 1;  // corner bits: the axes a corner has stepped
  int lower[3], upper[3];
  double f[3];
  const double v[3] = {x, y, z};
  for (int a = 0; a < 3; ++a) {
    const double scaled = v[a] * 0.00048828125;
    const int cell = scaled != scaled          ? 0
                     : scaled >= 2147483647.0  ? std::numeric_limits<int>::max()
                     : scaled <= -2147483648.0 ? std::numeric_limits<int>::min()
                                               : static_cast<int>(scaled);
    lower[a] = std::clamp(cell, 0, 32);
    upper[a] = std::min(lower[a] + 1, 32);
    f[a] = v[a] - cell * 2048.0;
  }
  const double fx = f[0], fy = f[1], fz = f[2];
  struct Row {
    bool holds;
    int second, third;
  };
  const Row rows[] = {{fx >= fy && fy >= fz, kX, kX | kY}, {fx >= fz && fz > fy, kX, kX | kZ},
                      {fz > fx && fx >= fy, kZ, kX | kZ},  {fz > fy && fy > fx, kZ, kY | kZ},
                      {fy >= fz && fz > fx, kY, kY | kZ},  {fy > fx && fx >= fz, kY, kX | kY}};
  const Row* row = std::find_if(std::begin(rows), std::end(rows), [](const Row& r) { return r.holds; });
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (row == std::end(rows)) return {nan, nan, nan};
  auto fraction = [&](int bits) { return bits == kX ? fx : bits == kY ? fy : fz; };
  const double largest = fraction(row->second), middle = fraction(row->third & ~row->second);
  const double smallest = fraction(7 & ~row->third);
  const double weights[4] = {2048.0 - largest, largest - middle, middle - smallest, smallest};
  const int corners[4] = {0, row->second, row->third, 7};
  auto corner = [&](int k, int channel) {
    const int i = corners[k] & kX ? upper[0] : lower[0], j = corners[k] & kY ? upper[1] : lower[1];
    const int l = corners[k] & kZ ? upper[2] : lower[2];
    return table[((i + 33 * channel) * 33 + j) * 33 + l];
  };
  double out[3];
  for (int c = 0; c < 3; ++c)
    out[c] = (weights[0] * corner(0, c) + weights[1] * corner(1, c) + weights[2] * corner(2, c) +
              weights[3] * corner(3, c)) *
             0.00048828125;
  return {out[0], out[1], out[2]};
}

// The same value, or NaN on both sides (which NaN a sum of several carries is not the look-up's concern).
bool SameValue(double a, double b) { return SameBits(a, b) || (a != a && b != b); }

// The row form over the samples, with and without AVX2, and the one-sample form, against the plain reading.
void ExpectTetrahedralForms(const std::vector<double>& table, const std::vector<double>& x,
                            const std::vector<double>& y, const std::vector<double>& z) {
  const int n = static_cast<int>(x.size());
  std::vector<double> r(n), g(n), b(n);
  for (const bool avx2 : {false, true}) {
    DisableAvx2ForTesting(!avx2);
    Vectorised(
        [&] { Lut3dTetrahedral33Row(table.data(), x.data(), y.data(), z.data(), r.data(), g.data(), b.data(), n); });
    for (int i = 0; i < n; ++i) {
      const Rgb want = PlainTetrahedral(x[i], y[i], z[i], table.data());
      const Rgb one = Lut3dTetrahedral33(x[i], y[i], z[i], table.data());
      ASSERT_TRUE(SameValue(r[i], want.r) && SameValue(g[i], want.g) && SameValue(b[i], want.b))
          << "row form, sample " << i << " (" << x[i] << ", " << y[i] << ", " << z[i] << "), avx2 " << avx2;
      ASSERT_TRUE(SameValue(one.r, want.r) && SameValue(one.g, want.g) && SameValue(one.b, want.b))
          << "one-sample form, sample " << i << " (" << x[i] << ", " << y[i] << ", " << z[i] << ")";
    }
  }
  DisableAvx2ForTesting(false);
}

// Against the plain reading on every order of the fractions, their ties, grid points and values outside
// the grid.
TEST(Lookup, TetrahedralRowMatchesTheTableOfConditions) {
  std::vector<double> table(kColourTableEntries);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<double>((i * 2654435761u) % 70001) - 3000;
  uint64_t state = 5;
  auto next = [&](int n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(n));
  };
  // Cells from below the grid to past its end, fractions from a few values so that ties are common.
  const double fractions[] = {0.0, 0.5, 512.0, 1024.0, 1024.0, 2047.0, 2047.75};
  std::vector<double> x, y, z;
  for (int i = 0; i < 4000; ++i) {
    double v[3];
    for (double& c : v) c = (next(38) - 2) * 2048.0 + fractions[next(7)];
    x.push_back(v[0]), y.push_back(v[1]), z.push_back(v[2]);
  }
  ExpectTetrahedralForms(table, x, y, z);
}

// On a table with finite entries most of the time, a corner of weight 0 holding an infinity makes the
// value NaN: so a tie resolved by another row than the first matching one, invisible over finite entries,
// shows. Every order and every tie of the three fractions (three levels on three axes), in cells below,
// inside and past the grid, signed zeros, infinities and NaN; the row form and the one-sample form.
TEST(Lookup, TetrahedralTiesTakeTheFirstMatchingRow) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  std::vector<double> table(kColourTableEntries);
  for (size_t i = 0; i < table.size(); ++i) table[i] = i % 5 == 2 ? inf : static_cast<double>((i * 40503u) % 65537);
  std::vector<double> x, y, z;
  auto add = [&](double a, double b, double c) { x.push_back(a), y.push_back(b), z.push_back(c); };
  const double levels[] = {0.0, 700.0, 1900.5};
  const int cells[] = {-1, 0, 17, 31, 32, 33};
  for (int cx : cells)
    for (int cy : cells)
      for (int cz : cells)
        for (double lx : levels)
          for (double ly : levels)
            for (double lz : levels) add(cx * 2048.0 + lx, cy * 2048.0 + ly, cz * 2048.0 + lz);
  add(-0.0, 0.0, 0.0), add(0.0, -0.0, 0.0), add(-0.0, -0.0, -0.0), add(2048.0, -0.0, 2048.0);
  add(65536.0, 65535.0, -0.0), add(inf, 1000.0, 1000.0), add(1000.0, -inf, 1000.0), add(inf, inf, 5.0);
  add(nan, 1000.0, 1000.0), add(1000.0, 1000.0, nan), add(1e300, -1e300, 4096.0);
  // Not a multiple of four: the last few take the one-sample form.
  ExpectTetrahedralForms(table, x, y, z);
}

// The road over rows, in chunks, against the road of one pixel, with tables that are not the identity and
// with and without the intensity table.
TEST(HdrRoad, RowMatchesTheOnePixelRoad) {
  uint64_t state = 7;
  auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state >> 40) / 16777216.0;
  };
  std::vector<double> tone(65536), colour(kColourTableEntries), intensity(1024), decode(65536), encode(80000);
  for (double& v : tone) v = next() * 70000 - 1000;
  for (double& v : colour) v = next() * 70000;
  for (double& v : intensity) v = next() * 1100;
  for (double& v : decode) v = next() * 10000;
  for (double& v : encode) v = next() * 1.1;
  const std::vector<Rgb> in = HardColourSamples(203);
  const int n = static_cast<int>(in.size());
  const double* const intensityTables[] = {intensity.data(), nullptr};
  for (const double* intensityTable : intensityTables)
    for (const bool avx2 : {false, true}) {
      DisableAvx2ForTesting(!avx2);
      const HdrTables tables{tone.data(), colour.data(), intensityTable, decode.data(), encode.data()};
      std::vector<double> r(n), g(n), b(n);
      for (int i = 0; i < n; ++i) r[i] = in[i].r, g[i] = in[i].g, b[i] = in[i].b;
      HdrRoadRow(tables, r.data(), g.data(), b.data(), n);
      for (int i = 0; i < n; ++i) {
        const Rgb want = HdrRoad(tables, in[i]);
        ASSERT_TRUE(SameBits(r[i], want.r) && SameBits(g[i], want.g) && SameBits(b[i], want.b))
            << "pixel " << i << ", avx2 " << avx2 << ", intensity table " << (intensityTable != nullptr);
      }
    }
  DisableAvx2ForTesting(false);
}

// Linear interpolation over n entries from its rule: x held to 0..n - 1 (NaN taken as 0).
double PlainLinear(double x, const double* table, int n) {
  x = x != x ? 0.0 : std::min(std::max(x, 0.0), n - 1.0);
  const int i = static_cast<int>(x), i1 = std::min(i + 1, n - 1);
  return table[i] + (table[i1] - table[i]) * (x - i);
}

// The high-dynamic-range road read from its rule step by step, each product and sum in the order written
// there, with the plain look-ups above.
Rgb PlainHdrRoad(const HdrTables& t, Rgb in) {
  auto tone = [&](double v) {
    v = std::min(std::max(v, 0.0), 65535.0);
    const int i = static_cast<int>(v), i1 = std::min(i + 1, 65535);
    const double f = std::min(v - i, 1.0);
    return (1.0 - f) * t.tone[i] + f * t.tone[i1];
  };
  const Rgb q = PlainTetrahedral(tone(in.r), tone(in.g), tone(in.b), t.colour);
  const double r = PlainLinear(q.r, t.decode, 65536), g = PlainLinear(q.g, t.decode, 65536);
  const double b = PlainLinear(q.b, t.decode, 65536);
  auto pq = [&](double v) { return 1023.0 * PlainLinear(8.0 * v, t.encode, 80000); };
  const double l = pq(0.412109375 * r + 0.52392578125 * g + 0.06396484375 * b);
  const double m = pq(0.166748046875 * r + 0.720458984375 * g + 0.11279296875 * b);
  const double s = pq(0.024169921875 * r + 0.075439453125 * g + 0.900390625 * b);
  double intensity = std::min(std::max(0.5 * l + 0.5 * m, 0.0), 1023.0);
  if (t.intensity != nullptr) intensity = PlainLinear(intensity, t.intensity, 1024);
  const double ct = (1.61376953125 * l - 3.323486328125 * m + 1.709716796875 * s) / 1.3;
  const double cp = (4.378173828125 * l - 4.24560546875 * m - 0.132568359375 * s) / 1.3;
  auto linear = [&](double v) { return PlainLinear(v / 1023.0 * 65535.0, t.decode, 65536); };
  const double l2 = linear(intensity + 0.008609037037932726 * ct + 0.11102962500302596 * cp);
  const double m2 = linear(intensity - 0.008609037037932726 * ct - 0.11102962500302596 * cp);
  const double s2 = linear(intensity + 0.5600313357106792 * ct - 0.32062717498731885 * cp);
  auto code = [&](double v) {
    return std::min(std::max(65535.0 * PlainLinear(8.0 * v, t.encode, 80000), 0.0), 65535.0);
  };
  const double r2 = code(3.436606694333079 * l2 - 2.5064521186562705 * m2 + 0.06984542432319149 * s2);
  const double g2 = code(-0.7913295555989289 * l2 + 1.983600451792291 * m2 - 0.192270896193362 * s2);
  const double b2 = code(-0.025949899690592672 * l2 - 0.09891371471172646 * m2 + 1.1248636144023192 * s2);
  const Rgb o = PlainTetrahedral(r2, g2, b2, BuiltinColourTable());
  auto code16 = [](double v) { return std::min(std::max(v, 0.0), 65535.0); };
  return {code16(o.r), code16(o.g), code16(o.b)};
}

// The road over rows against its plain reading. The tone table is the identity up to 40000, so that grid
// points and equal fractions reach the host's colour table, whose infinite entries make a tie resolved
// otherwise show (as NaN, which decoding takes as code 0); past 40000 it bends beyond the grid. Row
// lengths that end inside a chunk and inside a vector.
TEST(HdrRoad, RowMatchesItsPlainReading) {
  const double inf = std::numeric_limits<double>::infinity();
  uint64_t state = 17;
  auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state >> 40) / 16777216.0;
  };
  std::vector<double> tone(65536), colour(kColourTableEntries), intensity(1024), decode(65536), encode(80000);
  for (int i = 0; i < 65536; ++i) tone[i] = i < 40000 ? i : 40000.0 + (i - 40000) * 1.3;
  for (size_t i = 0; i < colour.size(); ++i) colour[i] = i % 7 == 3 ? inf : next() * 70000 - 2000;
  for (double& v : intensity) v = next() * 1100;
  for (double& v : decode) v = next() * 10000;
  for (double& v : encode) v = next() * 1.1;
  std::vector<Rgb> in = {{-0.0, 0.0, 0.0},        {0.0, -0.0, 2048.0},      {2048.0, 2048.0, 4096.0},
                         {1000.0, 1000.0, 300.0}, {300.0, 1000.0, 1000.0},  {1000.0, 300.0, 1000.0},
                         {39999.5, 65535.0, 1.0}, {65535.0, 65534.5, 0.5},  {65536.0, 70000.0, -5.0},
                         {inf, -inf, 1e300},      {-1e300, 12345.0, 2048.0}};
  const double levels[] = {0.0, 512.0, 2047.0};
  for (int cell : {0, 5, 19})
    for (double lx : levels)
      for (double ly : levels)
        for (double lz : levels) in.push_back({cell * 2048.0 + lx, (cell + 1) * 2048.0 + ly, cell * 2048.0 + lz});
  while (in.size() < 203) in.push_back({next() * 72000 - 3000, next() * 72000 - 3000, next() * 72000 - 3000});
  const double* const intensityTables[] = {intensity.data(), nullptr};
  for (const double* intensityTable : intensityTables) {
    const HdrTables tables{tone.data(), colour.data(), intensityTable, decode.data(), encode.data()};
    for (const bool avx2 : {false, true}) {
      DisableAvx2ForTesting(!avx2);
      for (const int count : {1, 3, 6, 67, 203}) {
        std::vector<double> r(count), g(count), b(count);
        for (int i = 0; i < count; ++i) r[i] = in[i].r, g[i] = in[i].g, b[i] = in[i].b;
        HdrRoadRow(tables, r.data(), g.data(), b.data(), count);
        for (int i = 0; i < count; ++i) {
          const Rgb want = PlainHdrRoad(tables, in[i]);
          ASSERT_TRUE(SameBits(r[i], want.r) && SameBits(g[i], want.g) && SameBits(b[i], want.b))
              << "pixel " << i << " of " << count << " (" << in[i].r << ", " << in[i].g << ", " << in[i].b << "), avx2 "
              << avx2 << ", intensity table " << (intensityTable != nullptr);
        }
      }
    }
  }
  DisableAvx2ForTesting(false);
}

// The matrix of doubles over a row against its rule read per sample: the three products summed in order,
// truncated toward zero into 32 bits, NaN giving 0 and sums beyond the range its nearer end. Eleven samples
// (two vectors and three single ones), words at both ends of the range, sums beyond it, an infinite
// coefficient and a NaN one.
TEST(Matrix, RowOfDoublesMatchesTheRulePerSample) {
  constexpr double kInf = std::numeric_limits<double>::infinity(), kNan = std::numeric_limits<double>::quiet_NaN();
  const double coefficients[9] = {0.299, -1.5, 2.75, kInf, 0.5, -0.125, 1.0, kNan, -3.0e-3};
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  const int32_t a[11] = {0, 1, -1, kMax, kMin, 7, -7, 123456, -99999, kMax, 3};
  const int32_t b[11] = {0, 0, 1, 1, -1, kMin, kMax, -2000, 2001, 0, -5};
  const int32_t c[11] = {0, kMin, kMax, -3, 3, 99, -100, 65535, -65535, kMax, 11};
  auto rule = [](double v) -> int32_t {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return kMax;
    if (v <= -2147483648.0) return kMin;
    return static_cast<int32_t>(std::trunc(v));
  };
  const MatrixD matrix{coefficients};
  int32_t out[3][11];
  int32_t* const rows[3] = {out[0], out[1], out[2]};
  ApplyRow(matrix, a, b, c, rows, 11);
  int nonZero = 0;
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 11; ++i) {
      const double* m = coefficients + 3 * r;
      const int32_t want = rule(m[0] * a[i] + m[1] * b[i] + m[2] * c[i]);
      EXPECT_EQ(out[r][i], want) << "row " << r << ", sample " << i;
      nonZero += want != 0 && want != kMin && want != kMax;
    }
  EXPECT_GE(nonZero, 5);  // not only the ends and the NaN row
}

// Host limits may cross (a code limit of 0 or below, a negative output limit): the maximum with the lower
// bound is taken first, so the upper one wins.
TEST(Clamp, CrossedLimitsGiveTheUpperOne) {
  struct Case {
    int32_t v, lo, hi, expected;
  };
  const Case cases[] = {{3, 10, 5, 5},  {7, 10, 5, 5},   {20, 10, 5, 5},
                        {0, 1, -1, -1}, {-9, 0, 100, 0}, {50, 0, 100, 50}};
  for (const Case& c : cases) EXPECT_EQ(Clamp(c.v, c.lo, c.hi), c.expected) << c.v << " in " << c.lo << ".." << c.hi;
  EXPECT_EQ(Clamp64(-4, 0, -1), -1);
  EXPECT_EQ(Clamp64(int64_t{1} << 40, 0, 65535), 65535);
}

TEST(HueGain, AngleOnTheCircleOf384) {
  struct Case {
    int c1, c2, hue;
  };
  const Case cases[] = {{100, 0, 0},       {100, 100, 48}, {0, 100, 96}, {-100, 0, 192},
                        {-100, -100, 240}, {0, -100, 288}, {67, 33, 32}, {0, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(ComputeHueAngle384(c.c1, c.c2), c.hue) << c.c1 << "," << c.c2;
}

// Every sector's curve a constant 4 x offset (knees far out, slopes 0).
XelHueGainUnit FlatSectors(std::initializer_list<int> offsets) {
  XelHueGainUnit u{};
  int s = 0;
  for (int offset : offsets) {
    u.curveKnot1[s] = u.curveKnot2[s] = u.curveKnot3[s] = 100000;
    u.curveOffset1[s] = offset;
    ++s;
  }
  return u;
}

TEST(HueGain, ScalesBySectorAndBlendsNeighbours) {
  XelHueGainUnit half = FlatSectors({512, 512, 512, 512, 512, 512});
  // Gain 2048 / 4096, rounded with the asymmetric term below zero.
  Ycc out = AdjustHueSectorGain(half, {500, 1000, -1001});
  EXPECT_EQ(out.y, 500);
  EXPECT_EQ(out.c1, 500);
  EXPECT_EQ(out.c2, -501);
  half.bypass = 1;
  out = AdjustHueSectorGain(half, {500, 1000, -1001});
  EXPECT_EQ(out.c1, 1000);
  EXPECT_EQ(out.c2, -1001);

  // Hue 32 lies half-way through sector 0 (gain 1.0) toward sector 1 (gain 0.5): 0.75.
  const XelHueGainUnit blend = FlatSectors({1024, 512, 512, 512, 512, 512});
  out = AdjustHueSectorGain(blend, {0, 67, 33});
  EXPECT_EQ(out.c1, (3072 * 67 + 2048) >> 12);
  EXPECT_EQ(out.c2, (3072 * 33 + 2048) >> 12);
}

TEST(ChromaUnits, LumaMixAndItsQuarters) {
  XelLumaMixUnit unit{8, 8};
  LumaMix m = MixLumaUnit(unit, 1000, 2000, 0);
  EXPECT_EQ(m.lumaMix, 1500);  // c + ((b - c) + (a - c)) / 2
  EXPECT_EQ(m.lumaQuarter, 375);
  EXPECT_EQ(m.maxQuarter, 500);
  unit = {3, -77};
  EXPECT_EQ(MixLumaUnit(unit, 4000, 4000, 4000).lumaMix, 4000);
  EXPECT_EQ(MixLumaUnit(unit, -9, -8, -20).maxQuarter, 0);
}

TEST(ChromaUnits, SignedMergeBySignAndMagnitude) {
  EXPECT_EQ(SignedMerge(5, -3, 0), 1);
  EXPECT_EQ(SignedMerge(5, 3, 0), 5);
  EXPECT_EQ(SignedMerge(-5, 3, -2), -1);  // -5 and -2 agree: -5; then averaged with 3
  EXPECT_EQ(SignedMerge(0, 0, 7), 7);
  // 1024 and -1024 share bit 10 and their magnitude: the second one wins the tie.
  EXPECT_EQ(SignedMerge(1024, -1024, 0), -1024);
  EXPECT_EQ(SignedMerge(-1024, 1024, 0), 1024);
  // p agrees with r, q does not: the tie of p and r gives r (-1024), then the mean with q.
  EXPECT_EQ(SignedMerge(1024, 5, -1024), -510);
}

// Limits that are all 512, weighted by 256 and -256 into 1024 and -1024, tie in the merges of both outputs;
// the row form must settle the tie as the per-sample form does.
TEST(ChromaUnits, LimitRowSettlesMergeTiesLikeThePerSampleLimit) {
  XelChromaLimitUnit unit{};
  for (int k = 0; k < 3; ++k) {
    unit.levelMode[k] = 1;  // level L >> 4, aux L; every level rule 0: limit 0
    XelChromaLimitBlock& b = unit.limit[k];
    b.edge0 = b.edge1 = 7 << 8 | 3 << 5;  // angle 32, nothing inverted: 32 x (C1 >> 4), unscaled
    b.normLow = 1 << 11;                  // x 1
    b.normHigh = 1 << 11 | 2047;
    b.differenceShift = b.levelShift = 4;
    b.rise = 0;
    b.fall = 2047;
  }
  for (int i = 0; i < 3; ++i)
    unit.combine[0].weightA[i] = unit.combine[1].weightB[i] = i == 0 ? 256 : i == 1 ? -256 : 0;
  // C1 256, C2 0, L 512: every limit min(512, 512, 1023, 1023, 1023) = 512; both merges give -1024.
  // P1 = 256 + (-1024 x 256) >> 10 = 0; P2 = (-1024 x 256) >> 10 + 0 = -256.
  const ChromaPair p = LimitChroma(unit, 256, 0, 512);
  EXPECT_EQ(p.c1, 0);
  EXPECT_EQ(p.c2, -256);
  constexpr int kCount = 19;  // past one vector of 8 or 16 lanes, with a tail
  std::vector<int32_t> c1(kCount, 256), c2(kCount, 0), luma(kCount, 512), p1(kCount), p2(kCount);
  LimitChromaRow(unit, {c1.data(), c2.data(), luma.data(), p1.data(), p2.data(), kCount});
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(p1[i], 0) << i;
    EXPECT_EQ(p2[i], -256) << i;
  }
}

TEST(ChromaUnits, ZeroLimitUnitPassesTheDifferencesWithinFifteenBits) {
  const XelChromaLimitUnit zero{};
  ChromaPair p = LimitChroma(zero, 1234, -5678, 3000);
  EXPECT_EQ(p.c1, 1234);
  EXPECT_EQ(p.c2, -5678);
  p = LimitChroma(zero, 20000, -20000, 0);
  EXPECT_EQ(p.c1, 16383);
  EXPECT_EQ(p.c2, -16384);
}

// The row form of the chroma limit against the per-sample form, over units whose words sweep every edge
// mode and scale code, both shift directions, the norm codes, the combine flags, disabled limits and
// combines that weigh none, on a row of odd length. Most units keep every term of the limit blocks inside its range, so
// that the limits and their merges are seldom 0; the others take words and samples from the whole range.
TEST(ChromaUnits, LimitRowMatchesThePerSampleLimit) {
  uint32_t seed = 12345;
  auto next = [&seed](int32_t lo, int32_t hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
  };
  constexpr int kCount = 203;
  std::vector<int32_t> c1(kCount), c2(kCount), luma(kCount), p1(kCount), p2(kCount);
  int nonZero = 0;
  for (int unitIndex = 0; unitIndex < 96; ++unitIndex) {
    const bool wide = unitIndex % 4 == 3;
    XelChromaLimitUnit unit{};
    for (int k = 0; k < 3; ++k) {
      unit.levelMode[k] = next(0, 2);
      const bool coarse = unit.levelMode[k] == 1;
      unit.levelRule[k] = wide ? XelChromaLevelRule{next(0, 4095),   next(0, 1),    next(-200, 200),
                                                    next(-200, 200), next(0, 2047), next(0, 3000)}
                               : XelChromaLevelRule{next(0, 300),  next(0, 1),   next(-20, 20),
                                                    next(-20, 20), next(0, 300), next(0, 2000)};
      XelChromaLimitBlock& b = unit.limit[k];
      // The edge words' scale codes cycle through 0..7 with the unit, their modes through 0..3.
      b.edge0 = (unitIndex % 8) << 8 | (unitIndex % 4) << 5 | next(0, 31) | next(0, 1) << 7;
      b.edge1 = ((unitIndex / 8 + 3) % 8) << 8 | ((unitIndex / 4 + 1) % 4) << 5 | next(0, 63);
      b.normLow = next(0, 7) << 11 | next(0, 2047);
      b.normHigh = next(0, 7) << 11 | (wide ? next(0, 2047) : next(1200, 2047));
      b.differenceShift = wide ? next(-3, 12) : next(0, 5);
      b.rise = next(0, 3) << 11 | (wide ? next(0, 2047) : next(0, 200));
      b.fall = next(0, 3) << 11 | (wide ? next(0, 2047) : next(1900, 2047));
      // Not wide: the level a of the block is about the luminance.
      b.levelShift = wide ? next(-2, 9) : coarse ? 4 : -1;
    }
    // One unit in six weighs no limit in its first combine block, one in six in neither.
    for (XelChromaCombineBlock& c : unit.combine) {
      const bool unweighed = unitIndex % 6 == 5 || (unitIndex % 6 == 4 && &c == &unit.combine[0]);
      c.flags = next(0, 3);
      for (int i = 0; i < 3; ++i)
        c.disable[i] = next(0, 5) == 0, c.weightA[i] = unweighed ? 0 : next(-300, 300),
        c.weightB[i] = unweighed ? 0 : next(-300, 300);
    }
    for (int i = 0; i < kCount; ++i) {
      const int32_t range = wide ? 40000 : 16000;
      c1[i] = i % 17 == 0 ? 0 : next(-range, range);
      c2[i] = i % 13 == 0 ? 0 : next(-range, range);
      luma[i] = wide ? next(-100, 70000) : next(0, 1000);
    }
    LimitChromaRow(unit, {c1.data(), c2.data(), luma.data(), p1.data(), p2.data(), kCount});
    for (int i = 0; i < kCount; ++i) {
      const ChromaPair expected = LimitChroma(unit, c1[i], c2[i], luma[i]);
      ASSERT_EQ(p1[i], expected.c1) << "unit " << unitIndex << ", sample " << i;
      ASSERT_EQ(p2[i], expected.c2) << "unit " << unitIndex << ", sample " << i;
      nonZero += expected.c1 != c2[i] + (c2[i] >> 1) || expected.c2 != c1[i] + (c1[i] >> 1);
    }
  }
  EXPECT_GT(nonZero, 96 * kCount / 2);  // the limits shaped most samples
}

// The row forms of the luminance index and the chroma scale against their per-sample forms, over swept units
// and rows of odd length. Half the index units keep the bell's words on the 10-bit circle; the others, and
// the scale units, take words from far outside it.
TEST(ChromaUnits, IndexAndScaleRowsMatchThePerSampleUnits) {
  uint32_t seed = 777;
  auto next = [&seed](int32_t lo, int32_t hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(int64_t{hi} - lo + 1));
  };
  constexpr int kCount = 203;
  std::vector<int32_t> quarter(kCount), maxQuarter(kCount), index(kCount), p1(kCount), p2(kCount), f1(kCount),
      f2(kCount);
  std::vector<int32_t> seen(1024, 0);
  for (int unitIndex = 0; unitIndex < 160; ++unitIndex) {
    const bool wide = unitIndex % 2 == 1;
    const int32_t lo = wide ? -5000 : 0, hi = wide ? 5000 : 1023;
    XelLumaIndexUnit u{
        unitIndex % 4, unitIndex / 4 % 2, unitIndex / 8 % 2, unitIndex / 16 % 5, next(lo, hi),
        next(lo, hi),  next(lo, hi),      next(lo, hi),      next(lo, hi),       next(0, wide ? 4000 : 511)};
    for (int i = 0; i < kCount; ++i) {
      quarter[i] = i % 7 == 0 ? next(-100, 5000) : next(0, 1023);
      maxQuarter[i] = i % 5 == 0 ? i : next(0, 1023);
    }
    LumaIndexRow(u, {quarter.data(), maxQuarter.data(), index.data(), kCount});
    for (int i = 0; i < kCount; ++i) {
      ASSERT_EQ(index[i], ComputeLumaIndex(u, quarter[i], maxQuarter[i])) << "unit " << unitIndex << ", sample " << i;
      ++seen[index[i]];
    }

    // One scale unit in four takes its gains from the whole 32-bit range, so that the products wrap.
    XelChromaScaleUnit scale{};
    const bool anyGain = unitIndex % 4 == 1;
    auto gain = [&] {
      seed = seed * 1664525u + 1013904223u;
      return anyGain ? static_cast<int32_t>(seed) : next(-300, 300);
    };
    for (int q = 0; q < 4; ++q) scale.gain1[q] = gain(), scale.gain2[q] = gain();
    scale.fixedLevel = unitIndex % 3 == 0 ? next(-2, 3) : 0;
    scale.fullWeight = next(0, 1);
    scale.halve = next(0, 1);
    scale.shiftCode = next(0, 7);
    for (int i = 0; i < kCount; ++i) p1[i] = next(-16384, 16383), p2[i] = next(-16384, 16383);
    ScaleChromaRow(scale, {p1.data(), p2.data(), index.data(), f1.data(), f2.data(), kCount});
    for (int i = 0; i < kCount; ++i) {
      const ChromaPair expected = ScaleChroma(scale, {p1[i], p2[i]}, index[i], 128);
      ASSERT_EQ(f1[i], expected.c1) << "unit " << unitIndex << ", sample " << i;
      ASSERT_EQ(f2[i], expected.c2) << "unit " << unitIndex << ", sample " << i;
    }
  }
  // The bell shaped the index: it took many values, not only its ends and offsets.
  EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](int32_t n) { return n > 0; }), 500);

  // A zero span at a zero distance, inside the bell: the zero denominator gives r = 511, so the weight is
  // peak x 511 / 512 (510 here) above the offset of 512.
  const XelLumaIndexUnit flat{2, 0, 0, 0, 0, 0, 0, -1024, -1024, 511};
  const int32_t zero = 0;
  int32_t flatIndex = -1;
  LumaIndexRow(flat, {&zero, &zero, &flatIndex, 1});
  EXPECT_EQ(flatIndex, 512 + 510);
  EXPECT_EQ(ComputeLumaIndex(flat, 0, 0), 512 + 510);
}

TEST(ChromaUnits, ScaleWithFixedLevelIgnoresTheIndex) {
  XelChromaScaleUnit unit{};
  unit.fixedLevel = 1;
  for (int q = 0; q < 4; ++q) unit.gain1[q] = unit.gain2[q] = 64;
  for (int level : {0, 700, 1023}) {
    const ChromaPair f = ScaleChroma(unit, {1000, -1000}, level, 128);
    EXPECT_EQ(f.c1, 500);   // (256 x 1000 + 256) >> 9
    EXPECT_EQ(f.c2, -500);  // (-256000 + 255) >> 9
  }
  // Without the fixed level the index scales: level 256 with gain 64 and shift 7 is a quarter.
  unit.fixedLevel = 0;
  EXPECT_EQ(ScaleChroma(unit, {1000, 0}, 256, 128).c1, (128 * 1000 + 256) >> 9);
  // The quadrant of (P1, P2) by bit 14 picks gain slot 0, 1, 3, 2.
  unit.gain1[3] = 128;
  EXPECT_EQ(ScaleChroma(unit, {-1000, 1000}, 256, 128).c1, (256 * -1000 + 255) >> 9);
}

// The scale's products and its rounding sum are the host's 32-bit words: where they pass the range they
// wrap, on the row (vectors and the last samples, with and without AVX2) as in the per-sample form.
TEST(ChromaUnits, ScaleWrapsAsTheHostsWords) {
  struct Case {
    int32_t fixedLevel, level, gain, p1, f1;
  };
  const Case cases[] = {
      // Level 512, shift 7: 512 x 2^23 is 2^32, which wraps to 0; (0 + 256) >> 9 = 0.
      {1, 0, 1 << 23, 100, 0},
      // 512 x (2^23 + 1) wraps to 512; (512 >> 7) x 100 = 400; (400 + 256) >> 9 = 1.
      {1, 0, (1 << 23) + 1, 100, 1},
      // Level 1: (2^31 - 1) >> 7 = 2^24 - 1; x 128 = 2^31 - 128, and + 256 wraps below zero: -2^31 + 128,
      // >> 9 gives -2^22, held at -16384.
      {0, 1, INT32_MAX, 128, -16384},
      // x 127 stays in range: (2130706305 + 256) >> 9 = 4161536, held at 16383.
      {0, 1, INT32_MAX, 127, 16383},
      // -2^31 >> 7 = -2^24; x -128 = 2^31, which wraps to -2^31: + 255, >> 9, held at -16384.
      {0, 1, INT32_MIN, -128, -16384},
  };
  constexpr int kCount = 11;  // one vector of eight and three single samples
  for (const Case& c : cases) {
    XelChromaScaleUnit unit{};
    unit.fixedLevel = c.fixedLevel;
    for (int q = 0; q < 4; ++q) unit.gain1[q] = c.gain;  // every quadrant alike: P1 < 0 changes it
    const std::vector<int32_t> p1(kCount, c.p1), p2(kCount, 0), level(kCount, c.level);
    EXPECT_EQ(ScaleChroma(unit, {c.p1, 0}, c.level, 128).c1, c.f1) << c.gain << " x " << c.p1;
    for (const bool avx2 : {false, true}) {
      DisableAvx2ForTesting(!avx2);
      std::vector<int32_t> f1(kCount, -1), f2(kCount, -1);
      ScaleChromaRow(unit, {p1.data(), p2.data(), level.data(), f1.data(), f2.data(), kCount});
      for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(f1[i], c.f1) << c.gain << " x " << c.p1 << ", sample " << i << ", avx2 " << avx2;
        EXPECT_EQ(f2[i], 0) << "sample " << i;
      }
    }
  }
  DisableAvx2ForTesting(false);
}

// A chroma limit whose three limits bite on nearly every sample (the larger edge, the norms and the level
// terms all above 0), so that a combine's weights and its "0 where none bites" flag show in the result.
XelChromaLimitUnit BitingLimitUnit() {
  XelChromaLimitUnit unit{};
  const int32_t edge = 7 << 8 | 32, level[3] = {-3, 2, -4};  // angle 32, unscaled
  for (int k = 0; k < 3; ++k) {
    unit.levelMode[k] = k == 1;
    unit.levelRule[k] = {100 * k, 0, 0, 0, 0, 0};
    unit.limit[k] = {1 << 7 | 3 << 5 | edge, 1 << 5 | edge, 1 << 11, 1 << 11 | 2047, 4 + k, 0, 2047, level[k]};
  }
  return unit;
}

// The row leaves the limits out only where neither combine reads them: a single weight of the six in
// either block, or the flag that gives 0 where no limit bites, whatever the other bits of the flag word,
// must bring them back. Each unit against the per-sample limit, with and without AVX2.
TEST(ChromaUnits, LimitRowLeavesTheLimitsOutOnlyWhereNoCombineReadsThem) {
  constexpr int kCount = 37;
  std::vector<int32_t> c1(kCount), c2(kCount), luma(kCount), p1(kCount), p2(kCount);
  for (int i = 0; i < kCount; ++i) {
    c1[i] = i % 9 == 0 ? 0 : (i * 2371) % 44000 - 22000;  // past both ends of 15 bits
    c2[i] = i % 7 == 0 ? 0 : 21000 - (i * 1733) % 42000;
    luma[i] = i % 11 == 0 ? 0 : (i * 97) % 3000;
  }
  for (const int32_t flags : {0, 1, 2, 3, -4, -3, -1, 1 << 20})
    for (int weight = -1; weight < 12; ++weight) {  // -1: no weight at all
      XelChromaLimitUnit unit = BitingLimitUnit();
      unit.combine[0].flags = flags;
      unit.combine[1].flags = flags & 1;  // the second block zeroes nothing
      if (weight >= 0) {
        XelChromaCombineBlock& block = unit.combine[weight / 6];
        int32_t* words = weight % 6 < 3 ? block.weightA : block.weightB;
        words[weight % 3] = weight % 2 == 0 ? 90 : -70;
      }
      // Samples where the limit is not the pass-through held to 15 bits, which a unit that reads no limit
      // gives everywhere and one that reads them must not.
      int shaped = 0;
      for (int i = 0; i < kCount; ++i) {
        const ChromaPair expected = LimitChroma(unit, c1[i], c2[i], luma[i]);
        shaped += expected.c1 != Clamp(c1[i], -16384, 16383) || expected.c2 != Clamp(c2[i], -16384, 16383);
      }
      if (weight >= 0 || (flags & 2) != 0)
        EXPECT_GT(shaped, 0) << "flags " << flags << ", weight " << weight;
      else
        EXPECT_EQ(shaped, 0) << "flags " << flags;
      for (const bool avx2 : {false, true}) {
        DisableAvx2ForTesting(!avx2);
        LimitChromaRow(unit, {c1.data(), c2.data(), luma.data(), p1.data(), p2.data(), kCount});
        for (int i = 0; i < kCount; ++i) {
          const ChromaPair expected = LimitChroma(unit, c1[i], c2[i], luma[i]);
          ASSERT_EQ(p1[i], expected.c1) << "flags " << flags << ", weight " << weight << ", sample " << i;
          ASSERT_EQ(p2[i], expected.c2) << "flags " << flags << ", weight " << weight << ", sample " << i;
        }
      }
    }
  DisableAvx2ForTesting(false);
}

TEST(ChromaUnits, BellRisesFromItsStartTowardItsPeak) {
  XelLumaIndexUnit unit{};
  unit.bellStart = 300, unit.bellRise = 500, unit.bellCentre = 500, unit.bellFall = 600, unit.bellEnd = 700;
  unit.bellPeak = 400;
  EXPECT_EQ(BellWeight(unit, 250), 0);  // left of the start
  // x = 450: span 200, position 150, width 200; 22500 and 40000 shifted by 5 give r = 703 x 512 / 1250 = 287.
  EXPECT_EQ(BellWeight(unit, 450), (400 * 287) >> 9);
  unit.scaleCode = 1;
  EXPECT_EQ(ComputeLumaIndex(unit, 450 * 4, 0), 256 + 2 * ((400 * 287) >> 9));
  unit.negate = 1;
  EXPECT_EQ(ComputeLumaIndex(unit, 450 * 4, 0), 256 - ((400 * 287) >> 9));
}

TEST(Pq, LuminanceOfCodes) {
  EXPECT_EQ(PqToLuminance(0), 0.0);
  EXPECT_EQ(PqToLuminance(-5), 0.0);
  EXPECT_NEAR(PqToLuminance(65535), 10000.0, 1e-9);
  EXPECT_NEAR(PqToLuminance(70000), 10000.0, 1e-9);
  EXPECT_NEAR(PqToLuminance(32768), 92.25, 0.05);  // half signal is about 92 cd/m2
}

// The division in doubles against the integer one, where truncation and the wrap are most at risk: near
// multiples of the divisor, at the ends of the range, and for divisors 0 and -1.
TEST(Divisor, TruncatesAsTheIntegerQuotient) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  std::vector<int32_t> divisors = {0, 1, -1, 2, -2, 3, 7, -7, 512, 1000, 1024, -1024, 65535, kMin, kMax, kMin + 1};
  std::vector<int32_t> dividends = {0, 1, -1, kMin, kMin + 1, kMax, kMax - 1};
  uint32_t seed = 12345;
  for (int i = 0; i < 200; ++i) {
    seed = seed * 1664525u + 1013904223u;
    divisors.push_back(static_cast<int32_t>(seed) >> (i % 31));
  }
  for (int32_t d : std::vector<int32_t>(divisors))
    for (int32_t k : {1, 2, 1000, 65536, kMax / 3})
      for (int32_t off : {-1, 0, 1}) dividends.push_back(WrapAdd(WrapMul(d, k), off));
  for (int32_t d : divisors) {
    const Divisor divisor = Divisor::Of(d);
    for (int32_t a : dividends) {
      ASSERT_EQ(divisor.Apply(a), WrapDiv(a, d)) << a << " / " << d;
      ASSERT_EQ(Quotient(a, d), WrapDiv(a, d)) << a << " / " << d;
    }
  }
}

TEST(Divisor, LaneTruncationSaturatesAsTheScalarOne) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {0.0, -0.0, 0.99, -0.99, 1.5, -1.5, 2147483646.5, 2147483647.0, 2147483647.9, 2147483648.0, 3e9,
                   -2147483647.5, -2147483648.0, -2147483648.9, -2147483649.0, -3e9, inf, -inf, std::nan("")})
    EXPECT_EQ(TruncateLane(v), TruncateToInt32(v)) << v;
}

// A 64-bit cap held as two 32-bit bounds gives what the 64-bit minimum leaves in 32 bits, for caps at and
// past both ends of the 32-bit range and values at its ends; a cap below the range leaves its low word.
TEST(Caps, TwoBoundsGiveTheNarrowedMinimum) {
  const int64_t caps[] = {INT64_MIN,
                          int64_t{INT32_MIN} - 1,
                          -(int64_t{1} << 33) + 77,
                          INT32_MIN,
                          -1,
                          0,
                          INT32_MAX - 1,
                          INT32_MAX,
                          int64_t{INT32_MAX} + 1,
                          int64_t{1} << 40,
                          (int64_t{1} << 32) + 5,
                          INT64_MAX};
  const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -70000, -1, 0, 1, 65535, INT32_MAX - 1, INT32_MAX};
  CapRow row;
  for (const int64_t cap : caps) {
    row.Set(3, cap);
    for (const int32_t v : values)
      EXPECT_EQ(row.Apply(3, v), static_cast<int32_t>(std::min<int64_t>(v, cap))) << "cap " << cap << ", value " << v;
  }
  row.Set(0, -(int64_t{1} << 33) + 77);
  EXPECT_EQ(row.Apply(0, 123), 77);  // the low word of the cap
}

TEST(Falloff, GainTableEndsAndLimitsMovedByTheMix) {
  std::vector<int32_t> gains(14000);
  for (int i = 0; i < 14000; ++i) gains[i] = 1000000 - 20 * i;
  XelRenderContext ctx{};
  ctx.falloffGainTable = gains.data();
  ctx.pitchNum = 1.0, ctx.pitchDen = 1.0;
  EXPECT_DOUBLE_EQ(FalloffGain(ctx, 0, 0), 1.0);                      // radius 0: entry 0
  EXPECT_DOUBLE_EQ(FalloffGain(ctx, 100000, 0), gains[13999] / 1e6);  // beyond the end: entry 13999
  ctx.falloffGainTable = nullptr;
  EXPECT_DOUBLE_EQ(FalloffGain(ctx, 10, 10), 1.0);

  ctx.falloffMix = 1024;
  ctx.codeLimit = 30000;
  WorkingLimits host{};
  host.inputLimit = 20000;
  host.scaledLimit = 10000;
  host.outLimit = 20000;
  const WorkingLimits moved = FalloffLimits(ctx, host, 0.5);
  EXPECT_EQ(moved.inputLimit, 32767);   // 40000, capped
  EXPECT_EQ(moved.scaledLimit, 20000);  // doubled
  EXPECT_EQ(moved.outLimit, 29999);     // below codeLimit
  ctx.falloffMix = 512;
  EXPECT_EQ(FalloffLimits(ctx, host, 0.5).scaledLimit, (20000 * 512 + 256 + 10000 * 512) / 1024);
}

}  // namespace
}  // namespace xel::render
