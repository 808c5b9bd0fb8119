// The fringe analysis on the half-size planes. A pixel whose corrected channel exceeds its limit is a
// candidate; it is marked (128) unless it lies in texture: the channel must turn back within a short run
// in every direction, and no bright G may lie on its row, its column or its diagonals. The map is then
// smoothed.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>

#include "core/fixed_point.h"
#include "core/lanes.h"
#include "stages/fringe_internal.h"

namespace xel::stages {
namespace {

// Two bits per neighbour of the corrected channel: 01 when the neighbour is larger, 11 when smaller.
enum NeighbourShift { kRight = 0, kBelow = 2, kBelowRight = 4, kAboveRight = 6 };
constexpr uint8_t kLarger = 1, kSmaller = 3;

// The code of a neighbour, for samples side by side in lanes (or one sample).
template <class V>
[[gnu::always_inline]] inline V CompareLanes(V self, V neighbour) {
  return (lanes::Mask(neighbour > self) & kLarger) | (lanes::Mask(neighbour < self) & kSmaller);
}

// A walk reads one neighbour's codes along a path, from a start beside the pixel.
struct Walk {
  NeighbourShift neighbour;
  int32_t startX, startY;
  int32_t stepX, stepY;
  uint8_t negativeCode;  // the first code met that makes the result negative
};
constexpr Walk kLeft = {kRight, -1, 0, -1, 0, kLarger};
constexpr Walk kRightward = {kRight, 0, 0, 1, 0, kSmaller};
constexpr Walk kUp = {kBelow, 0, -1, 0, -1, kLarger};
constexpr Walk kDown = {kBelow, 0, 0, 0, 1, kSmaller};
constexpr Walk kUpLeft = {kBelowRight, -1, -1, -1, -1, kLarger};
constexpr Walk kDownRight = {kBelowRight, 0, 0, 1, 1, kSmaller};
constexpr Walk kUpRight = {kAboveRight, 0, 0, 1, -1, kSmaller};
constexpr Walk kDownLeft = {kAboveRight, -1, 1, -1, 1, kLarger};

// The bright marks with a margin of `pad` unmarked samples on every side, so that the tests read them
// without a bounds test: nothing outside the plane is bright.
struct BrightMarks {
  Buffer<uint8_t> marks;
  int32_t pad = 0;
  ptrdiff_t stride = 0;
  const uint8_t* at(int32_t x, int32_t y) const { return &marks[static_cast<size_t>((y + pad) * stride + x + pad)]; }
  uint8_t* row(int32_t y) { return &marks[static_cast<size_t>((y + pad) * stride)]; }
};

struct Analysis {
  const Buffer<uint8_t>& codes;
  const BrightMarks& bright;
  int32_t width, height;

  // The signed run length: up to limit - 1 codes, ending at the first reversal of the first non-zero
  // code; limit when none comes. fails is set when the run fills the whole window. The walks' limits keep
  // every code they read inside the plane.
  int32_t Run(const Walk& walk, int32_t x, int32_t y, int32_t limit, int32_t window, bool* fails) const {
    uint8_t first = 0;
    int32_t length = limit;
    ptrdiff_t at = static_cast<ptrdiff_t>(y + walk.startY) * width + (x + walk.startX);
    const ptrdiff_t step = static_cast<ptrdiff_t>(walk.stepY) * width + walk.stepX;
    for (int32_t i = 0; i < limit - 1; ++i, at += step) {
      assert(at >= 0 && at < static_cast<ptrdiff_t>(width) * height);
      const uint8_t code = (codes[static_cast<size_t>(at)] >> walk.neighbour) & 3;
      if (first == 0) {
        first = code;
      } else if (code != 0 && code != first) {
        length = i + 1;
        break;
      }
    }
    if (length == window) *fails = true;
    return first == walk.negativeCode ? -length : length;
  }

  static bool Agree(int32_t a, int32_t b, int32_t half) {
    return (a > 0 && b > 0) || (a < 0 && b < 0) || std::abs(a) < half || std::abs(b) < half;
  }

  // Whether a mark lies at centre + k x step or centre - k x step for some k from 1 to reach - 1.
  static bool BrightOnBothSides(const uint8_t* centre, ptrdiff_t step, int32_t reach) {
    uint8_t any = 0;
    for (int32_t k = 1; k < reach; ++k) any |= centre[k * step] | centre[-k * step];
    return any != 0;
  }

