// The chroma sigma filter: the two colour differences are averaged over a column window and then over a
// row window, each neighbour counting only when it is close to the site in the green guide and in both
// differences. How close follows the site's green level through two curves, scaled by the pass's gains
// and, with a radial gain table, by the distance from the optical centre.
#include <array>
#include <vector>

#include "core/fixed_point.h"
#include "core/lanes.h"
#include "rawnr/level_stages.h"

namespace xel::rawnr {
namespace {

// The neighbour test runs on eight columns at a time in 32-bit lanes (differences of two samples and
// thresholds up to 65533 leave 16 bits), and on one at a time at the end of a row: one form for both.
using namespace lanes;

// Windows wider than this are treated as this wide; the parameter tables stay far below it.
constexpr uint32_t kMaxRadius = 64;

// m(n) ~ 1024 / (n + 1) for n accepted neighbours.
constexpr std::array<int32_t, 17> kChromaReciprocal{0,   0,  341, 256, 205, 171, 146, 128, 114,
                                                    102, 93, 85,  79,  73,  68,  64,  60};
// The same with R(0) = 1024 and R(1) = 512, so that (m * R(n)) >> 10 is m and m >> 1 for them. A window
// of this radius has at most 16 neighbours; the sums of its 17 samples times 1024 stay within 31 bits.
constexpr std::array<int32_t, 17> kCountReciprocal{1024, 512, 341, 256, 205, 171, 146, 128, 114,
                                                   102,  93,  85,  79,  73,  68,  64,  60};
constexpr int32_t kMaxReciprocalRadius = 8;

// Threshold gains of one pass: threshold = (curve * gain) >> (12 - shift), for R - G, green and B - G.
struct SigmaPassGains {
  int32_t gainRg, gainLuma, gainBg;
  int32_t shiftRg, shiftLuma, shiftBg;
};
SigmaPassGains PassGains(const int32_t (&strength)[3], const int32_t (&shift)[3]) {
  return {strength[0], strength[1], strength[2], shift[0], shift[1], shift[2]};
}

struct PassSettings {
  SigmaPassGains gains;
  int32_t radius;
  bool countRejected;
  bool plainReference;
};

struct PassCurves {
  Curve luma, chroma;
};

// The three samples of tap k of a row: guide, red and blue differences, indexed by column.
struct TapRows {
  const int16_t* y;
  const int16_t* a;
  const int16_t* b;
};

// Scratch of one band, one entry per column.
struct RowScratch {
  explicit RowScratch(size_t w) : refY(w), refA(w), refB(w), tL(w), tA(w), tB(w), sA(w), sB(w), n(w), gain(w) {}
  std::vector<int32_t> refY, refA, refB, tL, tA, tB, sA, sB, n, gain;
};

// Filters one row: `tap(k)` gives the samples at offset k along the pass (k = 0 is the site itself),
// already clamped into the plane.
// Weight rows of one row, null where the plane is not given.
struct WeightRows {
  const int16_t* luma;
  const int16_t* chroma;
};

template <class Tap>
void FilterRow(const CnrRecord& rec, const PassSettings& pass, const PassCurves& curves, const RadialGain& radial,
               int y, int w, Tap&& tap, int16_t* outA, int16_t* outB, WeightRows weights, RowScratch& s) {
  const TapRows centre = tap(0);
  const TapRows prev = tap(-1);
  const TapRows next = tap(1);
  const SigmaPassGains& g = pass.gains;
  const int32_t shL = RecordShift(12 - g.shiftLuma), shA = RecordShift(12 - g.shiftRg),
                shB = RecordShift(12 - g.shiftBg);
  if (radial) {
    for (int x = 0; x < w; ++x) s.gain[x] = radial.At(x, y);
  }
  // The curve indices of the site's green level (in lanes), then the two look-ups, one sample at a time.
  For32(0, w, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V cy = LoadWide<V>(centre.y + x);
    Store(s.tL.data() + x, CurveIndexLanes(cy, rec.guideCurveOffset, rec.guideCurveIndexShift));
    Store(s.tA.data() + x, CurveIndexLanes(cy, rec.colourCurveOffset, rec.colourCurveIndexShift));
  });
  for (int x = 0; x < w; ++x) {
    s.tL[x] = curves.luma[s.tL[x]];
    s.tA[x] = curves.chroma[s.tA[x]];
  }
  For32(0, w, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V cy = LoadWide<V>(centre.y + x), ca = LoadWide<V>(centre.a + x), cb = LoadWide<V>(centre.b + x);
    if (pass.plainReference) {
      Store(s.refY.data() + x, cy), Store(s.refA.data() + x, ca), Store(s.refB.data() + x, cb);
    } else {
      Store(s.refY.data() + x, (LoadWide<V>(prev.y + x) + LoadWide<V>(next.y + x) + 2 * cy) >> 2);
      Store(s.refA.data() + x, (LoadWide<V>(prev.a + x) + LoadWide<V>(next.a + x) + 2 * ca) >> 2);
      Store(s.refB.data() + x, (LoadWide<V>(prev.b + x) + LoadWide<V>(next.b + x) + 2 * cb) >> 2);
    }
    V baseL = Load<V>(s.tL.data() + x), baseC = Load<V>(s.tA.data() + x);
    if (!radial) {
      if (weights.luma != nullptr) baseL = ((64 - LoadWide<V>(weights.luma + x)) * baseL) >> 6;
      if (weights.chroma != nullptr) baseC = ((64 - LoadWide<V>(weights.chroma + x)) * baseC) >> 6;
    }
    // Curve values and gains come from parameter words: their products wrap as 32-bit words.
    const V tL = WrapProduct(baseL, Splat<V>(g.gainLuma)) >> shL;
    const V tA = WrapProduct(baseC, Splat<V>(g.gainRg)) >> shA;
    const V tB = WrapProduct(baseC, Splat<V>(g.gainBg)) >> shB;
    if (radial) {
      const V gain = Load<V>(s.gain.data() + x);
      Store(s.tL.data() + x, ClampLanes(WrapProduct(tL, gain) / 1024, 0, 16383));
      Store(s.tA.data() + x, ClampLanes(WrapProduct(tA, gain) / 1024, 0, 32767));
      Store(s.tB.data() + x, ClampLanes(WrapProduct(tB, gain) / 1024, 0, 32767));
    } else {
      Store(s.tL.data() + x, ClampLanes(tL, 0, 65533));
      Store(s.tA.data() + x, ClampLanes(tA, 0, 65533));
      Store(s.tB.data() + x, ClampLanes(tB, 0, 65533));
    }
  });
  // Where a rejected neighbour counts, it counts as the site's own difference.
  const int32_t rejected = pass.countRejected ? -1 : 0;
  // The window's rows are found once per row; each vector of columns then keeps its references,
  // thresholds and sums in registers over the whole window.
  std::array<TapRows, 2 * kMaxRadius> taps;
  int tapCount = 0;
  for (int k = -pass.radius; k <= pass.radius; ++k)
    if (k != 0) taps[tapCount++] = tap(k);
  For32(0, w, [&](int x, auto lane) {
    using V = typename decltype(lane)::type;
    const V refY = Load<V>(s.refY.data() + x), refA = Load<V>(s.refA.data() + x), refB = Load<V>(s.refB.data() + x);
    const V tL = Load<V>(s.tL.data() + x), tA = Load<V>(s.tA.data() + x), tB = Load<V>(s.tB.data() + x);
    const V ca = LoadWide<V>(centre.a + x), cb = LoadWide<V>(centre.b + x);
    const V fillA = ca & rejected, fillB = cb & rejected;
    V sumA = ca, sumB = cb, n{};
    for (int i = 0; i < tapCount; ++i) {
      const TapRows& q = taps[i];
      const V qa = LoadWide<V>(q.a + x), qb = LoadWide<V>(q.b + x);
      const V accepted = Mask(OnesMagnitude(LoadWide<V>(q.y + x) - refY) < tL) & Mask(OnesMagnitude(qa - refA) < tA) &
                         Mask(OnesMagnitude(qb - refB) < tB);
      sumA += (accepted & qa) | (~accepted & fillA);
      sumB += (accepted & qb) | (~accepted & fillB);
      n -= accepted | rejected;
    }
    Store(s.sA.data() + x, sumA);
    Store(s.sB.data() + x, sumB);
    Store(s.n.data() + x, n);
  });
  if (!radial && pass.radius <= kMaxReciprocalRadius) {
    // At most 16 neighbours: every count takes one product, (m * R(n)) >> 10, R(0) = 1024 and R(1) = 512
    // giving m and m >> 1. The reciprocals are looked up one sample at a time, the products in lanes.
    for (int x = 0; x < w; ++x) s.gain[x] = kCountReciprocal[s.n[x]];
    For32(0, w, [&](int x, auto lane) {
      using V = typename decltype(lane)::type;
      const V r = Load<V>(s.gain.data() + x);
      StoreNarrow(outA + x, ClampLanes((Load<V>(s.sA.data() + x) * r) >> 10, -32767, 32766));
      StoreNarrow(outB + x, ClampLanes((Load<V>(s.sB.data() + x) * r) >> 10, -32767, 32766));
    });
    return;
  }
  for (int x = 0; x < w; ++x) {
    const int32_t n = s.n[x];
    int32_t ma = s.sA[x], mb = s.sB[x];
    if (radial) {
      if (n > 0) ma /= n + 1, mb /= n + 1;
      outA[x] = static_cast<int16_t>(Clamp(ma, -16384, 16383));
      outB[x] = static_cast<int16_t>(Clamp(mb, -16384, 16383));
      continue;
    }
    if (n == 1) {
      ma >>= 1, mb >>= 1;
    } else if (n >= 2 && n <= 16) {
      ma = (ma * kChromaReciprocal[n]) >> 10, mb = (mb * kChromaReciprocal[n]) >> 10;
    } else if (n >= 17) {
      ma /= n + 1, mb /= n + 1;
    }
    outA[x] = static_cast<int16_t>(Clamp(ma, -32767, 32766));
    outB[x] = static_cast<int16_t>(Clamp(mb, -32767, 32766));
  }
}

