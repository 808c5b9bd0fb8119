// The directional sigma filter and the luminance blend of the middle and full-size levels. The filter
// averages each sample of one colour with those neighbours along its edge direction that differ from it
// by less than a level-dependent threshold. The blend then mixes the re-mixed luminance with the coarser
// level's, upsampled, by a weight that the smoothed edge strength picks from a curve.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "core/lanes.h"
#include "core/memory.h"
#include "rawnr/acceptance.h"
#include "rawnr/curve_index.h"
#include "rawnr/edge_directions.h"
#include "rawnr/in_place_strips.h"
#include "rawnr/level_stages.h"
#include "rawnr/smooth_rows.h"
#include "rawnr/upsample.h"

namespace xel::rawnr {
namespace {

const nrparams::CurveBlock& ChannelCurve(const nrparams::Ynr2Record& rec, int channel) {
  return channel == 0 ? rec.curveR : channel == 1 ? rec.curveG : rec.curveB;
}
int32_t ChannelGain(const nrparams::Ynr2Record& rec, int channel) {
  return channel == 0 ? rec.gainR : channel == 1 ? rec.gainG : rec.gainB;
}

// Neighbours per count code: 0, 2, 4 or 8, any other code 6.
int NeighbourCount(int32_t code) {
  switch (code) {
    case 0:
      return 0;
    case 1:
      return 2;
    case 3:
      return 4;
    case 15:
      return 8;
    default:
      return 6;
  }
}

constexpr int kReach = kDirectionFilterReach;  // the farthest offset of a direction
static_assert(kReach <= kMostInPlaceReach);

using namespace lanes;

// The reciprocal averages of 1..9 samples with that of one sample as 1024, so that one product serves
// every count: (S x 1024) / 1024 is S. Each is 1024 / n rounded up, (1023 + n) / n, which the lanes take
// from a single-precision quotient: no quotient lies within a ninth of a whole number but the whole ones,
// and the rounding error of one is far below that.
constexpr int32_t kReciprocalOfCount[10] = {0, 1024, 512, 342, 256, 205, 171, 147, 128, 114};
constexpr bool ReciprocalsAreQuotientsRoundedUp() {
  for (int32_t n = 1; n < 10; ++n) {
    const auto inFloats = static_cast<int32_t>(static_cast<float>(1023 + n) / static_cast<float>(n));
    if (kReciprocalOfCount[n] != (1023 + n) / n || kReciprocalOfCount[n] != inFloats) return false;
  }
  return true;
}
static_assert(ReciprocalsAreQuotientsRoundedUp());

// The mean of n samples summing to `sum`, eight columns (32-bit lanes) or one: S / n, or by the reciprocal
// average toward zero; capped at 32767 only.
template <class V>
[[gnu::always_inline]] inline V MeanOfAccepted(V sum, V n, bool divide) {
  V mean;
  if (divide) {
    mean = sum / n;
  } else if constexpr (std::is_arithmetic_v<V>) {
    mean = sum * kReciprocalOfCount[n] / 1024;
  } else {
    const V reciprocal = ToInt(ToFloat(n + 1023) / ToFloat(n));
    const V product = sum * reciprocal;
    mean = TruncatedShift<10>(product);  // / 1024
  }
  return Min(mean, Splat<V>(32767));
}

using U8x16 = uint8_t __attribute__((vector_size(16)));

// A bit for each of the twelve directions that one of sixteen labels (16-bit lanes) names, and bit 12 where
// a label names none: 1 << min(label, 12) in 32-bit lanes, joined over the lanes.
[[gnu::always_inline]] inline uint32_t NamedDirections(I16x16 labels) {
  const I32x8 none = Splat<I32x8>(kDirections), one = Splat<I32x8>(1);
  const I32x8 low = WidenLowHalf(labels), high = WidenHighHalf(labels);
  I32x8 bits = (one << Min(low, none)) | (one << Min(high, none));
  bits |= __builtin_shufflevector(bits, bits, 4, 5, 6, 7, 0, 1, 2, 3);
  bits |= __builtin_shufflevector(bits, bits, 2, 3, 0, 1, 6, 7, 4, 5);
  bits |= __builtin_shufflevector(bits, bits, 1, 0, 3, 2, 5, 4, 7, 6);
  return static_cast<uint32_t>(bits[0]);
}

// Filters the columns [begin, end) of one row along the directions of its labels, against each sample's
// accepted range [lo, hi] (|c - v| < t is c - t + 1 <= v <= c + t - 1). Sixteen columns at a time in 16-bit
// lanes: the neighbours of each lane are chosen by the lane's label among those of the directions that the
// sixteen labels name (the smoothed labels mostly name one or two), tested against the bounds, and only the
// accepted ones widen to 32 bits for the sums; the last columns one at a time by their own label, the plain
// form. A label outside the twelve directions takes zeros for its neighbours, in the lanes and alone.
// taps[d][j] is the row of the j-th neighbour of direction d, moved by its column offset, so that column x's
// neighbour is taps[d][j][x]: the rows may lie in different planes.
using NeighbourRows = const int16_t* [kDirections][8];
template <int kCount>
[[gnu::always_inline]] inline void FilterRowAlong(const int16_t* s, const uint8_t* lab, const int16_t* lo,
                                                  const int16_t* hi, const NeighbourRows& taps, bool divide, int begin,
                                                  int end, int16_t* out) {
  // The step, and this row with it, are inlined by force: left to itself, GCC 12 keeps them out of line,
  // compiled for the base target, and the AVX2 copy of the runs then calls a form of them in 128-bit halves
  // and scalar selects.
  For16(
      begin, end, [&](int x, auto lane) __attribute__((always_inline)) {
        using V = typename decltype(lane)::type;
        constexpr bool kSingle = std::is_arithmetic_v<V>;
        V neighbours[kCount > 0 ? kCount : 1];
        if constexpr (!kSingle) {
          const V label = __builtin_convertvector(Load<U8x16>(lab + x), I16x16);
          uint32_t named = NamedDirections(label);
          if (named >> kDirections == 0) {
            // Every lane's label names a direction: the first direction's neighbours fill every lane, and
            // each further direction's replace them in its own lanes.
            const int d = __builtin_ctz(named);
            for (int j = 0; j < kCount; ++j) neighbours[j] = Load<V>(taps[d][j] + x);
            named &= named - 1;
          } else {
            for (int j = 0; j < kCount; ++j) neighbours[j] = V{};
            named &= (1u << kDirections) - 1;
          }
          for (; named != 0; named &= named - 1) {
            const int d = __builtin_ctz(named);
            const V isDirection = label == Splat<V>(d);
            for (int j = 0; j < kCount; ++j) neighbours[j] = isDirection ? Load<V>(taps[d][j] + x) : neighbours[j];
          }
        } else {
          // A label outside the directions takes the lanes' zeros, and reads nothing outside the row.
          const int d = lab[x];
          for (int j = 0; j < kCount; ++j) neighbours[j] = d < kDirections ? taps[d][j][x] : 0;
        }
        const V low = Load<V>(lo + x), high = Load<V>(hi + x);
        WideSum<V> sum(Load<V>(s + x));
        V n = Splat<V>(1);  // the centre always counts
        for (int j = 0; j < kCount; ++j) {
          const V in = ~Outside(neighbours[j], low, high);
          sum.Add(in & neighbours[j]);
          n -= in;
        }
        if constexpr (kSingle) {
          out[x] = static_cast<int16_t>(MeanOfAccepted<int32_t>(sum.low, n, divide));
        } else {
          StoreNarrow(out + x, MeanOfAccepted(sum.low, WidenLowHalf(n), divide));
          StoreNarrow(out + x + 8, MeanOfAccepted(sum.high, WidenHighHalf(n), divide));
        }
      });
}

// What a channel's filter takes from the record, worked out once a pass.
struct ChannelFilter {
  ChannelFilter(const nrparams::Ynr2Record& rec, int channel, const RadialGain& radialGain)
      : gain(ChannelGain(rec, channel)), curve(ChannelCurve(rec, channel)), radial(radialGain) {
    if (gain == 0) return;
    const Curve table = BuildLumaNoiseTable(curve.slope, curve.knot, 512);
    const int shift = RecordShift(WrapSub(12, curve.gainShift));
    for (size_t i = 0; i < table.size(); ++i) {
      scaled[i] = WrapMul(table[i], gain) >> shift;
      held[i] = Clamp(scaled[i], 0, 32767);
    }
    count = NeighbourCount(curve.window);
  }
  int32_t gain;
  const nrparams::CurveBlock& curve;
  RadialGain radial;
  // The threshold of each curve entry: the gain's product (32-bit words), and that held to 0..32767.
  Curve scaled{}, held{};
  int count = 0;
};

// One thread's rows of scratch: the thresholds of a row's samples and the range each sample accepts.
struct RowScratch {
  explicit RowScratch(int w)
      : threshold(AllocateBuffer<int32_t>(w)), lo(AllocateBuffer<int16_t>(w)), hi(AllocateBuffer<int16_t>(w)) {}
  Buffer<int32_t> threshold;
  Buffer<int16_t> lo, hi;
};

// Filters row y (w samples, w > 2 * kReach) of one channel into d from rows[k], its source row
// y - kReach + k, wherever each lies (d is none of them): the outer columns copied, the others averaged
// along their labels' directions.
[[gnu::always_inline]] inline void FilterRowOfChannel(const ChannelFilter& f, const int16_t* const* rows,
                                                      const uint8_t* lab, int w, int y, RowScratch& scratch,
                                                      int16_t* d) {
  const int16_t* s = rows[kReach];
  int32_t* const threshold = scratch.threshold.get();
  int16_t* const lo = scratch.lo.get();
  int16_t* const hi = scratch.hi.get();
  std::memcpy(d, s, kReach * sizeof(int16_t));
  std::memcpy(d + w - kReach, s + w - kReach, kReach * sizeof(int16_t));
  // The curve index of each sample in lanes, then its threshold looked up one sample at a time.
  const int32_t offset = f.curve.offset, indexShift = f.curve.indexShift;
  For32(kReach, w - kReach, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    Store(threshold + x, CurveIndexLanes(LoadWide<V>(s + x), offset, indexShift));
  });
  // The row's end is held in a local: read through the lambda's reference, it would be read again after
  // every store of a threshold, which might have changed it.
  const int last = w - kReach;
  int32_t* t = threshold;
  const bool withRadial = static_cast<bool>(f.radial);
  if (withRadial) {
    for (int x = kReach; x < last; ++x) t[x] = Clamp(WrapMul(f.scaled[t[x]], f.radial.At(x, y)) / 1024, 0, 32767);
  } else {
#pragma GCC unroll 4
    for (int x = kReach; x < last; ++x) t[x] = f.held[t[x]];
  }
  For32(kReach, w - kReach, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V c = LoadWide<V>(s + x), t = Load<V>(threshold + x);
    StoreAcceptedRange(c - t + 1, c + t - 1, lo + x, hi + x);
  });
  NeighbourRows taps;
  for (int dir = 0; dir < kDirections; ++dir)
    for (int j = 0; j < 8; ++j)
      taps[dir][j] = rows[kReach + kEdgeDirectionOffsets[dir][j].dy] + kEdgeDirectionOffsets[dir][j].dx;
  const auto run = [&](auto countTag) __attribute__((always_inline)) {
    FilterRowAlong<decltype(countTag)::value>(s, lab, lo, hi, taps, withRadial, kReach, w - kReach, d);
  };
  switch (f.count) {
    case 0:
      run(std::integral_constant<int, 0>());
      break;
    case 2:
      run(std::integral_constant<int, 2>());
      break;
    case 4:
      run(std::integral_constant<int, 4>());
      break;
    case 8:
      run(std::integral_constant<int, 8>());
      break;
    default:
      run(std::integral_constant<int, 6>());
  }
}