  // True when every test passes, so that the candidate is left unmarked.
  bool InTexture(int32_t x, int32_t y, int32_t wn, int32_t wd) const {
    const int32_t half = (wn + 1) / 2;
    const int32_t halfD = (wd + 1) / 2 + 1;
    auto room = [](int32_t distance, int32_t window) { return distance <= window ? distance : window; };
    const int32_t rightRoom = room(width - x - 1, wn), downRoom = room(height - y - 1, wn);
    bool fails = false;

    const int32_t left = Run(kLeft, x, y, std::min(wn, x), wn, &fails);
    const int32_t right = Run(kRightward, x, y, rightRoom, wn, &fails);
    if (fails || !Agree(left, right, half)) return false;
    const uint8_t* centre = bright.at(x, y);
    if (*centre != 0 || BrightOnBothSides(centre, 1, wn)) return false;

    const int32_t upLimit = std::min(wn, y);
    const int32_t up = Run(kUp, x, y, upLimit, wn, &fails);
    const int32_t down = Run(kDown, x, y, downRoom, wn, &fails);
    if (fails || !Agree(up, down, half)) return false;
    if (BrightOnBothSides(centre, bright.stride, upLimit)) return false;

    const int32_t rightRoomD = room(width - x - 1, wd), downRoomD = room(height - y - 1, wd);
    const int32_t upD = std::min(wd, y), leftD = std::min(wd, x);
    const int32_t upLeft = Run(kUpLeft, x, y, std::min(leftD, upD), wd, &fails);
    const int32_t downRight = Run(kDownRight, x, y, std::min(rightRoomD, downRoomD), wd, &fails);
    if (fails || !Agree(upLeft, downRight, halfD)) return false;
    const int32_t upRight = Run(kUpRight, x, y, std::min(rightRoomD, upD), wd, &fails);
    const int32_t downLeft = Run(kDownLeft, x, y, std::min(leftD, downRoomD), wd, &fails);
    if (fails || !Agree(upRight, downLeft, halfD)) return false;
    const int32_t reach = std::min(upD, downRoomD);
    return !BrightOnBothSides(centre, bright.stride + 1, reach) && !BrightOnBothSides(centre, bright.stride - 1, reach);
  }
};

// The half pixels of a stretch of a row whose corrected channel exceeds its limit where G is below the
// cap: the pixels the texture walks decide on.
constexpr int32_t kCandidateStretch = 256;

struct CandidateTest {
  const FringeParams& params;
  int32_t gain;
  LimitRule rule;

