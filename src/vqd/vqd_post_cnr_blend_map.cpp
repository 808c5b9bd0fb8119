// The weight maps of the chroma half and the stages that use them. Blend map A grows with colour, texture
// and green imbalance; map B with edges, colour and isolated colour dots; the flat map of each level with
// texture above the level's noise floor. The blend core merges each level with the enlarged coarser one by
// those maps, and the noise blend mixes the two level-0 results and the through chroma.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/cpu.h"
#include "core/fixed_point.h"
#include "core/lanes.h"
#include "vqd/cnr_stages.h"

namespace xel::vqd {
namespace {

// The curve's weight of a measure d above its floor (d >= 0): through the ramps, at most 1024.
int32_t CurveWeight(int32_t d, const WeightCurve& c) {
  int32_t w;
  if (d < c.breaks[0])
    w = c.values[0];
  else if (d < c.breaks[1])
    w = c.values[0] + static_cast<int32_t>(static_cast<float>(d - c.breaks[0]) * c.slopes[0]);
  else if (d < c.breaks[2])
    w = c.values[1] + static_cast<int32_t>(static_cast<float>(d - c.breaks[1]) * c.slopes[1]);
  else if (d < c.breaks[3])
    w = c.values[2] + static_cast<int32_t>(static_cast<float>(d - c.breaks[2]) * c.slopes[2]);
  else if (d < c.breaks[4])
    w = c.values[3] + static_cast<int32_t>(static_cast<float>(d - c.breaks[3]) * c.slopes[3]);
  else
    w = c.values[4];
  return std::min(w, 1024);
}

// The curve's weight of measure v at level a, v less the level's noise floor through the ramps, read from
// tables built once per curve: the floor by level index, and the weight by every distance below the largest
// break (from there on every distance takes the last value). The tables hold the formulas' own answers, so
// the weight is the same for every input; a curve whose largest break lies beyond kMaxDistances evaluates
// the ramps past the table.
class CurveTable {
 public:
  static constexpr int32_t kMaxDistances = 1 << 16;

  explicit CurveTable(const WeightCurve& c)
      : curve_(c), shift_((c.indexShift + 1) & 31), beyondTable_(0), floors_(1024) {
    const int32_t largestBreak = std::max(*std::ranges::max_element(c.breaks), 0);
    distances_ = std::min(largestBreak, kMaxDistances);
    evaluateBeyond_ = largestBreak > kMaxDistances;
    beyondTable_ = std::min(c.values[4], 1024);
    for (int32_t i = 0; i < 1024; ++i)
      floors_[size_t(i)] = Clamp((c.table[size_t(i)] * c.gain) >> ((12 - c.gainShift) & 31), 0, 16383);
    // One entry more, the weight of every distance from the table's end on, for the look-ups by
    // HeldDistance.
    weights_.resize(size_t(distances_) + 1);
    for (int32_t d = 0; d < distances_; ++d) weights_[size_t(d)] = CurveWeight(d, c);
    weights_[size_t(distances_)] = evaluateBeyond_ ? CurveWeight(distances_, c) : beyondTable_;
  }

  int32_t operator()(int32_t v, int32_t a) const {
    const int32_t d = std::max(v - floors_[size_t(Clamp((a - curve_.offset) >> shift_, 0, 1023))], 0);
    if (d < distances_) return weights_[size_t(d)];
    return evaluateBeyond_ ? CurveWeight(d, curve_) : beyondTable_;
  }

  // The same weight in three steps, for rows whose index and distance arithmetic runs in lanes (V = I32x8)
  // or a sample at a time (V = int32_t) and whose look-ups run on their own: the floor's index of level
  // a, the distance of measure v above that floor held to the table's end, and the weight of that
  // distance. The steps give operator()'s weight for every measure below 2^16 (every 16-bit sample), whose
  // distance never passes the table's end where the ramps are evaluated past it.
  template <class V>
  [[gnu::always_inline]] V FloorIndex(V a) const {
    return lanes::ClampLanes((a - curve_.offset) >> shift_, 0, 1023);
  }
  int32_t Floor(int32_t index) const { return floors_[size_t(index)]; }
  template <class V>
  [[gnu::always_inline]] V HeldDistance(V v, V floor) const {
    return lanes::ClampLanes(v - floor, 0, distances_);
  }
  int32_t Weight(int32_t heldDistance) const { return weights_[size_t(heldDistance)]; }

 private:
  const WeightCurve& curve_;
  int32_t shift_, distances_ = 0, beyondTable_;
  bool evaluateBeyond_ = false;
  std::vector<int32_t> floors_, weights_;
};

// The 5 x 5 gradient of one row of a padded window (radius 2 or more): (|Gx| + |Gy|) / 2, where Gx takes the
// columns at -2, -1, +1, +2 weighted 1 4 6 4 1 down the window, and Gy the rows likewise across it. The
// larger of out and the activity is kept, so the planes of a set accumulate their maximum.
class GradientActivity {
 public:
  explicit GradientActivity(int width) : width_(width), smoothed_(size_t(width + 4)), steps_(size_t(width + 4)) {}

  void MaxInto(const PaddedRows& p, int32_t* __restrict out) {
    int32_t* __restrict v = smoothed_.data() + 2;
    int32_t* __restrict d = steps_.data() + 2;
    const int16_t *m2 = p(-2), *m1 = p(-1), *c = p(0), *p1 = p(1), *p2 = p(2);
    for (int x = -2; x < width_ + 2; ++x) {
      v[x] = m2[x] + 4 * m1[x] + 6 * c[x] + 4 * p1[x] + p2[x];
      d[x] = p2[x] + 2 * p1[x] - 2 * m1[x] - m2[x];
    }
    for (int x = 0; x < width_; ++x) {
      const int32_t gx = v[x + 2] + 2 * v[x + 1] - 2 * v[x - 1] - v[x - 2];
      const int32_t gy = d[x - 2] + 4 * d[x - 1] + 6 * d[x] + 4 * d[x + 1] + d[x + 2];
      out[x] = std::max(out[x], (std::abs(gx) + std::abs(gy)) >> 1);
    }
  }

