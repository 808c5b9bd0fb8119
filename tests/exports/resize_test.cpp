// Resizing and the transforms, through the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "xel/xelcore.h"

namespace {

// Channels are interleaved and rows carry no padding, so stride() and at() must be changed
// together if padding is ever added.
struct Image16 {
  uint32_t width, height, channels;
  std::vector<uint16_t> samples;
  Image16(uint32_t w, uint32_t h, uint32_t c) : width(w), height(h), channels(c), samples(size_t{w} * h * c) {}
  // The row is widened to size_t before multiplying, so large pictures do not wrap in 32 bits.
  uint16_t& at(uint32_t x, uint32_t y, uint32_t c) { return samples[(size_t{y} * width + x) * channels + c]; }
  XelSize32 size() const { return {width, height}; }
  // Strides are in bytes, two per sample: 37 pixels of 2 channels take 148.
  uint32_t stride() const { return width * channels * 2; }
};

// The channel count is taken from the source alone, so both images must be made with the same
// number of channels.
uint32_t Resize(uint32_t mode, const Image16& from, Image16& to) {
  return XelCSResize(mode, from.channels, 16, from.samples.data(), from.size(), from.stride(), to.samples.data(),
                     to.size(), to.stride());
}

TEST(Resize, AutomaticReductionToAQuarterIsTheBlockMean) {
  Image16 from(64, 48, 3), to(16, 12, 3);
  // The ramp wraps at 4096 and differs between channels, so reading a neighbouring block or the
  // wrong channel changes the mean.
  for (uint32_t y = 0; y < from.height; ++y)
    for (uint32_t x = 0; x < from.width; ++x)
      for (uint32_t c = 0; c < 3; ++c) from.at(x, y, c) = uint16_t((x * 97 + y * 131 + c * 1000) % 4096);
  ASSERT_EQ(Resize(0, from, to), 0u);
  for (uint32_t y = 0; y < to.height; ++y)
    for (uint32_t x = 0; x < to.width; ++x)
      for (uint32_t c = 0; c < 3; ++c) {
        // Each output pixel is held against the mean of its own 4 x 4 source block; the tolerance
        // of 1 leaves room for rounding.
        double sum = 0;
        for (uint32_t j = 0; j < 4; ++j)
          for (uint32_t i = 0; i < 4; ++i) sum += from.at(4 * x + i, 4 * y + j, c);
        EXPECT_NEAR(to.at(x, y, c), sum / 16, 1.0) << x << "," << y;
      }
}

TEST(Resize, EveryModeKeepsAConstantAtAnyRatio) {
  // The sizes cover an unchanged picture, an exact doubling, a single pixel, and shrinking along
  // one axis while enlarging along the other.
  const std::pair<uint32_t, uint32_t> sizes[] = {{37, 23}, {5, 91}, {200, 3}, {1, 1}, {74, 46}};
  for (uint32_t mode : {0u, 2u, 4u, 8u, 32u}) {
    for (const auto& [w, h] : sizes) {
      Image16 from(37, 23, 2), to(w, h, 2);
      for (auto& s : from.samples) s = 3000;
      ASSERT_EQ(Resize(mode, from, to), 0u) << mode;
      // Equality is exact, so the filter weights must sum to one even at the borders: a sum of
      // 0.9998 would turn 3000 into 2999.
      for (auto s : to.samples) ASSERT_EQ(s, 3000) << mode << " " << w << "x" << h;
    }
  }
}

TEST(Resize, RefusesWhatItCannotDo) {
  Image16 from(8, 8, 1), empty(0, 8, 1), to(4, 4, 1);
  // An empty source is refused with 96 in mode 0 and in mode 32 alike.
  EXPECT_EQ(Resize(0, empty, to), 96u);
  EXPECT_EQ(Resize(32, empty, to), 96u);
  Image16 none(0, 0, 1);
  EXPECT_EQ(Resize(32, from, none), 96u);  // an empty destination has no power of two to reach
  EXPECT_EQ(Resize(5, from, to), 7u);      // an unknown mode goes to the module, which refuses it
  // Mode 2 itself is supported; the depth of 12 bits is what earns the 7.
  EXPECT_EQ(
      XelCSResize(2, 1, 12, from.samples.data(), from.size(), from.stride(), to.samples.data(), to.size(), to.stride()),
      7u);
  // Columns 6 to 9 are asked for in a source 8 wide. A bad region counts as a bad argument, 96,
  // not as an unsupported request.
  const XelResizeRegion outside{6, 0, 4, 4};
  EXPECT_EQ(XelCSResizeWithRegion(2, 1, 16, from.samples.data(), from.size(), from.stride(), &outside,
                                  to.samples.data(), to.size(), to.stride()),
            96u);
}

TEST(Resize, ARegionIsReadFromItsOrigin) {
  Image16 from(8, 8, 1), to(2, 2, 1);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) from.at(x, y, 0) = uint16_t(y * 8 + x);
  // The source holds 8y + x, so each value names its place: the origin (4, 2) holds 20 and the
  // region's pixel (1, 1) is source pixel (5, 3), 29. The stride stays that of the whole source,
  // not of the region.
  const XelResizeRegion region{4, 2, 2, 2};
  ASSERT_EQ(XelCSResizeWithRegion(2, 1, 16, from.samples.data(), from.size(), from.stride(), &region, to.samples.data(),
                                  to.size(), to.stride()),
            0u);  // equal sizes: a copy
  EXPECT_EQ(to.at(0, 0, 0), 20);
  EXPECT_EQ(to.at(1, 1, 0), 29);
}