// Samples [x0, x0 + n) of row y's blended luminance `v` through the closing passes that are on; `smoothed`
// is the row's 3 x 3 smoothing of the unfiltered luminance when the add-back is on.
template <bool kRestore, bool kAddBack>
[[gnu::always_inline]] inline void CloseStretch(const LumaClosing& c, int y, int x0, int n, const int16_t* smoothed,
                                                int16_t* v) {
  const int16_t* l = c.luma.row(y) + x0;
  const ClosingCurve &restore = c.restore, &addBack = c.addBack;
  for (int i = 0; i < n; ++i) {
    int16_t sample = v[i];
    if constexpr (kRestore) {
      const int32_t weight = Clamp(restore.table[CurveIndex(sample, restore.offset, restore.indexShift)] >> 3, 0, 1024);
      sample = static_cast<int16_t>((l[i] * weight + (1024 - weight) * sample) / 1024);
    }
    if constexpr (kAddBack) {
      const int32_t gain = addBack.table[CurveIndex(sample, addBack.offset, addBack.indexShift)] >> 6;
      // The gain is a host curve's entry: its product with the detail wraps as a 32-bit word.
      sample = static_cast<int16_t>(Clamp(sample + WrapMul(l[i] - smoothed[x0 + i], gain) / 128, 0, 32767));
    }
    v[i] = sample;
  }
}
[[gnu::always_inline]] inline void CloseStretch(const LumaClosing& c, int y, int x0, int n, const int16_t* smoothed,
                                                int16_t* v) {
  if (c.restore.on && c.addBack.on)
    CloseStretch<true, true>(c, y, x0, n, smoothed, v);
  else if (c.restore.on)
    CloseStretch<true, false>(c, y, x0, n, smoothed, v);
  else if (c.addBack.on)
    CloseStretch<false, true>(c, y, x0, n, smoothed, v);
}