 private:
  int width_;
  std::vector<int32_t> smoothed_, steps_;
};

// Over the 3 x 3 window of each sample of a row: the sums of G1 and of G2, and the edge measure, the
// largest step between the centre's two greens and any neighbour's, or of Gm across the centre. The
// window's offsets run outside, the columns inside.
struct GreenImbalance {
  explicit GreenImbalance(int width) : width_(width), sum1(size_t(width)), sum2(size_t(width)), edge(size_t(width)) {}

  void Measure(const PaddedRows& g1, const PaddedRows& g2, const PaddedRows& gm) {
    int32_t* __restrict s1 = sum1.data();
    int32_t* __restrict s2 = sum2.data();
    int32_t* __restrict e = edge.data();
    const int16_t *c1 = g1(0), *c2 = g2(0);
    const int16_t *up = gm(-1), *mid = gm(0), *down = gm(1);
    for (int x = 0; x < width_; ++x) {
      s1[x] = c1[x];
      s2[x] = c2[x];
      e[x] = std::max({std::abs(up[x - 1] - down[x + 1]), std::abs(up[x] - down[x]), std::abs(up[x + 1] - down[x - 1]),
                       std::abs(mid[x - 1] - mid[x + 1])});
    }
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        if (i == 0 && j == 0) continue;
        const int16_t *n1 = g1(j) + i, *n2 = g2(j) + i;
        for (int x = 0; x < width_; ++x) {
          const int32_t a = c1[x], b = c2[x], p = n1[x], q = n2[x];
          s1[x] += p;
          s2[x] += q;
          e[x] = std::max({e[x], std::abs(a - p), std::abs(a - q), std::abs(b - p), std::abs(b - q)});
        }
      }
  }

  int width_;
  std::vector<int32_t> sum1, sum2, edge;
};

// The colour measures of a row: the red and blue distances from the nearer green as shares of the
// largest of the four samples (dR x 16383 / mx, 0 where mx is not positive) and the colour magnitude,
// trunc(sqrt(dR^2 + dB^2)) x 16383 / (bias + mx), four columns at a time in doubles. Every numerator stays
// below 2^31, so a double quotient truncated toward zero is the integer quotient exactly, and the root is
// the one a double gives. A divisor of 0, which no register set gives, yields 0.
class ColourMeasures {
 public:
  explicit ColourMeasures(int width)
      : width_(width), ratioR(size_t(std::max(width, 4))), ratioB(ratioR.size()), colour(ratioR.size()) {}

  void Measure(const int16_t* r, const int16_t* g1, const int16_t* g2, const int16_t* b, int32_t bias) {
    if (width_ >= 4) {
      // The last block ends on the last column, over columns it may have measured already.
      for (int x = 0; x < width_; x += 4) Block(r, g1, g2, b, std::min(x, width_ - 4), bias);
      return;
    }
    std::array<std::array<int16_t, 4>, 4> narrow{};
    for (int x = 0; x < width_; ++x)
      narrow[0][x] = r[x], narrow[1][x] = g1[x], narrow[2][x] = g2[x], narrow[3][x] = b[x];
    Block(narrow[0].data(), narrow[1].data(), narrow[2].data(), narrow[3].data(), 0, bias);
  }

  int width_;
  std::vector<int32_t> ratioR, ratioB, colour;

 private:
  [[gnu::always_inline]] void Block(const int16_t* r, const int16_t* g1, const int16_t* g2, const int16_t* b, int x,
                                    int32_t bias) {
    using namespace lanes;
    const I32x4 red = Load4(r + x), c1 = Load4(g1 + x), c2 = Load4(g2 + x), blue = Load4(b + x);
    const I32x4 dR = Min(Magnitude(red - c1), Magnitude(red - c2));
    const I32x4 dB = Min(Magnitude(blue - c1), Magnitude(blue - c2));
    const I32x4 mx = Max(Max(red, c1), Max(c2, blue));
    // Where a quotient is not taken, its numerator is 0 and its divisor 1.
    const I32x4 positive = mx > 0, divisible = bias + mx != 0;
    const F64x4 fR = ToDouble(dR), fB = ToDouble(dB);
    F64x4 square = fR * fR + fB * fB;
    for (int k = 0; k < 4; ++k) square[k] = std::sqrt(square[k]);
    const I32x4 root = ToInt(square);
    const F64x4 largest = ToDouble(positive ? mx : 1), divisor = ToDouble(divisible ? bias + mx : 1);
    const I32x4 shareR = ToInt(ToDouble(positive ? dR * 16383 : 0) / largest);
    const I32x4 shareB = ToInt(ToDouble(positive ? dB * 16383 : 0) / largest);
    const I32x4 magnitude = ToInt(ToDouble(divisible ? root * 16383 : 0) / divisor);
    std::memcpy(ratioR.data() + x, &shareR, sizeof shareR);
    std::memcpy(ratioB.data() + x, &shareB, sizeof shareB);
    std::memcpy(colour.data() + x, &magnitude, sizeof magnitude);
  }
};

// The fifth of nine values of the padded 3 x 3 windows around columns x onward, sixteen at a time in
// 16-bit lanes (V = I16x16) or one (V = int16_t): the signed samples' own order, so the lanes give the
// one-sample median exactly.
template <class V>
[[gnu::always_inline]] inline V Median3x3(const PaddedRows& r, int x) {
  V p[9];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      if constexpr (std::is_arithmetic_v<V>)
        p[j * 3 + i] = r(j - 1)[x + i - 1];
      else
        p[j * 3 + i] = lanes::Load16(r(j - 1) + x + i - 1);
    }
  auto order = [&](int a, int b) {
    const V lo = lanes::Min(p[a], p[b]), hi = lanes::Max(p[a], p[b]);
    p[a] = lo;
    p[b] = hi;
  };
  order(1, 2), order(4, 5), order(7, 8), order(0, 1), order(3, 4), order(6, 7), order(1, 2), order(4, 5);
  order(7, 8), order(0, 3), order(5, 8), order(4, 7), order(3, 6), order(1, 4), order(2, 5), order(4, 7);
  order(4, 2), order(6, 4), order(4, 2);
  return p[4];
}