TEST(Resize, TwoPassEnlargementMatchesItsTwoSteps) {
  // 10 x 10 to 50 x 50: bicubic to 40 x 40, then bilinear.
  Image16 from(10, 10, 1), to(50, 50, 1), middle(40, 40, 1), expected(50, 50, 1);
  // Multiplying by 7919 scatters the values (0, 7919, 5838 and so on), so neighbours differ
  // strongly and the two filters leave distinct traces.
  for (uint32_t i = 0; i < 100; ++i) from.samples[i] = uint16_t((i * 7919) % 10000);
  ASSERT_EQ(Resize(0, from, to), 0u);
  ASSERT_EQ(Resize(4, from, middle), 0u);
  ASSERT_EQ(Resize(2, middle, expected), 0u);
  // The intermediate picture holds 16-bit samples, so an automatic mode that kept more precision
  // between its steps could miss this exact match.
  EXPECT_EQ(to.samples, expected.samples);
}

// The direct sum, to hold the transforms against.
std::vector<std::complex<double>> DirectDft(const std::vector<std::complex<double>>& in, int w, int h, int sign) {
  // Sums every input sample for every frequency and does not scale the result. The cost grows with
  // the square of the sample count, about a million terms for 32 x 32, so the sizes have to stay
  // small.
  std::vector<std::complex<double>> out(in.size());
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) {
      std::complex<double> sum = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          sum += in[y * w + x] * std::polar(1.0, sign * 2 * std::numbers::pi * (double(u) * x / w + double(v) * y / h));
      out[v * w + u] = sum;
    }
  return out;
}

TEST(Transforms, DoubleFormsEqualTheDirectSum) {
  // 6 x 5 has sides that are not powers of two, which a plain radix-2 transform could not handle.
  for (auto [w, h] : {std::pair{8, 4}, std::pair{6, 5}, std::pair{32, 32}}) {
    std::vector<std::complex<double>> input(size_t(w) * h);
    // Both planes hold the same data back to back, so the second shows that the plane offset is w
    // * h samples.
    std::vector<double> re(input.size() * 2), im(input.size() * 2);  // two planes
    for (size_t i = 0; i < input.size(); ++i) {
      input[i] = {std::sin(double(i) * 0.7), std::cos(double(i) * 0.3)};
      re[i] = re[i + input.size()] = input[i].real();
      im[i] = im[i + input.size()] = input[i].imag();
    }
    // Input and output are the same arrays, so the transform must work in place; the untouched
    // copy in `input` serves for the direct sum.
    ASSERT_EQ(XelCSConvertOtfFromPsf_D(re.data(), im.data(), re.data(), im.data(), w, h, 2), 0u);
    const auto expected = DirectDft(input, w, h, -1);
    for (size_t p = 0; p < 2; ++p)
      for (size_t i = 0; i < input.size(); ++i) {
        ASSERT_NEAR(re[p * input.size() + i], expected[i].real(), 1e-9);
        ASSERT_NEAR(im[p * input.size() + i], expected[i].imag(), 1e-9);
      }
    // The forward result goes straight back in and must give the input at its original size, so
    // the inverse carries the whole division by w * h, 32 for the 8 x 4 case.
    ASSERT_EQ(XelCSConvertPsfFromOtf_D(re.data(), im.data(), re.data(), im.data(), w, h, 2), 0u);
    for (size_t i = 0; i < input.size(); ++i) {
      ASSERT_NEAR(re[i], input[i].real(), 1e-9);
      ASSERT_NEAR(im[i + input.size()], input[i].imag(), 1e-9);
    }
  }
}

TEST(Transforms, ForwardSignIsNegative) {
  // An impulse at (1, 0): F(1, 0) = exp(-2 pi i / width).
  const int w = 8, h = 4;
  std::vector<double> re(w * h, 0.0), im(w * h, 0.0), outRe(w * h), outIm(w * h);
  // Rows come first, so index 1 is x = 1, y = 0. For width 8 the expected value at the same index
  // is about 0.7071 - 0.7071i; the opposite sign convention would flip the imaginary part.
  re[1] = 1;
  ASSERT_EQ(XelCSConvertOtfFromPsf_D(re.data(), im.data(), outRe.data(), outIm.data(), w, h, 1), 0u);
  EXPECT_NEAR(outIm[1], -std::sin(2 * std::numbers::pi / w), 1e-12);
  EXPECT_NEAR(outRe[1], std::cos(2 * std::numbers::pi / w), 1e-12);
  // The float form is run in place and held to 1e-6, since single precision cannot meet the
  // tolerance used for doubles.
  std::vector<float> fr(w * h, 0.0f), fi(w * h, 0.0f);
  fr[1] = 1;
  ASSERT_EQ(XelCSConvertOtfFromPsf(fr.data(), fi.data(), fr.data(), fi.data(), w, h, 1), 0u);
  EXPECT_NEAR(fi[1], -std::sin(2 * std::numbers::pi / w), 1e-6);
  // Null arrays, zero or negative sides and a negative plane count all answer 96. The sizes are
  // signed, so a check against zero alone would let the negative ones through.
  EXPECT_EQ(XelCSConvertOtfFromPsf_D(nullptr, im.data(), re.data(), im.data(), w, h, 1), 96u);
  EXPECT_EQ(XelCSConvertPsfFromOtf_D(re.data(), im.data(), re.data(), im.data(), 0, h, 1), 96u);
  EXPECT_EQ(XelCSConvertPsfFromOtf_D(re.data(), im.data(), re.data(), im.data(), w, -4, 1), 96u);
  EXPECT_EQ(XelCSConvertOtfFromPsf(fr.data(), fi.data(), fr.data(), fi.data(), -8, h, 1), 96u);
  EXPECT_EQ(XelCSConvertOtfFromPsf_D(re.data(), im.data(), re.data(), im.data(), w, h, -1), 96u);
}

}  // namespace