// A thread's rows for the add-back's smoothing, made once for every run it takes; empty without it.
struct ClosingScratch {
  explicit ClosingScratch(const LumaClosing* closing, size_t width) {
    if (closing == nullptr || !closing->addBack.on) return;
    column = AllocateBuffer<int32_t>(width);
    smoothed = AllocateBuffer<int16_t>(width);
  }
  // Row y's smoothing of the unfiltered luminance, when the add-back reads it.
  const int16_t* Smooth(const LumaClosing* closing, int y) {
    if (!smoothed) return nullptr;
    SmoothRow3x3(closing->luma, y, column.get(), smoothed.get());
    return smoothed.get();
  }
  Buffer<int32_t> column;
  Buffer<int16_t> smoothed;
};

}  // namespace

void FilterAlongDirections(const nrparams::Ynr2Record& rec, int channel, ConstView16 src, View16 dst,
                           PlaneView<const uint8_t> labels, const RadialGain& radial, const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const ChannelFilter filter(rec, channel, radial);
  if (filter.gain == 0) {
    CopyPlaneInBands(src, dst);
    return;
  }
  const int w = static_cast<int>(src.width());
  const int h = static_cast<int>(src.height());
  const auto makeScratch = [w] { return RowScratch(w); };
  const SharedRuns runs = LevelRuns(kReach, h - kReach, src.width());
  ForEachRunVectorised(runs, makeScratch, [&](RowScratch& scratch, int first, int end) {
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      if (w <= 2 * kReach) {
        std::memcpy(dst.row(y), src.row(y), w * sizeof(int16_t));
        continue;
      }
      const int16_t* rows[2 * kReach + 1];
      for (int k = 0; k <= 2 * kReach; ++k) rows[k] = src.row(y - kReach + k);
      FilterRowOfChannel(filter, rows, labels.row(y), w, y, scratch, dst.row(y));
    }
  });
}