template <class Body>
Status ChunkPass(const StageContext& context, int height, Body&& body) {
  ForEachRowRange(StageRows(0, height), [&](int first, int end) { body(first, end); });
  return context.Step();
}

Status MedianPass(const StageContext& context, ConstView in, View out, bool invert) {
  const int width = Width(in);
  return ChunkPass(context, Height(in), [&](int first, int end) {
    Vectorised([&] {
      PaddedRows rows(width, 1);
      ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
        rows.Slide(in, y);
        int16_t* o = out.row(y);
        lanes::For16(0, width, [&](int x, auto lane) {
          using V = typename decltype(lane)::type;
          const V m = Median3x3<V>(rows, x);
          const V value = invert ? static_cast<V>(lanes::Splat<V>(1024) - m) : m;
          if constexpr (std::is_arithmetic_v<V>)
            o[x] = value;
          else
            lanes::Store16(o + x, value);
        });
      });
    });
  });
}

// Flags of the dot and edge tests, one bit each.
enum Flag : uint8_t { kF1 = 1, kF2 = 2, kF3 = 4, kF4 = 8, kF5 = 16, kF6 = 32, kF7 = 64, kF8 = 128 };

// Lanes of 32-bit words (V = I32x8) or one word (V = int32_t), and their unsigned counterparts, which
// hold the packed flag counts: a sum of packed words wraps as unsigned words do, and each count within
// it stays exact while it stays below its field's size.
template <class V>
using UnsignedOf = std::conditional_t<std::is_arithmetic_v<V>, uint32_t, lanes::U32x8>;
template <class V>
[[gnu::always_inline]] inline UnsignedOf<V> AsUnsigned(V v) {
  if constexpr (std::is_arithmetic_v<V>)
    return static_cast<uint32_t>(v);
  else
    return __builtin_convertvector(v, lanes::U32x8);
}
template <class V>
[[gnu::always_inline]] inline V AsSigned(UnsignedOf<V> u) {
  if constexpr (std::is_arithmetic_v<V>)
    return static_cast<int32_t>(u);
  else
    return __builtin_convertvector(u, V);
}

// Flags 1 and 2 of flag bytes as two 16-bit counts of one, for the dot window: a count stays below 2^16
// for windows up to 255 a side.
template <class V>
[[gnu::always_inline]] inline UnsignedOf<V> DotCounts(V f) {
  return AsUnsigned((f & int{kF1}) | ((f & int{kF2}) << 15));
}
// Flags 5 to 8 as four 8-bit counts of one, for the 5 x 5 edge window (at most 25 each).
template <class V>
[[gnu::always_inline]] inline UnsignedOf<V> EdgeCounts(V f) {
  return AsUnsigned(((f & int{kF5}) >> 4) | ((f & int{kF6}) << 3) | ((f & int{kF7}) << 10) | ((f & int{kF8}) << 17));
}

// Whether any lane of a comparison's mask (or the sample's test) holds.
template <class M>
[[gnu::always_inline]] inline bool AnyLane(M m) {
  if constexpr (std::is_arithmetic_v<M>) {
    return m != 0;
  } else {
    uint64_t words[sizeof m / 8];
    std::memcpy(words, &m, sizeof m);
    uint64_t any = 0;
    for (const uint64_t w : words) any |= w;
    return any != 0;
  }
}

// trunc(float(d) x k) and trunc(double(d) x k), a lane or a sample at a time, as the casts give them.
template <class V>
[[gnu::always_inline]] inline V TruncatedProduct(V d, float k) {
  if constexpr (std::is_arithmetic_v<V>)
    return static_cast<int32_t>(static_cast<float>(d) * k);
  else
    return lanes::ToInt(lanes::ToFloat(d) * k);
}
// The four lanes of each half through doubles, then the halves joined: trunc(f(double(d))).
template <class V, class F>
[[gnu::always_inline]] inline V ThroughDoubles(V d, F f) {
  if constexpr (std::is_arithmetic_v<V>) {
    return static_cast<int32_t>(f(static_cast<double>(d)));
  } else {
    using namespace lanes;
    const I32x4 low = __builtin_shufflevector(d, d, 0, 1, 2, 3), high = __builtin_shufflevector(d, d, 4, 5, 6, 7);
    const I32x4 l = ToInt(f(ToDouble(low))), h = ToInt(f(ToDouble(high)));
    return __builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7);
  }
}

// Green ramp: full at or below g0, falling with the slope to g1, none above. The ramp's product is taken
// on the level held to g1, which changes nothing where it is used and keeps it in range where it is not.
template <class V>
[[gnu::always_inline]] inline V GreenRamp(V gm, int32_t g0, int32_t g1, float slope) {
  using lanes::Splat;
  const V falling = Splat<V>(1024) - TruncatedProduct(lanes::Min(gm, Splat<V>(g1)) - g0, slope);
  return gm <= Splat<V>(g0) ? Splat<V>(1024) : gm <= Splat<V>(g1) ? falling : Splat<V>(0);
}
template <class V>
[[gnu::always_inline]] inline V Product1024(V ramp, V w) {
  const V p = ramp * w;
  return p < lanes::Splat<V>(1049600) ? p / 1024 : lanes::Splat<V>(1024);
}

// The rows of R, G1, G2 and B at one row of a level-0 set, which the blend maps' luminance reads.
struct LumaRows {
  const int16_t *r, *g1, *g2, *b;
  LumaRows(const SetView& in, int y) : r(in[kR].row(y)), g1(in[kG1].row(y)), g2(in[kG2].row(y)), b(in[kB].row(y)) {}
};

// The blend maps' luminance of columns x onward (one or eight), formed in 32 bits. It lies in the 16-bit range
// for every input (106 x 32767 >> 8 plus 75 x 65534 >> 8 is 32766 at most, and the same of -32768 is -32768),
// so it equals the 16-bit plane of it the maps once read.
template <class V>
[[gnu::always_inline]] inline V BlendLuma(const LumaRows& rows, int x) {
  using lanes::LoadWide;
  return ((29 * LoadWide<V>(rows.b + x) + 77 * LoadWide<V>(rows.r + x)) >> 8) +
         ((75 * (LoadWide<V>(rows.g1 + x) + LoadWide<V>(rows.g2 + x))) >> 8);
}

}  // namespace

