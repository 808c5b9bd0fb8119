#include "core/lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/cpu.h"
#include "core/fixed_point.h"

namespace xel::lanes {
namespace {

// Four samples widened to 32-bit lanes and to doubles, each as a cast gives it, at the ends of the
// range and from every offset of a row, with and without AVX2.
TEST(Lanes, FourSamplesWidenWithTheirSigns) {
  const int16_t row[] = {-32768, 32767, -1, 0, 1, -32767, 32766, 7, -7, 255, -256};
  for (bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    for (int offset = 0; offset + 4 <= 11; ++offset) {
      int32_t words[4];
      double doubles[4], fromWords[4];
      Vectorised([&] {
        const I32x4 v = Load4(row + offset);
        const F64x4 d = ToDouble(v), w = ToDouble(v * 65535);
        for (int k = 0; k < 4; ++k) words[k] = v[k], doubles[k] = d[k], fromWords[k] = w[k];
      });
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(words[k], row[offset + k]) << offset << " " << k;
        EXPECT_EQ(doubles[k], static_cast<double>(row[offset + k])) << offset << " " << k;
        EXPECT_EQ(fromWords[k], static_cast<double>(row[offset + k] * 65535)) << offset << " " << k;
      }
    }
  }
  DisableAvx2ForTesting(false);
}

// Eight samples of a row widened to 32-bit lanes from every offset, as a cast gives each, with and without
// AVX2; one sample alone too.
template <class Sample, size_t kCount>
void ExpectEightWidenAsCasts(const Sample (&row)[kCount]) {
  for (bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    for (size_t offset = 0; offset + 8 <= kCount; ++offset) {
      int32_t words[8];
      Vectorised([&] {
        const I32x8 v = LoadWide(row + offset);
        for (int k = 0; k < 8; ++k) words[k] = v[k];
      });
      for (size_t k = 0; k < 8; ++k) EXPECT_EQ(words[k], int32_t{row[offset + k]}) << offset << " " << k;
      EXPECT_EQ(LoadWide<int32_t>(row + offset), int32_t{row[offset]});
    }
  }
  DisableAvx2ForTesting(false);
}

// Signed samples at the ends of the range.
TEST(Lanes, EightSamplesWidenWithTheirSigns) {
  const int16_t row[] = {-32768, 32767, -1, 0, 1, -32767, 32766, 7, -7, 255, -256, -32768, 32767};
  ExpectEightWidenAsCasts(row);
}

// The magnitude of every lane is that of its value, at the ends of the 32-bit range too, in lanes of either
// instruction set and for one value. The most negative value wraps to itself in the sample form, its
// magnitude read as unsigned.
TEST(Lanes, MagnitudesOfLanesAreThoseOfTheirValues) {
  constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
  constexpr int32_t kLeast = std::numeric_limits<int32_t>::min();
  const I32x8 values[] = {{0, 1, -1, 2, -2, 32767, -32768, 65536},
                          {kMost, -kMost, kMost - 1, -kMost + 1, 7, -7, 131071, -131072}};
  for (bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    for (const I32x8& v : values) {
      I32x8 m{};
      Vectorised([&] { m = Magnitude(v); });
      for (int k = 0; k < 8; ++k) {
        const uint32_t expected = static_cast<uint32_t>(v[k] < 0 ? -int64_t{v[k]} : int64_t{v[k]});
        EXPECT_EQ(static_cast<uint32_t>(m[k]), expected) << "lane " << k << ", avx2 " << avx2;
        EXPECT_EQ(static_cast<uint32_t>(Magnitude(v[k])), expected) << "lane " << k;
      }
    }
  }
  DisableAvx2ForTesting(false);
  EXPECT_EQ(static_cast<uint32_t>(Magnitude(kLeast)), uint32_t{1} << 31);
}

// The two halves of sixteen 16-bit lanes widen in their order and with their signs, at the ends of the
// range, with and without AVX2.
TEST(Lanes, HalvesOfSixteenLanesWidenInOrderWithTheirSigns) {
  const I16x16 v = {-32768, 32767, -1, 0, 1, -32767, 32766, 7, -7, 255, -256, 12345, -12345, 2, -2, -32768};
  for (bool avx2 : {true, false}) {
    DisableAvx2ForTesting(!avx2);
    I32x8 low{}, high{};
    Vectorised([&] { low = WidenLowHalf(v), high = WidenHighHalf(v); });
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(low[k], int32_t{v[k]}) << "lane " << k << ", avx2 " << avx2;
      EXPECT_EQ(high[k], int32_t{v[8 + k]}) << "lane " << 8 + k << ", avx2 " << avx2;
    }
  }
  DisableAvx2ForTesting(false);
}

// Unsigned samples widen to 0..65535, not to their signed reading, and 32-bit lanes narrow to either kind
// of sample by their low 16 bits, as casts give them.
TEST(Lanes, UnsignedSamplesWidenAndLanesNarrowByTheirLowBits) {
  const uint16_t row[] = {65535, 0, 32768, 32767, 1, 65534, 40000, 7, 255, 256, 65535, 32769};
  ExpectEightWidenAsCasts(row);
  const I32x8 wide = {-1, 65536, 70000, -32769, 32768, -65536, 123456789, -2};
  for (bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    uint16_t unsignedOut[9] = {};
    int16_t signedOut[9] = {};
    Vectorised([&] {
      StoreNarrow(unsignedOut, wide);
      StoreNarrow(signedOut, wide);
    });
    StoreNarrow(unsignedOut + 8, 70000);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(unsignedOut[k], static_cast<uint16_t>(wide[k])) << k;
      EXPECT_EQ(signedOut[k], static_cast<int16_t>(wide[k])) << k;
    }
    EXPECT_EQ(unsignedOut[8], 70000 - 65536);
  }
  DisableAvx2ForTesting(false);
}