WeightRows WeightsOf(const ChromaPlanes& planes, int y) {
  return {planes.weightLuma.empty() ? nullptr : planes.weightLuma.row(y),
          planes.weightChroma.empty() ? nullptr : planes.weightChroma.row(y)};
}

void ColumnPass(const CnrRecord& rec, const PassSettings& pass, const PassCurves& curves, const ChromaPlanes& planes,
                ConstView16 inA, ConstView16 inB, View16 outA, View16 outB, const RadialGain& radial,
                const CancelWord& cancel) {
  const ConstView16 guide = planes.green;
  const int w = static_cast<int>(guide.width());
  const int h = static_cast<int>(guide.height());
  ForEachRowRangeVectorised(PoolRowsOrCaller{0, h, guide.width()}, [&](int first, int end) {
    RowScratch scratch(w);
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      auto tap = [&](int k) {
        const int yy = Clamp(y + k, 0, h - 1);
        return TapRows{guide.row(yy), inA.row(yy), inB.row(yy)};
      };
      FilterRow(rec, pass, curves, radial, y, w, tap, outA.row(y), outB.row(y), WeightsOf(planes, y), scratch);
    }
  });
}

void RowPass(const CnrRecord& rec, const PassSettings& pass, const PassCurves& curves, const ChromaPlanes& planes,
             ConstView16 inA, ConstView16 inB, View16 outA, View16 outB, const RadialGain& radial,
             const CancelWord& cancel) {
  const ConstView16 guide = planes.green;
  const int w = static_cast<int>(guide.width());
  const int h = static_cast<int>(guide.height());
  const int pad = std::max(pass.radius, 1);
  ForEachRowRangeVectorised(PoolRowsOrCaller{0, h, guide.width()}, [&](int first, int end) {
    RowScratch scratch(w);
    // Each row padded on both sides with its edge samples.
    std::vector<int16_t> padded[3];
    for (auto& p : padded) p.resize(w + 2 * pad);
    for (int y = first; y < end; ++y) {
      if (cancel.IsSet()) return;
      const int16_t* rows[3] = {guide.row(y), inA.row(y), inB.row(y)};
      for (int c = 0; c < 3; ++c) {
        std::fill_n(padded[c].begin(), pad, rows[c][0]);
        std::copy_n(rows[c], w, padded[c].begin() + pad);
        std::fill_n(padded[c].begin() + pad + w, pad, rows[c][w - 1]);
      }
      auto tap = [&](int k) {
        return TapRows{padded[0].data() + pad + k, padded[1].data() + pad + k, padded[2].data() + pad + k};
      };
      FilterRow(rec, pass, curves, radial, y, w, tap, outA.row(y), outB.row(y), WeightsOf(planes, y), scratch);
    }
  });
}

}  // namespace

