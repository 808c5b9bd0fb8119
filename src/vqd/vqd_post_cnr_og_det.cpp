// Opposite-green detection: where, in a 3 x 3 neighbourhood, the two greens of a level step in opposite
// directions by more than a brightness-dependent threshold, the blend core's weight follows the mean
// green's gradient (0 on flat ground); elsewhere it is 1024. At level 0 the greens are first smoothed by
// vertical and then horizontal taps. One pass a chunk does it all: the smoothed greens are made a row at a
// time as the tests reach them, the tests of three rows are kept in a ring, and each row's flags become its
// weights at once, so that no plane but the weights is written.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "vqd/cnr_stages.h"

namespace xel::vqd {
namespace {

// Taps 1 2 1 at distance 2 (mode 0) or 1 4 6 4 1 (mode 1) over five samples at distances -2 .. 2.
template <int kMode>
inline int32_t GreenTaps(int32_t m2, int32_t m1, int32_t c, int32_t p1, int32_t p2) {
  if constexpr (kMode == 0)
    return (m2 + 2 * c + p2) >> 2;
  else
    return (m2 + 4 * m1 + 6 * c + 4 * p1 + p2) >> 4;
}

// Row y of a green through the vertical taps and then the horizontal ones, every read clamped to the plane:
// `padded` holds the vertical pass's row with two edge copies a side.
template <int kMode>
void PrefilterRow(ConstView green, int y, int16_t* padded, int16_t* out) {
  const int width = Width(green);
  const int16_t *m2 = ClampedRow(green, y - 2), *m1 = ClampedRow(green, y - 1), *c = green.row(y),
                *p1 = ClampedRow(green, y + 1), *p2 = ClampedRow(green, y + 2);
  int16_t* v = padded + 2;
  for (int x = 0; x < width; ++x) v[x] = static_cast<int16_t>(GreenTaps<kMode>(m2[x], m1[x], c[x], p1[x], p2[x]));
  v[-2] = v[-1] = v[0];
  v[width] = v[width + 1] = v[width - 1];
  for (int x = 0; x < width; ++x)
    out[x] = static_cast<int16_t>(GreenTaps<kMode>(v[x - 2], v[x - 1], v[x], v[x + 1], v[x + 2]));
}

// The two greens as the tests read them, row by clamped row: at level 0 with a pre-filter mode of 0 or 1
// the filtered rows, each made when first asked for into the slot of its row's parity (a chunk asks for
// rows in order, never more than two neighbouring ones at once); otherwise the level's own rows.
class DetectionGreens {
 public:
  DetectionGreens(ConstView a, ConstView b, int mode) : a_(a), b_(b), mode_(mode), width_(Width(a)) {
    if (mode_ != 0 && mode_ != 1) return;
    padded_.resize(size_t(width_) + 4);
    for (Slot& s : slots_) {
      s.a.resize(size_t(width_));
      s.b.resize(size_t(width_));
    }
  }
  struct Rows {
    const int16_t *a, *b;
  };
  Rows Row(int r) {
    const int y = ClampIndex(r, Height(a_));
    if (padded_.empty()) return {a_.row(y), b_.row(y)};
    Slot& s = slots_[y & 1];
    if (s.row != y) {
      Filter(a_, y, s.a.data());
      Filter(b_, y, s.b.data());
      s.row = y;
    }
    return {s.a.data(), s.b.data()};
  }