Status RunBlendMap(const StageContext& context, const BlendMapRegisters& reg, const SetView& in, View mapA, View mapB) {
  const int width = Width(in[0]), height = Height(in[0]);
  // Map A's weights (the activity, the green imbalance and three of the curves) are worked only where map A
  // is asked for; map B reads none of them.
  const bool weighted = !mapA.empty();
  Image edge = NewUnclearedImage(width, height), colour = NewUnclearedImage(width, height),
        weight = weighted ? NewUnclearedImage(width, height) : Image();
  Plane<uint8_t> flags = Plane<uint8_t>::Create(width, height);
  const std::array<CurveTable, 5> curves = {CurveTable(reg.curve[0]), CurveTable(reg.curve[1]),
                                            CurveTable(reg.curve[2]), CurveTable(reg.curve[3]),
                                            CurveTable(reg.curve[4])};
  // The luminance both passes read only at their own row is formed there; the host still sees its rows as
  // a sweep of their own, stepped beside the first pass's.
  const ReporterSteps twoSweeps{context.reporter, 2};
  Status status = ChunkPass(context, height, [&](int first, int end) {
    Vectorised([&] {
      std::array<PaddedRows, 5> rows = {PaddedRows(width, 2), PaddedRows(width, 2), PaddedRows(width, 2),
                                        PaddedRows(width, 2), PaddedRows(width, 2)};
      GradientActivity gradient(width);
      GreenImbalance greens(width);
      ColourMeasures measures(width);
      std::vector<int32_t> activity(width), luma(weighted ? width : 0);
      ForEachRowOfRange(twoSweeps, first, end, 1, [&](int y) {
        for (int j = 0; j < 5; ++j) rows[j].Slide(in[j], y);
        if (weighted) {
          std::fill(activity.begin(), activity.end(), std::numeric_limits<int32_t>::min());
          for (int j = kR; j <= kB; ++j) gradient.MaxInto(rows[j], activity.data());
        }
        greens.Measure(rows[kG1], rows[kG2], rows[kGm]);
        measures.Measure(rows[kR](0), rows[kG1](0), rows[kG2](0), rows[kB](0), reg.colourBias);
        int16_t* __restrict e = edge.row(y), * __restrict cmOut = colour.row(y);
        uint8_t* __restrict f = flags.row(y);
        const int32_t* __restrict rR = measures.ratioR.data(), * __restrict rB = measures.ratioB.data();
        const int32_t* __restrict cm = measures.colour.data(), * __restrict ev = greens.edge.data();
        for (int x = 0; x < width; ++x) {
          e[x] = static_cast<int16_t>(ev[x]);
          cmOut[x] = static_cast<int16_t>(cm[x]);
        }
        if (weighted) {
          int16_t* wOut = weight.row(y);
          const LumaRows lumaRows(in, y);
          lanes::For32(0, width, [&](int x, auto lane) {
            lanes::Store(luma.data() + x, BlendLuma<typename decltype(lane)::type>(lumaRows, x));
          });
          for (int x = 0; x < width; ++x) {
            const int32_t gi = std::abs(greens.sum1[x] - greens.sum2[x]) / 9;
            const int32_t y0 = luma[size_t(x)];
            const int32_t w1 = curves[1](cm[x], y0), w2 = curves[0](activity[x], y0), w3 = curves[2](gi, y0);
            wOut[x] = static_cast<int16_t>((w3 * ((w2 * w1) >> 10)) >> 10);
          }
        }
        // The flags apart from the curves' look-ups, so that the compiler widens their tests (the
        // thresholds held in locals, which the flag bytes cannot alias).
        const int32_t t1 = reg.t1, t2 = reg.t2, t3 = reg.t3, t4 = reg.t4, t5 = reg.t5, t6 = reg.t6, t7 = reg.t7,
                      t8 = reg.t8;
        for (int x = 0, n = width; x < n; ++x)
          f[x] = static_cast<uint8_t>((rR[x] > t1 ? kF1 : 0) | (rB[x] > t2 ? kF2 : 0) | (rR[x] > t3 ? kF3 : 0) |
                                      (rB[x] > t4 ? kF4 : 0) | (rR[x] >= t5 ? kF5 : 0) | (rB[x] >= t6 ? kF6 : 0) |
                                      (cm[x] >= t7 ? kF7 : 0) | (ev[x] >= t8 ? kF8 : 0));
      });
    });
  });
  if (IsOk(status)) status = context.Step();

  // Map B. Each row goes through its steps in turn, eight columns at a time where it can: the window
  // sums down the columns, the two curves' floors by level, the window means and the distances above those
  // floors, the curves' weights, then the dot, edge and green terms and the map's value. The look-ups of
  // the floors and weights run in loops of their own over a row of indices; nothing is carried along the
  // row, so no step waits on the sample before it.
  if (IsOk(status)) {
    const int pad = std::max(
        {reg.meanOffset, reg.meanSide - 1 - reg.meanOffset, reg.dotOffset, reg.dotSide - 1 - reg.dotOffset, 2});
    const CurveTable &edgeCurve = curves[3], &meanCurve = curves[4];
    status = ChunkPass(context, height, [&](int first, int end) {
      // One row more than the windows reach: the row that leaves the column sums as the next comes in.
      PaddedRows cm(width, pad + 1);
      BasicPaddedRows<uint8_t> fl(width, pad + 1);
      // Down each column: the colour's sum over the mean window's rows, and the counts of the dot flags 1
      // and 2 over the dot window's rows and of flags 5 to 8 over five rows, packed. After a chunk's first
      // row the column sums move down a row: the entering row added, the leaving one taken off.
      const size_t columns = size_t(width + 2 * pad);
      std::vector<int32_t> colourColumns(columns);
      std::vector<uint32_t> dotColumns(columns), edgeColumns(columns);
      int32_t* colourColumn = colourColumns.data() + pad;
      uint32_t *dotColumn = dotColumns.data() + pad, *edgeColumn = edgeColumns.data() + pad;
      // A row of the edge curve's and of the mean curve's indices, floors, distances and weights in turn.
      std::vector<int32_t> edgeTerms(static_cast<size_t>(width)), meanTerms(static_cast<size_t>(width));
      const int meanIn = reg.meanSide - 1 - reg.meanOffset, meanOut = -reg.meanOffset - 1;
      const int dotIn = reg.dotSide - 1 - reg.dotOffset, dotOut = -reg.dotOffset - 1;
      // The quotient of a sum below 2^31 in doubles, truncated toward zero, is the integer one.
      const double meanArea = reg.meanSide * reg.meanSide;
      int heldRow = first - 2;  // the row whose column sums are held
      Vectorised([&] {
        ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
          using namespace lanes;
          cm.Slide(colour.view(), y);
          fl.Slide(flags.view(), y);
          if (y == heldRow + 1) {
            const int16_t *colourIn = cm(meanIn), *colourOut = cm(meanOut);
            const uint8_t *dotsIn = fl(dotIn), *dotsOut = fl(dotOut), *edgesIn = fl(2), *edgesOut = fl(-3);
            For32(-pad, width + pad, [&](int x, auto lane) {
              using V = typename decltype(lane)::type;
              using U = UnsignedOf<V>;
              Store(colourColumn + x,
                    Load<V>(colourColumn + x) + LoadWide<V>(colourIn + x) - LoadWide<V>(colourOut + x));
              Store(dotColumn + x, Load<U>(dotColumn + x) + DotCounts(LoadBytes<V>(dotsIn + x)) -
                                       DotCounts(LoadBytes<V>(dotsOut + x)));
              Store(edgeColumn + x, Load<U>(edgeColumn + x) + EdgeCounts(LoadBytes<V>(edgesIn + x)) -
                                        EdgeCounts(LoadBytes<V>(edgesOut + x)));
            });
          } else {
            for (int x = -pad; x < width + pad; ++x) {
              int32_t sum = 0;
              for (int j = 0; j < reg.meanSide; ++j) sum += cm(j - reg.meanOffset)[x];
              colourColumn[x] = sum;
              uint32_t dots = 0, edges = 0;
              for (int j = 0; j < reg.dotSide; ++j) dots += DotCounts<int32_t>(fl(j - reg.dotOffset)[x]);
              for (int j = -2; j <= 2; ++j) edges += EdgeCounts<int32_t>(fl(j)[x]);
              dotColumn[x] = dots;
              edgeColumn[x] = edges;
            }
          }
          heldRow = y;
          const int16_t *e = edge.row(y), *gm = in[kGm].row(y);
          const LumaRows lumaRows(in, y);
          int16_t* out = mapB.row(y);
          int32_t *edgeTerm = edgeTerms.data(), *meanTerm = meanTerms.data();

          For32(0, width, [&](int x, auto lane) {
            using V = typename decltype(lane)::type;
            const V level = BlendLuma<V>(lumaRows, x);
            Store(edgeTerm + x, edgeCurve.FloorIndex(level));
            Store(meanTerm + x, meanCurve.FloorIndex(level));
          });
          for (int x = 0; x < width; ++x) {
            edgeTerm[x] = edgeCurve.Floor(edgeTerm[x]);
            meanTerm[x] = meanCurve.Floor(meanTerm[x]);
          }
          For32(0, width, [&](int x, auto lane) {
            using V = typename decltype(lane)::type;
            V colourSum = Splat<V>(0);
            for (int i = -reg.meanOffset; i <= meanIn; ++i) colourSum += Load<V>(colourColumn + x + i);
            const V mean = ThroughDoubles(colourSum, [&](auto sum) { return sum / meanArea; });
            Store(edgeTerm + x, edgeCurve.HeldDistance(LoadWide<V>(e + x), Load<V>(edgeTerm + x)));
            Store(meanTerm + x, meanCurve.HeldDistance(mean, Load<V>(meanTerm + x)));
          });
          // The two curves' product, (c4 x c3) >> 10, in place of the edge curve's distance.
          for (int x = 0; x < width; ++x)
            edgeTerm[x] = (meanCurve.Weight(meanTerm[x]) * edgeCurve.Weight(edgeTerm[x])) >> 10;

          // The dot weight of a column whose two dot counts pass, by the line tests of its 3 x 3 flags
          // and the larger count m.
          auto dotWeight = [&](int x, int32_t m) {
            auto line = [&](uint8_t bit, int32_t limit) {
              auto at = [&](int i, int j) { return (fl(j)[x + i] & bit) != 0 ? 1 : 0; };
              const int32_t h = at(-1, 0) + at(0, 0) + at(1, 0), v = at(0, -1) + at(0, 0) + at(0, 1);
              const int32_t d1 = at(1, -1) + at(0, 0) + at(-1, 1), d2 = at(-1, -1) + at(0, 0) + at(1, 1);
              return h <= limit || v <= limit || d1 <= limit || d2 <= limit;
            };
            if (!line(kF3, reg.l3) || !line(kF4, reg.l4) || m <= 0) return 0;
            if (m < reg.dotRamp0) return 0;
            if (m < reg.dotRamp1)
              return reg.dotWeight0 +
                     (reg.dotWeight1 - reg.dotWeight0) * (m - reg.dotRamp0) / (reg.dotRamp1 - reg.dotRamp0);
            return reg.dotWeight1;
          };
          For32(0, width, [&](int x, auto lane) {
            using V = typename decltype(lane)::type;
            using U = UnsignedOf<V>;
            U dots = Splat<U>(0), edges = Splat<U>(0);
            for (int i = -reg.dotOffset; i <= dotIn; ++i) dots += Load<U>(dotColumn + x + i);
            for (int i = -2; i <= 2; ++i) edges += Load<U>(edgeColumn + x + i);
            const V cnt1 = AsSigned<V>(dots & 0xffffu), cnt2 = AsSigned<V>(dots >> 16);
            const auto dotted =
                (cnt1 != Splat<V>(0)) & (cnt1 < Splat<V>(reg.c1)) & (cnt2 != Splat<V>(0)) & (cnt2 < Splat<V>(reg.c2));
            V dw = Splat<V>(0);
            // Most columns have no dot: their weight is 0 without the line tests.
            if (AnyLane(dotted)) {
              const V m = Max(cnt1, cnt2);
              if constexpr (std::is_arithmetic_v<V>) {
                dw = dotWeight(x, m);
              } else {
                for (int k = 0; k < 8; ++k)
                  if (dotted[k] != 0) dw[k] = dotWeight(x + k, m[k]);
              }
            }
            const V g = LoadWide<V>(gm + x), edgeLevel = LoadWide<V>(e + x);
            const V q1 = Product1024(GreenRamp(g, reg.green0, reg.green1, reg.greenSlope), dw);
            // The edge ramp's product is taken on the level held to the ramp, as for the green ramps.
            const V held = Min(Max(edgeLevel, Splat<V>(reg.edge0)), Splat<V>(reg.edge1)) - reg.edge0;
            const V rising = ThroughDoubles(held, [&](auto d) { return d * static_cast<double>(reg.edgeSlope); });
            const V re = edgeLevel < Splat<V>(reg.edge0)   ? Splat<V>(0)
                         : edgeLevel < Splat<V>(reg.edge1) ? rising
                                                           : Splat<V>(1024);
            const V centre = LoadBytes<V>(fl(0) + x);
            const auto all = (centre & (kF5 | kF6 | kF7 | kF8)) == Splat<V>(kF5 | kF6 | kF7 | kF8);
            const V lim = Splat<V>(reg.flagCountLimit);
            const auto few = (AsSigned<V>(edges & 0xffu) <= lim) | (AsSigned<V>((edges >> 8) & 0xffu) <= lim) |
                             (AsSigned<V>((edges >> 16) & 0xffu) <= lim) | (AsSigned<V>(edges >> 24) <= lim);
            const V q2 = Product1024(GreenRamp(g, reg.secondGreen0, reg.secondGreen1, reg.secondGreenSlope),
                                     (all & few) ? re : Splat<V>(0));
            const V curve = Load<V>(edgeTerm + x);
            StoreNarrow(out + x, Min(Splat<V>(1024) - Max(Max(curve, q1), q2), Splat<V>(1024)));
          });
        });
      });
    });
  }
  if (IsOk(status) && !mapA.empty()) {
    Image median = NewUnclearedImage(width, height);
    status = MedianPass(context, weight.view(), median.view(), false);
    if (IsOk(status)) status = MedianPass(context, median.view(), mapA, true);
    median = Image();
  }
  for (Image* spent : {&edge, &colour, &weight}) *spent = Image();
  return status;
}

