// The building blocks of the fringe filter, shared by its phases and shown to its tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "core/fixed_point.h"
#include "core/memory.h"
#include "core/rows.h"
#include "core/stop.h"
#include "stages/fringe_filter.h"

namespace xel::stages {

// One record per corrected channel.
struct FringeParams {
  int32_t gCap;          // only pixels whose G x gain is below it are analysed or corrected
  int32_t detailGain;    // weight of the channel's own gradient in the correction limit
  int32_t smoothWeight;  // weight of the G gradient in the correction limit
  int32_t gradOffset;    // added to the G gradient in the gradient ratio
  std::array<int32_t, 4> limitMatrix;
  int32_t sampleOffset;
  int32_t walkWindow;  // run length of the map analysis
  int32_t chromaNum, chromaDen;
  int32_t smoothMap, smoothWide;
  int32_t brightLevel;  // G level (before the gain) that counts as bright
  std::array<int32_t, 3> ratioKnots;
};

extern const FringeParams kFringeParamsB;
extern const FringeParams kFringeParamsR;

// The correction's luminance weight (256 entries) and the channel's ratio table (3072 entries).
std::array<int32_t, 256> MakeLumaWeightTable();
Buffer<int32_t> MakeRatioTable(const std::array<int32_t, 3>& knots);

// A half-size plane of one channel: rows of stride samples, back to back.
struct HalfPlane {
  Buffer<uint16_t> samples;
  int32_t width = 0, height = 0;  // the stride is the width
  uint16_t at(int32_t x, int32_t y) const { return samples[static_cast<size_t>(y) * width + x]; }
};
int32_t HalfPlaneWidth(size_t width);
int32_t HalfPlaneHeight(size_t height);
bool FitsHalfPlanes(size_t width, size_t height);
HalfPlane BuildHalfPlane(const ChannelView<const uint16_t>& channel, size_t width, size_t height);

// The fringe map of channel B (corrected = 0) or R (2): 0 or 128 per half pixel, then smoothed.
struct FringeMap {
  Buffer<uint8_t> weights;
  int32_t width = 0, height = 0;
  uint8_t at(int32_t x, int32_t y) const { return weights[static_cast<size_t>(y) * width + x]; }
};
FringeMap BuildFringeMap(const std::array<const HalfPlane*, 3>& planes, int corrected, const FringeParams& params,
                         int32_t gain, RunFlag run);

// Rules shared by the analysis, the correction and the band filter.
// |h| and |v| summed, the smaller (h on a tie) weighted by 409 / 1024.
inline int32_t DirectionalSum(int32_t h, int32_t v) { return h <= v ? h * 409 / 1024 + v : h + v * 409 / 1024; }
// max((m0 g + m1 o) / 1024, (m2 g + m3 o) / 1024), clamped to 0..65535.
int32_t MatrixLimit(const std::array<int32_t, 4>& m, int32_t g, int32_t other);
// The limit a channel's luminance and colour difference set for it, 0..65535 and at least matrixLimit.
int32_t ChannelLimit(bool correctsB, int32_t b, int32_t g, int32_t r, double chroma, int32_t matrixLimit);

// The limits of n pixels from their gained samples: limit[i] is
// ChannelLimit(rule.correctsB, b[i], g[i], r[i], rule.chroma, MatrixLimit(rule.matrix, g[i], o[i])), where o is
// the channel not corrected (r for B, b for R). Four pixels go side by side.
struct LimitRule {
  bool correctsB;
  double chroma;
  std::array<int32_t, 4> matrix;
};
void ChannelLimits(const LimitRule& rule, const int32_t* b, const int32_t* g, const int32_t* r, int32_t n,
                   int32_t* limit);
// The rule of a channel's parameters: chroma is chromaNum / chromaDen, or 0 when chromaDen is 0.
LimitRule LimitRuleOf(const FringeParams& params, bool correctsB);

// A sample brought to the 16-bit scale as the analysis and the correction compare it: sample x gain less
// the offset, in wrapping 32-bit words, at most 65535.
inline int32_t GainedSample(int32_t sample, int32_t gain, int32_t offset) {
  return std::min(WrapSub(WrapMul(sample, gain), offset), 65535);
}

// The rows first .. first + count - 1 for the row family: on the calling thread below 100000 pixels, else
// in runs of eight over the pool, each worker taking the next run as it becomes free, so that rows of
// uneven cost even out.
inline SharedRuns FilterRows(int32_t first, int32_t count, size_t pixels) {
  constexpr int32_t kRun = 8;
  if (count <= 0) return {first, first, kRun};
  if (pixels < 100000 || count < 2) return {first, first + count, count};
  return {first, first + count, kRun};
}

}  // namespace xel::stages