 private:
  struct Slot {
    int row = -1;
    std::vector<int16_t> a, b;
  };
  void Filter(ConstView green, int y, int16_t* out) {
    if (mode_ == 0)
      PrefilterRow<0>(green, y, padded_.data(), out);
    else
      PrefilterRow<1>(green, y, padded_.data(), out);
  }
  ConstView a_, b_;
  int mode_, width_;
  std::vector<int16_t> padded_;
  Slot slots_[2];
};

// The difference threshold by mean green level 0..16383; the segments are not joined.
std::vector<int32_t> ThresholdTable(const OgRegisters& reg) {
  const auto& slope = reg.thresholdSlopes;
  const auto& start = reg.thresholdStarts;
  std::vector<int32_t> t(16384);
  for (int i = 0; i < 16384; ++i) {
    int32_t v;
    if (i < 1024)
      v = ((slope[0] * 4 * i) >> 8) + start[0];
    else if (i < 2048)
      v = ((slope[1] * 2 * (i - 1024)) >> 8) + start[1];
    else if (i < 4096)
      v = ((slope[2] * 2 * (i - 2048)) >> 8) + start[2];
    else if (i < 8192)
      v = ((slope[3] * 2 * (i - 4096)) >> 8) + start[3];
    else
      v = ((slope[4] * (i - 8192)) >> 8) + start[4];
    t[i] = (v * reg.thresholdGain) >> 7;
  }
  return t;
}

// Eight columns (V = I32x8) or one (V = int32_t) of the opposite-step test: the row's greens a and b at
// the test's column, the row above's at the same column, and the row's at the right-hand neighbour's
// column; t the threshold of the column's mean level. A pair of steps hits when both exceed t in
// magnitude and exactly one of them is negative; the test holds when the vertical or the horizontal pair
// hits. All ones or 0.
template <class V>
[[gnu::always_inline]] inline V OppositeSteps(V a, V b, V aAbove, V bAbove, V aRight, V bRight, V t) {
  using lanes::Magnitude;
  using lanes::Mask;
  auto opposite = [&](V d1, V d2) { return Mask(Magnitude(d1) > t) & Mask(Magnitude(d2) > t) & Mask((d1 ^ d2) < 0); };
  return opposite(a - aAbove, b - bAbove) | opposite(a - aRight, b - bRight);
}

// The test row's greens and the row above's; scratch of the row's width for the thresholds.
struct TestRows {
  const int16_t *a, *b, *aAbove, *bAbove;
  int32_t* threshold;
};

// The opposite-step test of one row at columns -1 .. width (out[0] being column -1), every read clamped
// on its own: a position beside the plane reads the edge sample, and its step toward the plane is 0 there.
// The thresholds' indices are worked in lanes and looked up one sample at a time, then the tests run in
// lanes.
[[gnu::always_inline]] inline void OppositeStepRow(const TestRows& r, int width, const int32_t* table, uint8_t* out) {
  using namespace lanes;
  For32(0, width, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    Store(r.threshold + x, ClampLanes((LoadWide<V>(r.a + x) + LoadWide<V>(r.b + x)) >> 1, 0, 16383));
  });
#pragma GCC unroll 4
  for (int x = 0; x < width; ++x) r.threshold[x] = table[r.threshold[x]];
  auto test = [&](int x, int right) {
    return static_cast<uint8_t>(
        -OppositeSteps<int32_t>(r.a[x], r.b[x], r.aAbove[x], r.bAbove[x], r.a[right], r.b[right], r.threshold[x]));
  };
  out[0] = test(0, 0);
  For32(0, width - 1, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V hit =
        OppositeSteps(LoadWide<V>(r.a + x), LoadWide<V>(r.b + x), LoadWide<V>(r.aAbove + x), LoadWide<V>(r.bAbove + x),
                      LoadWide<V>(r.a + x + 1), LoadWide<V>(r.b + x + 1), Load<V>(r.threshold + x));
    StoreBytes(out + x + 1, -hit);
  });
  out[width] = test(width - 1, width - 1);
  out[width + 1] = out[width];
}

// The flag of each sample brighter than the floor: more opposite steps in its 3 x 3 neighbourhood than
// the count limit. above, centre and below are test rows y - 1, y and y + 1; ar and br the greens of row y.
[[gnu::always_inline]] inline void CountOppositeSteps(const OgRegisters& reg, const int16_t* ar, const int16_t* br,
                                                      int width, const uint8_t* above, const uint8_t* centre,
                                                      const uint8_t* below, uint8_t* columnCounts, uint8_t* out) {
  const int32_t floor = reg.levelFloor, countLimit = reg.countLimit;
  for (int x = 0; x < width + 2; ++x) columnCounts[x] = static_cast<uint8_t>(above[x] + centre[x] + below[x]);
  for (int x = 0; x < width; ++x) {
    const int32_t count = columnCounts[x] + columnCounts[x + 1] + columnCounts[x + 2];
    out[x] = static_cast<uint8_t>((((ar[x] + br[x]) >> 1) > floor) & (count > countLimit));
  }
}

// What turns a flagged sample's gradient into its weight, read once a call.
struct WeightRule {
  int gradientShift, indexShift, offset;
  std::vector<int32_t> allowance;  // the gradient allowed by guide level index, map x weight / 256
  bool noAllowance;                // every allowance 0: no look-up needed
  int32_t slope;
  bool on, left;  // weights other than 1024 at all; the product shifted left rather than right
  int exponentShift;

  explicit WeightRule(const OgRegisters& reg)
      : gradientShift(LimitShift(reg.gradientShift + 1)),
        indexShift(LimitShift(reg.mapIndexShift + 1)),
        offset(reg.guideOffset),
        allowance(1024),
        slope(reg.weightSlope),
        on(reg.weightExponent != 0),
        left(reg.weightExponent > 10),
        exponentShift(LimitShift(reg.weightExponent > 10 ? reg.weightExponent - 10 : 10 - reg.weightExponent)) {
    const Table1024 map = BuildPwlTable(reg.mapSlopes, reg.mapStarts);
    for (int i = 0; i < 1024; ++i) allowance[size_t(i)] = (map[size_t(i)] * reg.mapWeight) >> 8;
    noAllowance = std::ranges::all_of(allowance, [](int32_t v) { return v == 0; });
  }
};