Status RunFlatMap(const StageContext& context, const LevelRegisters& reg, const SetView& in, View dest) {
  const int width = Width(in[0]), height = Height(in[0]);
  const bool direct = reg.flatMode == 0;
  Image work = direct ? Image() : NewUnclearedImage(width, height);
  const View target = direct ? dest : work.view();
  const CurveTable flat(reg.flat);
  Status status = ChunkPass(context, height, [&](int first, int end) {
    Vectorised([&] {
      std::array<PaddedRows, 4> rows = {PaddedRows(width, 2), PaddedRows(width, 2), PaddedRows(width, 2),
                                        PaddedRows(width, 2)};
      GradientActivity gradient(width);
      std::vector<int32_t> activity(width);
      ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
        std::fill(activity.begin(), activity.end(), 0);
        for (int j = 0; j < 4; ++j) {
          rows[j].Slide(in[j], y);
          gradient.MaxInto(rows[j], activity.data());
        }
        const int16_t *r = in[kR].row(y), *b = in[kB].row(y), *gm = in[kGm].row(y);
        int16_t* out = target.row(y);
        for (int x = 0; x < width; ++x) {
          const int32_t act = activity[x];
          const int32_t luma = (77 * r[x] + 150 * gm[x] + 29 * b[x]) >> 8;
          out[x] = static_cast<int16_t>(flat(act, luma));
        }
      });
    });
  });
  if (!IsOk(status) || direct) return status;
  // Modes 1 to 3: the box mean over 3, 5 or 7 samples; any other mode makes the map 0.
  const int radius = reg.flatMode >= 1 && reg.flatMode <= 3 ? reg.flatMode : 0;
  status = ChunkPass(context, height, [&](int first, int end) {
    PaddedRows rows(width, std::max(radius, 1));
    ForEachRowOfRange(StageSteps(context), first, end, 1, [&](int y) {
      int16_t* out = dest.row(y);
      if (radius == 0) {
        std::fill(out, out + width, int16_t{0});
        return;
      }
      rows.Load(work.view(), y);
      const int32_t n = (2 * radius + 1) * (2 * radius + 1);
      for (int x = 0; x < width; ++x) {
        int32_t s = 0;
        for (int j = -radius; j <= radius; ++j)
          for (int i = -radius; i <= radius; ++i) s += rows(j)[x + i];
        out[x] = static_cast<int16_t>(s / n);
      }
    });
  });
  work = Image();
  return status;
}

