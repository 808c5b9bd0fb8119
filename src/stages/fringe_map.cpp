// The fringe analysis on the half-size planes. A pixel whose corrected channel exceeds its limit is a
// candidate; it is marked (128) unless it lies in texture: the channel must turn back within a short run
// in every direction, and no bright G may lie on its row, its column or its diagonals. The map is then
// smoothed.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>

#include "core/fixed_point.h"
#include "stages/fringe_internal.h"

namespace xel::stages {
namespace {

// Two bits per neighbour of the corrected channel: 01 when the neighbour is larger, 11 when smaller.
enum NeighbourShift { kRight = 0, kBelow = 2, kBelowRight = 4, kAboveRight = 6 };
constexpr uint8_t kLarger = 1, kSmaller = 3;

uint8_t Compare(int32_t self, int32_t neighbour) {
  return neighbour > self ? kLarger : neighbour < self ? kSmaller : 0;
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

struct Analysis {
  const Buffer<uint8_t>& codes;
  const Buffer<uint8_t>& bright;
  int32_t width, height;

  // The walks' limits keep every code they read inside the plane.
  uint8_t CodeAt(int32_t x, int32_t y, NeighbourShift n) const {
    assert(x >= 0 && y >= 0 && x < width && y < height);
    return (codes[static_cast<size_t>(y) * width + x] >> n) & 3;
  }
  // Outside the plane nothing is bright.
  bool BrightAt(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < width && y < height && bright[static_cast<size_t>(y) * width + x] != 0;
  }

  // The signed run length: up to limit - 1 codes, ending at the first reversal of the first non-zero
  // code; limit when none comes. fails is set when the run fills the whole window.
  int32_t Run(const Walk& walk, int32_t x, int32_t y, int32_t limit, int32_t window, bool* fails) const {
    uint8_t first = 0;
    int32_t length = limit;
    for (int32_t i = 0; i < limit - 1; ++i) {
      const uint8_t code = CodeAt(x + walk.startX + i * walk.stepX, y + walk.startY + i * walk.stepY, walk.neighbour);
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

  // True when every texture test passes, so that the candidate is left unmarked.
  bool InTexture(int32_t x, int32_t y, int32_t wn, int32_t wd) const {
    const int32_t half = (wn + 1) / 2;
    const int32_t halfD = (wd + 1) / 2 + 1;
    auto room = [](int32_t distance, int32_t window) { return distance <= window ? distance : window; };
    const int32_t rightRoom = room(width - x - 1, wn), downRoom = room(height - y - 1, wn);
    bool fails = false;

    const int32_t left = Run(kLeft, x, y, std::min(wn, x), wn, &fails);
    const int32_t right = Run(kRightward, x, y, rightRoom, wn, &fails);
    if (fails || !Agree(left, right, half)) return false;
    for (int32_t j = -(wn - 1); j <= wn - 1; ++j)
      if (BrightAt(x + j, y)) return false;

    const int32_t upLimit = std::min(wn, y);
    const int32_t up = Run(kUp, x, y, upLimit, wn, &fails);
    const int32_t down = Run(kDown, x, y, downRoom, wn, &fails);
    if (fails || !Agree(up, down, half)) return false;
    for (int32_t j = 1; j <= upLimit - 1; ++j)
      if (BrightAt(x, y - j) || BrightAt(x, y + j)) return false;

    const int32_t rightRoomD = room(width - x - 1, wd), downRoomD = room(height - y - 1, wd);
    const int32_t upD = std::min(wd, y), leftD = std::min(wd, x);
    const int32_t upLeft = Run(kUpLeft, x, y, std::min(leftD, upD), wd, &fails);
    const int32_t downRight = Run(kDownRight, x, y, std::min(rightRoomD, downRoomD), wd, &fails);
    if (fails || !Agree(upLeft, downRight, halfD)) return false;
    const int32_t upRight = Run(kUpRight, x, y, std::min(rightRoomD, upD), wd, &fails);
    const int32_t downLeft = Run(kDownLeft, x, y, std::min(leftD, downRoomD), wd, &fails);
    if (fails || !Agree(upRight, downLeft, halfD)) return false;
    const int32_t reach = std::min(upD, downRoomD);
    for (int32_t j = 1; j <= reach - 1; ++j)
      if (BrightAt(x + j, y + j) || BrightAt(x - j, y - j) || BrightAt(x + j, y - j) || BrightAt(x - j, y + j))
        return false;
    return true;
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
      for (int32_t i = 0; i < n; ++i)
        gained[c][i] = std::min(WrapSub(WrapMul(samples[c][x0 + i], gain), params.sampleOffset), 65535);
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

// Sample i of a smoothed line of n samples, read by s(j): (1 2 1) / 4 with each end the mean of itself
// and its neighbour, or (1 4 6 4 1) / 16 with the two end samples of the line kept.
template <class Sample>
uint8_t SmoothedAt(const Sample& s, int32_t i, int32_t n, bool wide) {
  int32_t v;
  if (wide) {
    v = i < 2 || i >= n - 2 ? s(i) : (s(i - 2) + 4 * s(i - 1) + 6 * s(i) + 4 * s(i + 1) + s(i + 2)) >> 4;
  } else if (n < 2) {
    v = s(i);
  } else {
    v = i == 0 ? (s(0) + s(1)) >> 1 : i == n - 1 ? (s(i - 1) + s(i)) >> 1 : (s(i - 1) + 2 * s(i) + s(i + 1)) >> 2;
  }
  return static_cast<uint8_t>(v);
}

// The map smoothed along its rows into scratch, then down its columns back into the map; each pass
// works row by row.
void SmoothMap(FringeMap* map, bool wide) {
  const int32_t width = map->width, height = map->height;
  const size_t count = static_cast<size_t>(width) * height;
  Buffer<uint8_t> scratch = AllocateBuffer<uint8_t>(count);
  uint8_t* weights = map->weights.get();
  ForEachRow(FilterRows(0, height, count), [&](int32_t y) {
    const uint8_t* in = weights + static_cast<size_t>(y) * width;
    uint8_t* out = &scratch[static_cast<size_t>(y) * width];
    auto along = [&](int32_t j) -> int32_t { return in[j]; };
    for (int32_t x = 0; x < width; ++x) out[x] = SmoothedAt(along, x, width, wide);
  });
  ForEachRow(FilterRows(0, height, count), [&](int32_t y) {
    uint8_t* out = weights + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      auto down = [&](int32_t j) -> int32_t { return scratch[static_cast<size_t>(j) * width + x]; };
      out[x] = SmoothedAt(down, y, height, wide);
    }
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

  // The codes and the bright marks, 0 on the border rows and columns.
  Buffer<uint8_t> codes = AllocateBuffer<uint8_t>(count);
  Buffer<uint8_t> bright = AllocateBuffer<uint8_t>(count);
  const int32_t brightLevel = params.brightLevel / gain;
  ForEachRow(FilterRows(0, height, count), [&](int32_t y) {
    uint8_t* codeRow = &codes[static_cast<size_t>(y) * width];
    uint8_t* brightRow = &bright[static_cast<size_t>(y) * width];
    std::fill(codeRow, codeRow + width, uint8_t{0});
    std::fill(brightRow, brightRow + width, uint8_t{0});
    if (y == 0 || y == height - 1) return;
    for (int32_t x = 1; x < width - 1; ++x) {
      const int32_t c = own.at(x, y);
      codeRow[x] = static_cast<uint8_t>(
          Compare(c, own.at(x + 1, y)) << kRight | Compare(c, own.at(x, y + 1)) << kBelow |
          Compare(c, own.at(x + 1, y + 1)) << kBelowRight | Compare(c, own.at(x + 1, y - 1)) << kAboveRight);
      brightRow[x] = green.at(x, y) >= brightLevel;
    }
  });

  FringeMap map;
  map.width = width;
  map.height = height;
  map.weights = AllocateBuffer<uint8_t>(count);
  const Analysis analysis{codes, bright, width, height};
  const double chroma = params.chromaDen == 0 ? 0.0 : double(params.chromaNum) / params.chromaDen;
  const int32_t diagonal = TruncateToInt32(std::sqrt(2.0) * params.walkWindow * 0.5);
  const CandidateTest candidates{params, gain, {corrected == 0, chroma, params.limitMatrix}};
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

  if (params.smoothMap == 1) SmoothMap(&map, params.smoothWide != 0);
  return map;
}

}  // namespace xel::stages