  // own, green, other: the row's samples of the three channels; marks n pixels from x0.
  void Mark(const std::array<const uint16_t*, 3>& samples, int32_t x0, int32_t n, uint8_t* out) const {
    std::array<std::array<int32_t, kCandidateStretch>, 3> gained;
    for (size_t c = 0; c < 3; ++c)
      for (int32_t i = 0; i < n; ++i) gained[c][i] = GainedSample(samples[c][x0 + i], gain, params.sampleOffset);
    const int32_t* own = gained[0].data();
    const int32_t* green = gained[1].data();
    const int32_t* other = gained[2].data();
    int32_t limit[kCandidateStretch];
    if (rule.correctsB)
      ChannelLimits(rule, own, green, other, n, limit);
    else
      ChannelLimits(rule, other, green, own, n, limit);
    for (int32_t i = 0; i < n; ++i) out[i] = green[i] < params.gCap && WrapSub(own[i], limit[i]) > 0;
  }
};

// A line of n samples smoothed: (1 2 1) / 4 with each end the mean of itself and its neighbour, or
// (1 4 6 4 1) / 16 with the two samples at each end kept. The taps of a sample are its lines at -2 .. 2
// (the narrow filter reads -1 .. 1): samples along a row, or rows of samples down the columns, so that one
// loop serves both directions, branch-free over a row's width.
struct SmoothingTaps {
  const uint8_t* at[5];  // the lines at -2 .. 2; only those the filter reads are set
};

// Line i of n, as the filter treats it: kept, a mean with one neighbour, or filtered whole.
enum class LineRule { kKept, kMeanWithNext, kMeanWithPrevious, kFiltered };
LineRule RuleOfLine(int32_t i, int32_t n, bool wide) {
  if (wide) return i < 2 || i >= n - 2 ? LineRule::kKept : LineRule::kFiltered;
  if (n < 2) return LineRule::kKept;
  return i == 0 ? LineRule::kMeanWithNext : i == n - 1 ? LineRule::kMeanWithPrevious : LineRule::kFiltered;
}

// count samples of line i under its rule; t.at[k][x] is sample x of the line at i + k - 2.
void SmoothLine(const SmoothingTaps& t, LineRule rule, bool wide, uint8_t* out, int32_t count) {
  const uint8_t *m2 = t.at[0], *m1 = t.at[1], *c = t.at[2], *p1 = t.at[3], *p2 = t.at[4];
  switch (rule) {
    case LineRule::kKept:
      std::copy_n(c, count, out);
      return;
    case LineRule::kMeanWithNext:
      for (int32_t x = 0; x < count; ++x) out[x] = static_cast<uint8_t>((c[x] + p1[x]) >> 1);
      return;
    case LineRule::kMeanWithPrevious:
      for (int32_t x = 0; x < count; ++x) out[x] = static_cast<uint8_t>((m1[x] + c[x]) >> 1);
      return;
    case LineRule::kFiltered:
      if (wide) {
        for (int32_t x = 0; x < count; ++x)
          out[x] = static_cast<uint8_t>((m2[x] + 4 * m1[x] + 6 * c[x] + 4 * p1[x] + p2[x]) >> 4);
      } else {
        for (int32_t x = 0; x < count; ++x) out[x] = static_cast<uint8_t>((m1[x] + 2 * c[x] + p1[x]) >> 2);
      }
      return;
  }
}

// The map smoothed along its rows into scratch, then down its columns back into the map; each pass
// works row by row.
void SmoothMap(FringeMap* map, bool wide) {
  const int32_t width = map->width, height = map->height;
  const size_t count = static_cast<size_t>(width) * height;
  Buffer<uint8_t> scratch = AllocateBuffer<uint8_t>(count);
  uint8_t* weights = map->weights.get();
  const int32_t reach = wide ? 2 : 1;
  // Along a row: the interior samples from shifted starts of the row, the ends one at a time.
  ForEachRowVectorised(FilterRows(0, height, count), [&](int32_t y) {
    const uint8_t* in = weights + static_cast<size_t>(y) * width;
    uint8_t* out = &scratch[static_cast<size_t>(y) * width];
    const int32_t first = std::min(reach, width), last = std::max(width - reach, first);
    if (last > first) {
      SmoothingTaps taps{};
      for (int k = -reach; k <= reach; ++k) taps.at[k + 2] = in + first + k;
      SmoothLine(taps, LineRule::kFiltered, wide, out + first, last - first);
    }
    for (int32_t x = 0; x < width; ++x) {
      if (x == first && last > first) x = last;
      if (x >= width) break;
      SmoothingTaps taps{};
      for (int k = -reach; k <= reach; ++k) taps.at[k + 2] = in + std::clamp(x + k, 0, width - 1);
      SmoothLine(taps, RuleOfLine(x, width, wide), wide, out + x, 1);
    }
  });
  // Down the columns: rows y - 2 .. y + 2 of the scratch, every column at once.
  ForEachRowVectorised(FilterRows(0, height, count), [&](int32_t y) {
    SmoothingTaps taps{};
    for (int k = -reach; k <= reach; ++k)
      taps.at[k + 2] = &scratch[static_cast<size_t>(std::clamp(y + k, 0, height - 1)) * width];
    SmoothLine(taps, RuleOfLine(y, height, wide), wide, weights + static_cast<size_t>(y) * width, width);
  });
}

}  // namespace

FringeMap BuildFringeMap(const std::array<const HalfPlane*, 3>& planes, int corrected, const FringeParams& params,
                         int32_t gain, RunFlag run) {
  const HalfPlane& own = *planes[static_cast<size_t>(corrected)];
  const HalfPlane& green = *planes[1];
  const HalfPlane& other = *planes[static_cast<size_t>(2 - corrected)];
  const int32_t width = own.width, height = own.height;
  const size_t count = static_cast<size_t>(width) * height;

  // The codes and the bright marks, 0 on the border rows and columns. The marks' margin covers the
  // farthest a test looks from a candidate: walkWindow - 1 along the row and the column, fewer diagonally.
  Buffer<uint8_t> codes = AllocateBuffer<uint8_t>(count);
  BrightMarks bright;
  bright.pad = std::max(params.walkWindow, 1);
  bright.stride = width + 2 * bright.pad;
  const size_t paddedRows = static_cast<size_t>(height) + 2 * static_cast<size_t>(bright.pad);
  bright.marks = AllocateBuffer<uint8_t>(paddedRows * static_cast<size_t>(bright.stride));
  std::fill_n(bright.marks.get(), static_cast<size_t>(bright.pad * bright.stride), uint8_t{0});
  std::fill_n(bright.row(height), static_cast<size_t>(bright.pad * bright.stride), uint8_t{0});
  const int32_t brightLevel = params.brightLevel / gain;
  ForEachRowVectorised(FilterRows(0, height, count), [&](int32_t y) {
    uint8_t* codeRow = &codes[static_cast<size_t>(y) * width];
    std::fill(codeRow, codeRow + width, uint8_t{0});
    std::fill_n(bright.row(y), static_cast<size_t>(bright.stride), uint8_t{0});
    uint8_t* brightRow = bright.row(y) + bright.pad;
    if (y == 0 || y == height - 1) return;
    const uint16_t* above = &own.samples[static_cast<size_t>(y - 1) * width];
    const uint16_t* row = above + width;
    const uint16_t* below = row + width;
    const uint16_t* greenRow = &green.samples[static_cast<size_t>(y) * width];
    lanes::For32(1, width - 1, [&](int32_t x, auto lane) {
      using V = typename decltype(lane)::type;
      const V c = lanes::LoadWide<V>(row + x);
      const V code = CompareLanes(c, lanes::LoadWide<V>(row + x + 1)) << int{kRight} |
                     CompareLanes(c, lanes::LoadWide<V>(below + x)) << int{kBelow} |
                     CompareLanes(c, lanes::LoadWide<V>(below + x + 1)) << int{kBelowRight} |
                     CompareLanes(c, lanes::LoadWide<V>(above + x + 1)) << int{kAboveRight};
      lanes::StoreBytes(codeRow + x, code);
      lanes::StoreBytes(brightRow + x, lanes::Mask(lanes::LoadWide<V>(greenRow + x) >= brightLevel) & 1);
    });
  });

  FringeMap map;
  map.width = width;
  map.height = height;
  map.weights = AllocateBuffer<uint8_t>(count);
  const Analysis analysis{codes, bright, width, height};
  const int32_t diagonal = TruncateToInt32(std::sqrt(2.0) * params.walkWindow * 0.5);
  const CandidateTest candidates{params, gain, LimitRuleOf(params, corrected == 0)};
  std::atomic<bool> stopped{false};
  ForEachRow(FilterRows(0, height, count), [&](int32_t y) {
    uint8_t* weights = &map.weights[static_cast<size_t>(y) * width];
    std::fill_n(weights, width, uint8_t{0});
    if (stopped || run.ShouldStop()) {
      stopped = true;
      return;
    }
    const size_t row = static_cast<size_t>(y) * width;
    const std::array<const uint16_t*, 3> samples = {&own.samples[row], &green.samples[row], &other.samples[row]};
    // The candidates of a stretch of the row in one go, then the texture walks for each.
    uint8_t isCandidate[kCandidateStretch];
    for (int32_t x0 = 0; x0 < width; x0 += kCandidateStretch) {
      const int32_t n = std::min(kCandidateStretch, width - x0);
      candidates.Mark(samples, x0, n, isCandidate);
      for (int32_t i = 0; i < n; ++i)
        if (isCandidate[i] != 0 && !analysis.InTexture(x0 + i, y, params.walkWindow, diagonal)) weights[x0 + i] = 128;
    }
  });

  // The codes and marks are done with: the smoothing's scratch takes their room.
  codes.reset();
  bright.marks.reset();
  if (params.smoothMap == 1) SmoothMap(&map, params.smoothWide != 0);
  return map;
}

}  // namespace xel::stages