// ---- blend core ----

namespace {

// The enlarging of a coarse plane to twice its size: a fine row's samples of coarse column x, its right
// neighbour at x1 (x itself at the last column), from coarse rows r0 and r1 (the row below, r0 itself at the
// last). The even fine row takes the coarse sample and the mean of it and its right neighbour, the odd fine
// row the mean of it and the one below and the mean of the four; every mean rounded half away from zero. The
// odd fine column is written where `odd` holds; the untested columns pass a constant.
[[gnu::always_inline]] inline void EnlargeEvenRowColumn(const int16_t* __restrict r0, int x, int x1, bool odd,
                                                        int16_t* __restrict f0) {
  const int32_t s00 = r0[x], h = s00 + r0[x1];
  f0[2 * x] = static_cast<int16_t>(s00);
  if (odd) f0[2 * x + 1] = static_cast<int16_t>((h + (h >= 0 ? 1 : 0)) >> 1);
}
[[gnu::always_inline]] inline void EnlargeOddRowColumn(const int16_t* __restrict r0, const int16_t* __restrict r1,
                                                       int x, int x1, bool odd, int16_t* __restrict f1) {
  const int32_t s00 = r0[x], s10 = r0[x1], s01 = r1[x], s11 = r1[x1];
  const int32_t v = s00 + s01, q = s00 + s10 + s01 + s11;
  f1[2 * x] = static_cast<int16_t>((v + (v >= 0 ? 1 : 0)) >> 1);
  if (odd) f1[2 * x + 1] = static_cast<int16_t>((q + (q < 0 ? 1 : 2)) >> 2);
}

// Row y of the coarse plane enlarged to `width` columns: the rows past the enlarged ones repeat the last, the
// columns past them likewise. Columns before the last coarse one whose odd fine column exists need no
// tests, and the compiler widens them; the rest take the tested form.
[[gnu::always_inline]] inline void EnlargedRow(ConstView coarse, int y, int width, int16_t* __restrict out) {
  const int wc = Width(coarse), hc = Height(coarse);
  const int fine = std::min(y, 2 * hc - 1);
  const int16_t* r0 = coarse.row(size_t(fine / 2));
  const int16_t* r1 = ClampedRow(coarse, fine / 2 + 1);
  const int inner = std::max(std::min(wc - 1, width / 2), 0);
  if (fine % 2 == 0) {
    for (int x = 0; x < inner; ++x) EnlargeEvenRowColumn(r0, x, x + 1, true, out);
    for (int x = inner; x < wc; ++x) EnlargeEvenRowColumn(r0, x, ClampIndex(x + 1, wc), 2 * x + 1 < width, out);
  } else {
    for (int x = 0; x < inner; ++x) EnlargeOddRowColumn(r0, r1, x, x + 1, true, out);
    for (int x = inner; x < wc; ++x) EnlargeOddRowColumn(r0, r1, x, ClampIndex(x + 1, wc), 2 * x + 1 < width, out);
  }
  for (int x = 2 * wc; x < width; ++x) out[x] = out[2 * wc - 1];
}

struct BlendWeights {
  int32_t share, lo, hi;  // the flat map's share in 1/1024, the blend map's ramp
};

struct BlendCoreRow {
  std::array<const int16_t*, 2> discharged, carryA, carryB;
  const int16_t *flat, *og, *blendMap;  // no blend map: the weight is the flat map's alone
  std::array<int16_t*, 2> outA, outB;
};

// Eight columns (V = I32x8) or one (V = int32_t) of the blend: result A moves from the enlarged carry A
// toward the level's own pair by the weight of the flat, blend and opposite-green maps; result B keeps the
// pair of the smaller magnitude, the carry B on a tie. The ramp's quotient ((m - lo) << 10) / (hi - lo)
// is below 2^26 over at most 1024, which the bounded division gives exactly; the magnitudes compare as
// d0^2 - b0^2 < b1^2 - d1^2, both sides within 32 bits.
template <class V>
[[gnu::always_inline]] inline void BlendCoreColumns(const BlendWeights& k, const BlendCoreRow& row, int x) {
  using lanes::LoadWide;
  using lanes::Splat;
  const V m = row.blendMap != nullptr ? LoadWide<V>(row.blendMap + x) : Splat<V>(k.lo);
  const int32_t top = std::max(k.hi, k.lo);
  const V numerator = (lanes::Min(lanes::Max(m, Splat<V>(k.lo)), Splat<V>(top)) - k.lo) << 10;
  V ramp;
  if constexpr (std::is_arithmetic_v<V>)
    ramp = numerator / std::max(k.hi - k.lo, 1);
  else
    ramp = lanes::DivideBounded(numerator, Splat<V>(std::max(k.hi - k.lo, 1)));
  ramp = lanes::Select(lanes::Mask(m < Splat<V>(k.lo)), Splat<V>(0),
                       lanes::Select(lanes::Mask(m > Splat<V>(k.hi)), Splat<V>(1024), ramp));
  const V w = lanes::Min(
      lanes::Min(((1024 - k.share) * ramp + k.share * LoadWide<V>(row.flat + x)) >> 10, LoadWide<V>(row.og + x)),
      Splat<V>(1024));
  V d[2], c[2];
  for (int j = 0; j < 2; ++j) {
    d[j] = LoadWide<V>(row.discharged[j] + x);
    const V a = LoadWide<V>(row.carryA[j] + x);
    c[j] = LoadWide<V>(row.carryB[j] + x);
    lanes::StoreNarrow(row.outA[j] + x, (d[j] - a) * w / 1024 + a);
  }
  const V keepD = lanes::Mask(d[0] * d[0] - c[0] * c[0] < c[1] * c[1] - d[1] * d[1]);
  for (int j = 0; j < 2; ++j) lanes::StoreNarrow(row.outB[j] + x, lanes::Select(keepD, d[j], c[j]));
}

}  // namespace

