// The fringe filter's records and tables, the limit rules it shares with the band filter, and the
// half-size planes its analysis runs on.
#include <algorithm>
#include <cmath>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "stages/fringe_internal.h"

namespace xel::stages {

const FringeParams kFringeParamsB = {57024, 5, 5, 4, {4025, -3025, 470, 530}, 0, 13, 5, 1, 1, 1, 40000, {0, 0, 256}};
const FringeParams kFringeParamsR = {57024, 2, 2, 4, {3099, -2099, 529, 471}, 0, 11, 5, 1, 1, 1, 54000, {0, 0, 180}};

std::array<int32_t, 256> MakeLumaWeightTable() {
  std::array<int32_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = std::max(2 * ((10 * i) >> 2) - 666, 0);
  return table;
}

// Straight lines through (0, k0), (1024, k1), (2048, k2) and (3072, 1024).
Buffer<int32_t> MakeRatioTable(const std::array<int32_t, 3>& knots) {
  const double y[4] = {double(knots[0]), double(knots[1]), double(knots[2]), 1024.0};
  Buffer<int32_t> table = AllocateBuffer<int32_t>(3072);
  for (int i = 0; i < 3072; ++i) {
    const int segment = i / 1024;
    const double slope = (y[segment + 1] - y[segment]) / 1024.0;
    table[i] = TruncateToInt32(slope * (i - segment * 1024) + y[segment]);
  }
  return table;
}

int32_t MatrixLimit(const std::array<int32_t, 4>& m, int32_t g, int32_t other) {
  const int32_t first = WrapAdd(WrapMul(m[0], g), WrapMul(m[1], other)) / 1024;
  const int32_t second = WrapAdd(WrapMul(m[2], g), WrapMul(m[3], other)) / 1024;
  return std::clamp(std::max(first, second), 0, 65535);
}

int32_t ChannelLimit(bool correctsB, int32_t b, int32_t g, int32_t r, double chroma, int32_t matrixLimit) {
  // BT.601 terms; Ysum / 65536 is the luminance in 1/16 of the sample scale.
  const int32_t ySum = WrapAdd(WrapAdd(WrapMul(468, b), WrapMul(2402, g)), WrapMul(1224, r));
  const int32_t cb = WrapSub(WrapSub(WrapMul(2048, b), WrapMul(1356, g)), WrapMul(691, r)) / 65536;
  const int32_t cr = WrapSub(WrapSub(WrapMul(2048, r), WrapMul(1714, g)), WrapMul(333, b)) / 65536;
  const double norm = std::sqrt(double(cb) * cb + double(cr) * cr);
  const int32_t crScaled = norm == 0 ? 0 : TruncateToInt32(cr * chroma / norm);
  const int32_t cbScaled = norm == 0 ? TruncateToInt32(chroma) : TruncateToInt32(cb * chroma / norm);
  int32_t limit;
  if (correctsB) {
    limit = WrapAdd(WrapMul(ySum / 65536, 4098), WrapMul(cbScaled, 7255)) / 256;
  } else {
    limit = WrapMul(WrapSub(WrapAdd(WrapMul(crScaled, 1914), WrapMul(ySum / 65536, 1366)), cbScaled), 3) / 256;
  }
  return std::max(std::clamp(limit, 0, 65535), matrixLimit);
}

// MatrixLimit and ChannelLimit for four pixels side by side, lane by lane the same arithmetic: the
// 32-bit products and sums wrap as WrapMul and WrapAdd do, the divisions truncate toward zero, and the
// norm and the scaled colour terms are the same double operations. The scaled terms are truncated by a
// plain conversion, which equals TruncateToInt32 while |chroma| < 2^30 (FitsLimitLanes), since a colour
// term is at most its norm.
namespace {

using lanes::F64x4;
using lanes::I32x4;
using lanes::I64x4;
using lanes::WrapAdd4;
using lanes::WrapSub4;
[[gnu::always_inline]] inline I32x4 Mul(int32_t k, I32x4 v) { return lanes::WrapMul4(lanes::Splat4(k), v); }
bool FitsLimitLanes(double chroma) { return std::abs(chroma) < 1073741824.0; }

[[gnu::always_inline]] inline I32x4 MatrixLimit4(const std::array<int32_t, 4>& m, I32x4 g, I32x4 other) {
  const I32x4 first = WrapAdd4(Mul(m[0], g), Mul(m[1], other)) / 1024;
  const I32x4 second = WrapAdd4(Mul(m[2], g), Mul(m[3], other)) / 1024;
  return lanes::ClampLanes(lanes::Max(first, second), 0, 65535);
}

[[gnu::always_inline]] inline I32x4 ChannelLimit4(bool correctsB, I32x4 b, I32x4 g, I32x4 r, double chroma,
                                                  I32x4 matrixLimit) {
  const I32x4 luma = WrapAdd4(WrapAdd4(Mul(468, b), Mul(2402, g)), Mul(1224, r)) / 65536;
  const I32x4 cb = WrapSub4(WrapSub4(Mul(2048, b), Mul(1356, g)), Mul(691, r)) / 65536;
  const I32x4 cr = WrapSub4(WrapSub4(Mul(2048, r), Mul(1714, g)), Mul(333, b)) / 65536;
  const F64x4 cbD = lanes::ToDouble(cb), crD = lanes::ToDouble(cr);
  F64x4 norm = cbD * cbD + crD * crD;
  for (int k = 0; k < 4; ++k) norm[k] = std::sqrt(norm[k]);
  const I64x4 flat = norm == 0;
  const F64x4 divisor = flat ? lanes::SplatDouble(1) : norm;
  const I32x4 flat32 = __builtin_convertvector(flat, I32x4);
  const I32x4 crScaled = flat32 ? lanes::Splat4(0) : lanes::ToInt(crD * chroma / divisor);
  const I32x4 cbScaled = flat32 ? lanes::Splat4(TruncateToInt32(chroma)) : lanes::ToInt(cbD * chroma / divisor);
  const I32x4 limit = correctsB ? WrapAdd4(Mul(4098, luma), Mul(7255, cbScaled)) / 256
                                : Mul(3, WrapSub4(WrapAdd4(Mul(1914, crScaled), Mul(1366, luma)), cbScaled)) / 256;
  return lanes::Max(lanes::ClampLanes(limit, 0, 65535), matrixLimit);
}

}  // namespace

void ChannelLimits(const LimitRule& rule, const int32_t* b, const int32_t* g, const int32_t* r, int32_t n,
                   int32_t* limit) {
  const int32_t* other = rule.correctsB ? r : b;
  int32_t i = 0;
  if (FitsLimitLanes(rule.chroma)) {
    Vectorised([&] {
      for (; i + 4 <= n; i += 4) {
        const I32x4 gi = lanes::Load<I32x4>(g + i);
        const I32x4 matrix = MatrixLimit4(rule.matrix, gi, lanes::Load<I32x4>(other + i));
        lanes::Store(limit + i, ChannelLimit4(rule.correctsB, lanes::Load<I32x4>(b + i), gi, lanes::Load<I32x4>(r + i),
                                              rule.chroma, matrix));
      }
    });
  }
  for (; i < n; ++i)
    limit[i] = ChannelLimit(rule.correctsB, b[i], g[i], r[i], rule.chroma, MatrixLimit(rule.matrix, g[i], other[i]));
}

LimitRule LimitRuleOf(const FringeParams& params, bool correctsB) {
  const double chroma = params.chromaDen == 0 ? 0.0 : double(params.chromaNum) / params.chromaDen;
  return {correctsB, chroma, params.limitMatrix};
}

int32_t HalfPlaneWidth(size_t width) { return static_cast<int32_t>(((((width + 1) / 2) + 4) / 4) * 4 + 2); }
int32_t HalfPlaneHeight(size_t height) { return static_cast<int32_t>((height + 1) / 2 + 1); }
bool FitsHalfPlanes(size_t width, size_t height) { return width >= 3 && height >= 5; }

// Half pixel (c, r) is centred on pixel (2c - 1, 2r), smoothed by (1 2 1)^2 / 16. Beyond the computed
// columns a row repeats its last value; the rows below the computed ones repeat the last computed row.
// The samples this leaves (row 0, and the first and last column of some rows) take the nearest one.
HalfPlane BuildHalfPlane(const ChannelView<const uint16_t>& channel, size_t pictureWidth, size_t pictureHeight) {
  const int32_t width = static_cast<int32_t>(pictureWidth);
  const int32_t height = static_cast<int32_t>(pictureHeight);
  HalfPlane half;
  half.width = HalfPlaneWidth(pictureWidth);
  half.height = HalfPlaneHeight(pictureHeight);
  const int32_t stride = half.width;
  half.samples = AllocateBuffer<uint16_t>(static_cast<size_t>(stride) * half.height + 1);
  uint16_t* out = half.samples.get();
  const int32_t lastRow = (height + 1) / 2 - 2;
  const int32_t lastColumn = (width + 1) / 2 - 1;
  auto sample = [&](int32_t x, int32_t y) -> int32_t { return channel.at(size_t(x), size_t(y)); };
  // Each computed row writes its own columns 1 .. stride - 1 and column 0 of the next row: the rows are
  // independent.
  ForEachRow(FilterRows(1, lastRow, static_cast<size_t>(width) * height), [&](int32_t r) {
    uint16_t* row = out + static_cast<size_t>(r) * stride;
    for (int32_t c = 1; c <= lastColumn; ++c) {
      const int32_t x = 2 * c - 1, y = 2 * r;
      const int32_t sum = sample(x - 1, y - 1) + 2 * sample(x, y - 1) + sample(x + 1, y - 1) + 2 * sample(x - 1, y) +
                          4 * sample(x, y) + 2 * sample(x + 1, y) + sample(x - 1, y + 1) + 2 * sample(x, y + 1) +
                          sample(x + 1, y + 1);
      row[c] = static_cast<uint16_t>(sum >> 4);
    }
    // Up to stride samples from column 1: the last lands on column 0 of the next row.
    std::fill(row + lastColumn + 1, row + stride + 1, row[lastColumn]);
  });
  const uint16_t* last = out + static_cast<size_t>(lastRow) * stride;
  for (int32_t r = lastRow + 1; r < half.height; ++r) {
    uint16_t* row = out + static_cast<size_t>(r) * stride;
    std::copy(last + 1, last + stride - 1, row + 1);
    if (r > lastRow + 1) row[0] = row[1];
    row[stride - 1] = row[stride - 2];
  }
  out[stride] = out[stride + 1];
  std::copy(out + stride, out + 2 * stride, out);
  return half;
}

}  // namespace xel::stages