// Sums, differences, products and left shifts of 32-bit lanes wrap as the one-word forms do (a shift by s
// as a product by 2^s), at the ends of the range, in lanes with and without AVX2 and for single samples.
TEST(Lanes, SumsDifferencesProductsAndShiftsWrapAsWords) {
  const I32x8 a = {INT32_MAX, INT32_MIN, -1, 0, 1 << 30, -(1 << 30), 65535, 123456789};
  const I32x8 b = {1, -1, INT32_MIN, INT32_MIN, 3, 5, 65535, -987654321};
  for (bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    I32x8 sum{}, difference{}, product{};
    Vectorised([&] {
      sum = WrapSum(a, b);
      difference = WrapDifference(a, b);
      product = WrapProduct(a, b);
    });
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(sum[k], xel::WrapAdd(a[k], b[k])) << k;
      EXPECT_EQ(difference[k], xel::WrapSub(a[k], b[k])) << k;
      EXPECT_EQ(product[k], xel::WrapMul(a[k], b[k])) << k;
      EXPECT_EQ(WrapSum(a[k], b[k]), xel::WrapAdd(a[k], b[k])) << k;
      EXPECT_EQ(WrapDifference(a[k], b[k]), xel::WrapSub(a[k], b[k])) << k;
    }
    for (int s : {0, 1, 5, 17, 31}) {
      I32x8 shifted{};
      Vectorised([&] { shifted = ShiftLeftUnsigned(a, s); });
      for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(shifted[k], xel::WrapMul(a[k], int32_t(uint32_t{1} << s))) << k << " << " << s;
        EXPECT_EQ(ShiftLeftUnsigned(a[k], s), shifted[k]) << k << " << " << s;
      }
    }
  }
  DisableAvx2ForTesting(false);
  EXPECT_EQ(WrapSum(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(WrapDifference(INT32_MIN, 1), INT32_MAX);
}

// A truncated shift divides as C++'s integer division by 2^k does, toward zero: odd negative values rise
// where an arithmetic shift would lower them. Lanes of either instruction set and one value, at the ends of
// the range too.
TEST(Lanes, TruncatedShiftsDivideTowardZero) {
  const I32x8 v = {-1, -3, -4, -5, 7, INT32_MIN, INT32_MAX, -131071};
  for (bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    I32x8 half{}, quarter{};
    Vectorised([&] {
      half = TruncatedShift<1>(v);
      quarter = TruncatedShift<2>(v);
    });
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(half[k], v[k] / 2) << k;
      EXPECT_EQ(quarter[k], v[k] / 4) << k;
      EXPECT_EQ(TruncatedShift<1>(v[k]), v[k] / 2) << k;
      EXPECT_EQ(TruncatedShift<7>(v[k]), v[k] / 128) << k;
    }
  }
  DisableAvx2ForTesting(false);
}

// The floor of four doubles against std::floor, bit for bit: signed zeros, halves (which the rounding
// inside takes to even), values a rounding step either side of a whole number, the last fractional values
// below 2^52, whole values beyond it, the smallest subnormals, infinities and NaN.
TEST(Lanes, FloorIsTheStandardFloorBitForBit) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const double below3 = std::nextafter(3.0, 0.0), above3 = std::nextafter(3.0, 4.0);
  const double values[] = {0.0,
                           -0.0,
                           0.3,
                           -0.3,
                           0.5,
                           -0.5,
                           0.7,
                           -0.7,
                           1.0,
                           -1.0,
                           1.5,
                           -1.5,
                           2.5,
                           -2.5,
                           0.49999999999999994,
                           -0.49999999999999994,
                           below3,
                           -below3,
                           above3,
                           2147483648.5,
                           -2147483649.5,
                           4503599627370495.5,
                           -4503599627370495.5,
                           4503599627370496.0,
                           -4503599627370497.0,
                           1.8014398509481986e16,
                           1e300,
                           -1e300,
                           4.9e-324,
                           -4.9e-324,
                           inf,
                           -inf,
                           nan};
  constexpr size_t kCount = sizeof values / sizeof values[0];
  for (bool avx2Off : {false, true}) {
    DisableAvx2ForTesting(avx2Off);
    for (size_t first = 0; first < kCount; first += 4) {
      F64x4 v{};
      for (size_t k = 0; k < 4; ++k) v[k] = values[(first + k) % kCount];
      double floors[4];
      Vectorised([&] {
        const F64x4 f = Floor(v);
        for (int k = 0; k < 4; ++k) floors[k] = f[k];
      });
      for (int k = 0; k < 4; ++k) {
        const double expected = std::floor(v[k]);
        if (std::isnan(expected))
          EXPECT_TRUE(std::isnan(floors[k])) << v[k];
        else
          EXPECT_EQ(std::bit_cast<uint64_t>(floors[k]), std::bit_cast<uint64_t>(expected)) << v[k];
      }
    }
  }
  DisableAvx2ForTesting(false);
}

}  // namespace
}  // namespace xel::lanes