Status RunBlendCore(const StageContext& context, const LevelRegisters& reg, const BlendCoreInputs& in, ChromaPair& outA,
                    ChromaPair& outB) {
  const int width = static_cast<int>(in.discharged->u.width()), height = static_cast<int>(in.discharged->u.height());
  // The enlarged carries are made a row at a time as the blend reaches them; the host sees the steps of the
  // enlargings (one a coarse row each, as its even fine row is made, and one at the end) beside the blend's.
  const int enlargings = in.carryB != nullptr ? 4 : 2;
  const int coarseHeight = static_cast<int>(in.carryA->u.height());
  const std::array<ConstView, 4> carries = {in.carryA->u.view(), in.carryA->v.view(),
                                            in.carryB != nullptr ? in.carryB->u.view() : ConstView(),
                                            in.carryB != nullptr ? in.carryB->v.view() : ConstView()};
  CXel4PartProgress* const reporter = context.reporter;
  const BlendWeights weights{reg.flatShare, reg.rampStart, reg.rampEnd};
  ForEachRowRange(StageRows(0, height), [&](int first, int end) {
    Buffer<int16_t> scratch = AllocateBuffer<int16_t>(size_t(enlargings) * size_t(width));
    int steps = 1;
    const AfterEachRow stop{[&] {
      for (int k = 0; k < steps; ++k)
        if (reporter != nullptr && !IsOk(ProgressStepThunk(reporter, 1.0))) return false;
      return true;
    }};
    Vectorised([&] {
      ForEachRowOfRange(stop, first, end, 1, [&](int y) {
        int16_t* e[4];
        for (int k = 0; k < 4; ++k) e[k] = scratch.get() + size_t(k % enlargings) * size_t(width);
        for (int k = 0; k < enlargings; ++k) EnlargedRow(carries[size_t(k)], y, width, e[k]);
        steps = 1 + (y % 2 == 0 && y / 2 < coarseHeight ? enlargings : 0);
        const BlendCoreRow row{{in.discharged->u.row(y), in.discharged->v.row(y)},
                               {e[0], e[1]},
                               {e[2], e[3]},
                               in.flat.row(y),
                               in.og.row(y),
                               in.blendMap.empty() ? nullptr : in.blendMap.row(y),
                               {outA.u.row(y), outA.v.row(y)},
                               {outB.u.row(y), outB.v.row(y)}};
        int x = 0;
        for (; x + 8 <= width; x += 8) BlendCoreColumns<lanes::I32x8>(weights, row, x);
        for (; x < width; ++x) BlendCoreColumns<int32_t>(weights, row, x);
      });
    });
  });
  for (int k = 0; k < enlargings; ++k)
    if (const Status status = context.Step(); !IsOk(status)) return status;
  return context.Step();
}