void FilterRedAndBlueInPlace(const nrparams::Ynr2Record& rec, View16 r, View16 b, View16 aside,
                             PlaneView<const uint8_t> labels, const RadialGain& radial, const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const ChannelFilter red(rec, 0, radial), blue(rec, 2, radial);
  // The channels whose gain is 0 stay as they are.
  View16 planes[2];
  const ChannelFilter* filters[2];
  int count = 0;
  if (red.gain != 0) planes[count] = r, filters[count++] = &red;
  if (blue.gain != 0) planes[count] = b, filters[count++] = &blue;
  const int w = static_cast<int>(r.width());
  if (w <= 2 * kReach) return;
  // The kept rows and rings of two planes' strips fit in one plane (aside) whatever the level's strips.
  const InPlaceStrips strips(static_cast<int>(r.height()), kReach, 2, StripRowsOfLevel(static_cast<int>(r.height())));
  RewriteInStrips(
      std::span<const View16>(planes, static_cast<size_t>(count)), strips, aside, cancel, [w] { return RowScratch(w); },
      [&](RowScratch& scratch, int i, int y, const int16_t* const* rows, int16_t* out) {
        FilterRowOfChannel(*filters[i], rows, labels.row(y), w, y, scratch, out);
      });
}

void BlendLumaWithCoarseLevel(const nrparams::Ynr2Record& rec, const LumaBlendPlanes& planes,
                              const CancelWord& cancel) {
  if (cancel.IsSet()) return;
  const int w = static_cast<int>(planes.out.width());
  const int h = static_cast<int>(planes.out.height());
  const LumaClosing* const closing = planes.closing;
  assert(closing == nullptr || !planes.coarse.empty());  // only the full size closes, and it has a coarser level
  if (planes.coarse.empty()) {
    MixLuma(planes.remix.weights, planes.remix.r, planes.remix.g, planes.remix.b, planes.out, cancel);
    return;
  }
  const auto makeScratch = [&] { return ClosingScratch(closing, planes.out.width()); };
  const Curve table = BuildLumaNoiseTableShifted(rec.blend.slope, rec.blend.knot, rec.blendGain, rec.blend.gainShift);
  // The colour gate raises the edge value inside a band of the red difference.
  const bool gateFromSet = rec.extEnable != 0;
  const int32_t lo = gateFromSet ? rec.extF.word[8] : 32;
  const int32_t hi = gateFromSet ? rec.extF.word[12] : -32;
  const int32_t gateGain = gateFromSet ? rec.extF.word[16] : 16;
  const int cw = static_cast<int>(planes.coarse.width());
  const int edgeShift = RecordShift(rec.blendPreShift);
  // The index mode as v -> base + sign * v: 1 turns v over, 2 and 3 take the top of the curve.
  const int32_t modeBase = rec.blendIndexMode >= 1 && rec.blendIndexMode <= 3 ? 1023 : 0;
  const int32_t modeSign = rec.blendIndexMode == 1 ? -1 : rec.blendIndexMode == 2 || rec.blendIndexMode == 3 ? 0 : 1;
  const int32_t indexScale = rec.blendIndexScale, indexOffset = rec.blend.offset;
  const int32_t indexShift = RecordShift(WrapAdd(rec.blend.indexShift, 1));
  constexpr int kChunk = 256;
  ForEachRunVectorised(
      LevelRuns(0, h, planes.out.width()), makeScratch, [&](ClosingScratch& scratch, int first, int end) {
        // A chunk of the row's re-mixed luminance and of the coarser level upsampled onto it, the chunk's curve
        // indices and then weights, and its results: the chunk's inputs are read before its results are
        // written, so `out` may be a plane the re-mix is formed from. The gate and the index run eight columns
        // at a time in 32-bit lanes, then the look-up one sample at a time, then the mix in lanes again; the
        // last columns of each one at a time (the plain form). The closing passes, when given, take each
        // chunk's results before they are written.
        int32_t up[kChunk], weights[kChunk];
        int16_t result[kChunk], remixed[kChunk];
        for (int y = first; y < end; ++y) {
          if (cancel.IsSet()) return;
          const int16_t* const smoothed = closing != nullptr ? scratch.Smooth(closing, y) : nullptr;
          const CoarseRows coarse = CoarseRowsFor(planes.coarse, y);
          for (int x0 = 0; x0 < w; x0 += kChunk) {
            const int n = std::min(kChunk, w - x0);
            MixLumaRow(planes.remix, y, x0, n, remixed);
            const int16_t* strength = planes.strength.row(y) + x0;
            const int16_t* diffR = planes.diffR.row(y) + x0;
            UpsampleRow(coarse, cw, x0, n, up);
            // The gate's edges and gain, the index scale and offset and the table's entries are record words:
            // every difference, product and sum they reach is a 32-bit word that wraps, in the lanes and alone.
            For32(0, n, [&](int i, auto lane) {
              using V = typename decltype(lane)::type;
              const V t = LoadWide<V>(diffR + i) >> 2;
              const V e1 = ClampLanes<V>(32 - ClampLanes<V>(WrapDifference<V>(t, Splat<V>(lo)), 0, 127), 0, 63);
              const V e2 = ClampLanes<V>(32 - ClampLanes<V>(WrapDifference<V>(-t - 1, Splat<V>(hi)), 0, 127), 0, 63);
              // |product / 32| <= 2^26, so adding 32 stays in range.
              const V g = WrapProduct<V>(Min<V>(e1 * e2 / 32, Splat<V>(63)), Splat<V>(gateGain)) / 32 + 32;
              const V v =
                  modeBase +
                  modeSign * ClampLanes<V>((WrapProduct<V>(g, LoadWide<V>(strength + i)) / 32) >> edgeShift, 0, 1023);
              Store(weights + i,
                    ClampLanes<V>(
                        WrapDifference<V>(WrapProduct<V>(v, Splat<V>(indexScale)), Splat<V>(indexOffset)) >> indexShift,
                        0, 1023));
            });
#pragma GCC unroll 4
            for (int i = 0; i < n; ++i) weights[i] = table[weights[i]] >> 3;
            For32(0, n, [&](int i, auto lane) {
              using V = typename decltype(lane)::type;
              const V weight = Load<V>(weights + i);
              // Above 1023 the re-mixed sample stays. A weight lies in -2^28 .. 2^28 - 1 (an entry >> 3), so
              // 1024 - weight stays in range; its products with the samples and their sum wrap.
              const V r = LoadWide<V>(remixed + i), u = Load<V>(up + i);
              const V sum = WrapSum<V>(WrapProduct<V>(r, weight), WrapProduct<V>(1024 - weight, u));
              const V mixed = Min<V>(sum / 1024, Splat<V>(32767));
              const V keep = Mask(weight > 1023);
              StoreNarrow(result + i, (r & keep) | (mixed & ~keep));
            });
            if (closing != nullptr) CloseStretch(*closing, y, x0, n, smoothed, result);
            std::memcpy(planes.out.row(y) + x0, result, n * sizeof(int16_t));
          }
        }
      });
}

}  // namespace xel::rawnr