bool ReduceChromaNoise(const CnrRecord& rec, const ChromaPlanes& planes, const RadialGain& radial,
                       const CancelWord& cancel) {
  if (cancel.IsSet()) return false;
  const SigmaPassGains rg = PassGains(rec.horizontalStrength, rec.horizontalShift);
  const SigmaPassGains cg = PassGains(rec.verticalStrength, rec.verticalShift);
  if ((rg.gainRg | rg.gainLuma | rg.gainBg | cg.gainRg | cg.gainLuma | cg.gainBg) == 0) return true;
  const size_t w = planes.rg.width(), h = planes.rg.height();
  if (w == 0 || h == 0) return true;
  Plane16 tempA = Plane16::Create(w, h);
  Plane16 tempB = Plane16::Create(w, h);
  const PassCurves curves{BuildChromaNoiseTable(rec.guideCurve.knee, rec.guideCurve.slope),
                          BuildChromaNoiseTable(rec.colourCurve.knee, rec.colourCurve.slope)};
  // The radii are read as unsigned words.
  const auto radius = [](int32_t word) {
    return static_cast<int32_t>(std::min(static_cast<uint32_t>(word), kMaxRadius));
  };
  const PassSettings column{cg, radius(rec.verticalRadius), rec.verticalReplaceRejected != 0,
                            rec.verticalRawCentre != 0};
  const PassSettings row{rg, radius(rec.horizontalRadius), rec.horizontalReplaceRejected != 0,
                         rec.horizontalRawCentre != 0};
  ColumnPass(rec, column, curves, planes, planes.rg, planes.bg, tempA, tempB, radial, cancel);
  if (!planes.firstRg.empty()) CopyPlaneRows<int16_t>(tempA, planes.firstRg);
  if (!planes.firstBg.empty()) CopyPlaneRows<int16_t>(tempB, planes.firstBg);
  if (cancel.IsSet()) return false;
  RowPass(rec, row, curves, planes, tempA, tempB, planes.rg, planes.bg, radial, cancel);
  return !cancel.IsSet();
}

}  // namespace xel::rawnr