namespace {

// The through chroma's weight by luminance index: the table's value by the gain, at most 1024.
std::vector<int32_t> ThroughWeights(const NoiseBlendRegisters& reg) {
  static constexpr int kStart[11] = {0, 64, 128, 196, 256, 384, 512, 640, 768, 896, 1024};
  std::vector<int32_t> throughWeight(1024);
  const int32_t gain = Clamp(reg.gain, 0, 4095);
  for (int k = 0; k < 10; ++k)
    for (int j = 0; j < kStart[k + 1] - kStart[k]; ++j)
      throughWeight[size_t(kStart[k] + j)] =
          std::min((Clamp(reg.starts[k] + ((j * reg.slopes[k]) >> 5), 0, 2047) * gain) >> 9, 1024);
  return throughWeight;
}

// The noise blend's rows: the luminance indices in lanes, their weights looked up one sample at a time, then
// the mixes of the two results by map B and the blend toward the through chroma in lanes. rowsOf(y, n) gives
// the two rows that row y goes to (in a run's two scratch rows where `scratchRows` holds, else wherever it
// chooses), done(y, n) takes them once written; the reporter steps `steps` a row.
template <class RowsOf, class Done>
void RunNoiseBlendRows(const StageContext& context, const NoiseBlendRegisters& reg, const NoiseBlendInputs& in,
                       int steps, bool scratchRows, const RowsOf& rowsOf, const Done& done) {
  const std::vector<int32_t> throughWeight = ThroughWeights(reg);
  const int width = static_cast<int>(in.a->u.width());
  const int shift = (reg.shift + 1) & 31;
  ForEachRowRange(StageRows(0, static_cast<int>(in.a->u.height())), [&](int first, int end) {
    std::vector<int32_t> weight(static_cast<size_t>(width));
    std::vector<int16_t> scratch(scratchRows ? 2 * static_cast<size_t>(width) : 0);
    Vectorised([&] {
      ForEachRowOfRange(ReporterSteps{context.reporter, steps}, first, end, 1, [&](int y) {
        using namespace lanes;
        const int16_t *a0 = in.a->u.row(y), *a1 = in.a->v.row(y), *b0 = in.b->u.row(y), *b1 = in.b->v.row(y);
        const int16_t *t0 = in.through->u.row(y), *t1 = in.through->v.row(y), *m = in.mapB.row(y), *l = in.luma.row(y);
        int16_t* n[2];
        rowsOf(y, scratch.data(), width, n);
        int16_t *n0 = n[0], *n1 = n[1];
        int32_t* k = weight.data();
        For32(0, width, [&](int x, auto lane) {
          using V = typename decltype(lane)::type;
          Store(k + x, ClampLanes((LoadWide<V>(l + x) - reg.offset) >> shift, 0, 1023));
        });
#pragma GCC unroll 4
        for (int x = 0; x < width; ++x) k[x] = throughWeight[size_t(k[x])];
        For32(0, width, [&](int x, auto lane) {
          using V = typename decltype(lane)::type;
          const V share = LoadWide<V>(m + x), kx = Load<V>(k + x);
          const V mix0 = (LoadWide<V>(a0 + x) * share + LoadWide<V>(b0 + x) * (1024 - share)) >> 10;
          const V mix1 = (LoadWide<V>(a1 + x) * share + LoadWide<V>(b1 + x) * (1024 - share)) >> 10;
          StoreNarrow(n0 + x, (LoadWide<V>(t0 + x) - mix0) * kx / 1024 + mix0);
          StoreNarrow(n1 + x, (LoadWide<V>(t1 + x) - mix1) * kx / 1024 + mix1);
        });
        done(y, n, width);
      });
    });
  });
}

}  // namespace

Status RunNoiseBlend(const StageContext& context, const NoiseBlendRegisters& reg, const NoiseBlendInputs& in,
                     ChromaPair& out) {
  RunNoiseBlendRows(
      context, reg, in, 1, false,
      [&](int y, int16_t*, int, int16_t*(&n)[2]) {
        n[0] = out.u.row(y);
        n[1] = out.v.row(y);
      },
      [](int, int16_t* const(&)[2], int) {});
  return context.Step();
}

Status RunNoiseBlendIntoResult(const StageContext& context, const NoiseBlendRegisters& reg, const NoiseBlendInputs& in,
                               int32_t halve, View first, View second) {
  RunNoiseBlendRows(
      context, reg, in, 2, true,
      [](int, int16_t* scratch, int width, int16_t*(&n)[2]) {
        n[0] = scratch;
        n[1] = scratch + width;
      },
      [&](int y, int16_t* const(&n)[2], int width) {
        FinalSequenceRow(halve, n[0], first.row(y), width);
        FinalSequenceRow(halve, n[1], second.row(y), width);
      });
  if (const Status status = context.Step(); !IsOk(status)) return status;
  return context.Step();
}

}  // namespace xel::vqd