// Eight columns (V = I32x8) or one of the weights: 1024 where unflagged, else the mean green's gradient
// beyond the allowance of its level, sloped and shifted into 0..1024. up and down are the guide's rows
// y - 1 and y + 1, cl and cr its row y at the columns left and right of the weights' own.
template <class V>
[[gnu::always_inline]] inline V FlaggedWeights(const WeightRule& k, V flag, V up, V down, V cl, V cr, V allowance) {
  using namespace lanes;
  const V g = (Magnitude(up - down) + Magnitude(cl - cr)) >> k.gradientShift;
  const V e = Max(g - allowance, Splat<V>(0));
  const V v = WrapProduct(Splat<V>(k.slope), e);
  V shifted;
  if constexpr (std::is_arithmetic_v<V>)
    shifted = k.left ? WrapShiftLeft(v, k.exponentShift) : v >> k.exponentShift;
  else
    shifted = k.left ? reinterpret_cast<V>(reinterpret_cast<U32x8>(v) << k.exponentShift) : v >> k.exponentShift;
  return Select(Mask(flag != 0), ClampLanes(shifted, 0, 1024), Splat<V>(1024));
}

// The weights of row y from its flags. `scratch` holds the row's allowances, looked up one sample at a time
// from the indices of the guide's levels, worked in lanes.
[[gnu::always_inline]] inline void WeightRow(const WeightRule& k, const uint8_t* flags, ConstView guide, int y,
                                             int32_t* scratch, int16_t* out) {
  using namespace lanes;
  const int width = Width(guide);
  if (!k.on) {
    std::fill(out, out + width, int16_t{1024});
    return;
  }
  const int16_t *c = guide.row(y), *up = ClampedRow(guide, y - 1), *down = ClampedRow(guide, y + 1);
  if (k.noAllowance) {
    std::fill(scratch, scratch + width, 0);
  } else {
    For32(0, width, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      Store(scratch + x, ClampLanes((LoadWide<V>(c + x) - k.offset) >> k.indexShift, 0, 1023));
    });
#pragma GCC unroll 4
    for (int x = 0; x < width; ++x) scratch[x] = k.allowance[size_t(scratch[x])];
  }
  // The first and last columns take the clamped neighbours.
  auto column = [&](int x) {
    out[x] = static_cast<int16_t>(FlaggedWeights<int32_t>(k, flags[x], up[x], down[x], c[ClampIndex(x - 1, width)],
                                                          c[ClampIndex(x + 1, width)], scratch[x]));
  };
  column(0);
  For32(1, width - 1, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    StoreNarrow(out + x, FlaggedWeights(k, LoadBytes<V>(flags + x), LoadWide<V>(up + x), LoadWide<V>(down + x),
                                        LoadWide<V>(c + x - 1), LoadWide<V>(c + x + 1), Load<V>(scratch + x)));
  });
  if (width > 1) column(width - 1);
}

}  // namespace

Status RunOgDetection(const StageContext& context, const OgRegisters& reg, const SetView& in, int level, View dest) {
  const int width = Width(in[kG1]), height = Height(in[kG1]);
  if (reg.enable == 0) {
    static_cast<void>(ForEachRow(StageRows(0, height), StageSteps(context),
                                 [&](int y) { std::fill(dest.row(y), dest.row(y) + width, int16_t{1024}); }));
    return context.Step();
  }

  const std::vector<int32_t> threshold = ThresholdTable(reg);
  const WeightRule rule(reg);
  // Levels other than 0 read their greens unfiltered, whatever the mode says.
  const int mode = level == 0 ? reg.prefilterMode : -1;
  static_cast<void>(ForEachRowRangeUntil(StageRows(0, height), [&](int first, int end) {
    DetectionGreens greens(in[kG1], in[kG2], mode);
    const size_t pitch = size_t(width) + 2;
    std::vector<uint8_t> ring(3 * pitch), columnCounts(pitch), flags(pitch);
    std::vector<int32_t> scratch(static_cast<size_t>(width));
    auto slot = [&](int row) { return ring.data() + size_t((row % 3 + 3) % 3) * pitch; };
    // Test row r reads the greens of rows r and r - 1.
    auto test = [&](int r) {
      const DetectionGreens::Rows row = greens.Row(r), above = greens.Row(r - 1);
      OppositeStepRow({row.a, row.b, above.a, above.b, scratch.data()}, width, threshold.data(), slot(r));
    };
    bool finished = false;
    Vectorised([&] {
      test(first - 1);
      test(first);
      finished = ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
        test(y + 1);
        const DetectionGreens::Rows centre = greens.Row(y);
        CountOppositeSteps(reg, centre.a, centre.b, width, slot(y - 1), slot(y), slot(y + 1), columnCounts.data(),
                           flags.data());
        WeightRow(rule, flags.data(), in[kGm], y, scratch.data(), dest.row(y));
      });
    });
    return finished;
  }));
  // The host sees the steps of the pre-filter's two passes over every row, which this pass did on its way.
  if (level == 0) {
    if (!IsOk(StepRepeatedly(context.reporter, 2 * int64_t{height} + 2))) return context.Step();
  }
  const Status status = context.Step();
  if (!IsOk(status)) return status;
  return context.Step();
}

}  // namespace xel::vqd
