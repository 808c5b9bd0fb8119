#include "render/chroma_units.h"

#include <algorithm>

#include "core/cpu.h"
#include "core/lanes.h"
#include "render/hue_gain.h"

// Host words are 32-bit two's complement: this part is built with wrapping signed arithmetic.

namespace xel::render {
namespace {

constexpr int32_t Bit(int32_t v, int n) { return (v >> n) & 1; }
// The low 10 bits with bit 9 as the sign.
constexpr int32_t Wrap10(int32_t v) { return ((v & 0x3ff) ^ 0x200) - 0x200; }
// The low 11 bits with bit 10 as the sign.
constexpr int32_t Signed11(int32_t v) { return ((v & 0x7ff) ^ 0x400) - 0x400; }
constexpr int32_t Magnitude10(int32_t v) { return v == -512 ? 511 : v < 0 ? -v : v; }

// Shift of den (and num) that brings den below 2^11: by 8 .. 1 for bits 18 .. 11.
int BellShift(int32_t den) {
  for (int bit = 18; bit >= 11; --bit)
    if (den & (1 << bit)) return bit - 10;
  return 0;
}

int32_t DirectionalEdge(int32_t w, int32_t a, int32_t b) {
  const int32_t mode = (w >> 5) & 3;
  if (mode == 0 || mode == 1) a = ~a;
  if (mode == 1 || mode == 2) b = ~b;
  a = Signed11(a);
  b = Signed11(b);
  const int32_t k = w & 63;
  const int32_t v = (k < 32 ? 32 - k : k - 32) * b + (k < 32 ? k : 64 - k) * a;
  int32_t scaled;
  switch ((w >> 8) & 7) {
    case 0:
      scaled = (3 * v) >> 6;
      break;
    case 1:
      scaled = v >> 4;
      break;
    case 2:
      scaled = (3 * v) >> 5;
      break;
    case 3:
      scaled = v >> 3;
      break;
    case 4:
      scaled = (3 * v) >> 4;
      break;
    case 5:
      scaled = (3 * v + ((3 * v) >> 1)) >> 4;
      break;
    case 6:
      scaled = v >> 1;
      break;
    default:
      scaled = v;
      break;
  }
  return Clamp(scaled, 0, 1023);
}

// x 3/4, 1, 5/4, 3/2, 2, 3, 9/2, 8, truncated.
int32_t ScaleByCode(int32_t x, int32_t code) {
  static constexpr int32_t kNumerator[8] = {3, 4, 5, 6, 8, 12, 18, 32};
  return (x * kNumerator[code & 7]) / 4;
}

ChromaPair NormLimits(int32_t w2, int32_t w3, int32_t d1, int32_t d2, int32_t lim) {
  const int32_t a = (d1 < 0 ? ~d1 : d1) & 0x3ff;
  const int32_t b = (d2 < 0 ? ~d2 : d2) & 0x3ff;
  const int32_t n = std::max(b + 2 * a, a + 2 * b);
  const int32_t x = Clamp(n - 2 * lim, 0, 2047);
  const int32_t y = Clamp(2 * (w3 & 0x7ff) - n, 0, 2047);
  return {std::min(ScaleByCode(x, (w2 >> 11) & 7), 1023), std::min(ScaleByCode(y, (w3 >> 11) & 7), 1023)};
}

int32_t ChromaLimitBlock(const XelChromaLimitBlock& c, int32_t c1, int32_t c2, int32_t lim, int32_t aux) {
  const int32_t e0 = DirectionalEdge(c.edge0, c1 >> 4, c2 >> 4);
  const int32_t e1 = DirectionalEdge(c.edge1, c1 >> 4, c2 >> 4);
  const int32_t d1 = Clamp(ShiftSigned(c1, c.differenceShift - 4), -1024, 1023);
  const int32_t d2 = Clamp(ShiftSigned(c2, c.differenceShift - 4), -1024, 1023);
  const ChromaPair r = NormLimits(c.normLow, c.normHigh, d1, d2, lim);
  const int32_t a = Clamp(ShiftSigned(aux, c.levelShift - 4), 0, 1023);
  const int32_t up = Clamp(2 * a - (c.rise & 0x7ff), 0, 1023) << ((c.rise >> 11) & 3);
  const int32_t down = Clamp((c.fall & 0x7ff) - 2 * a, 0, 1023) << ((c.fall >> 11) & 3);
  const int32_t edge = Bit(c.edge0, 7) ? std::max(e0, e1) : std::min(e0, e1);
  return std::min({edge, r.c1, r.c2, std::min(up, 1023), std::min(down, 1023)});
}

int32_t MergeTwo(int32_t x, int32_t y) {
  if (x == 0) return y;
  if (y == 0) return x;
  if (Bit(x, 10) != Bit(y, 10)) return (x + y) >> 1;
  const int64_t mx = x < 0 ? -static_cast<int64_t>(x) : x;
  const int64_t my = y < 0 ? -static_cast<int64_t>(y) : y;
  return mx > my ? x : y;
}

int32_t CombineChroma(const XelChromaCombineBlock& k, const int32_t (&limits)[3], int32_t u, int32_t v) {
  int32_t m[3];
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    m[i] = k.disable[i] != 0 ? 0 : limits[i];
    any = any || m[i] != 0;
  }
  const int32_t a = SignedMerge((k.weightA[0] * m[0]) >> 7, (k.weightA[1] * m[1]) >> 7, (k.weightA[2] * m[2]) >> 7);
  const int32_t b = SignedMerge((k.weightB[0] * m[0]) >> 7, (k.weightB[1] * m[1]) >> 7, (k.weightB[2] * m[2]) >> 7);
  const int32_t t = ((b * u) >> 10) + v;
  const int32_t s = Bit(k.flags, 0) ? (t * a) >> 10 : (a * v) >> 10;
  if (Bit(k.flags, 1) && !any) return 0;
  return Clamp(t + s, -16384, 16383);
}

}  // namespace

int32_t BellWeight(const XelLumaIndexUnit& u, int32_t x) {
  const int32_t centre = u.bellCentre;
  const int32_t side = Bit(x - centre, 10);
  const int32_t e = side ? u.bellRise : u.bellFall;
  const int32_t f = side ? u.bellStart : u.bellEnd;
  const bool rising = static_cast<int32_t>(e > x) == side;
  int32_t span = rising ? Wrap10(e - f) : Wrap10(e - centre);
  int32_t pos = rising ? Wrap10(x - f) : Wrap10(x - centre);
  const int32_t reach = centre - f;
  const int32_t width = reach == -1024 ? 1023 : reach < 0 ? -reach : reach;
  span = Magnitude10(span);
  pos = Magnitude10(pos);
  int32_t num = pos * pos;
  int32_t den = span * width;
  const int shift = BellShift(den);
  num >>= shift;
  den >>= shift;
  const int32_t r = den == 0 ? 511 : Clamp((num * 512) / den, 0, 511);
  const int32_t weight = (u.bellPeak * r) >> 9;
  if (Bit(x - f, 10) == side) return 0;
  return rising ? weight : Clamp(u.bellPeak - weight, 0, 511);
}

int32_t ComputeLumaIndex(const XelLumaIndexUnit& u, int32_t lumaQuarter, int32_t maxQuarter) {
  const int32_t v = u.mode == 1 ? lumaQuarter >> 1 : (u.mode == 2 || u.mode == 3) ? lumaQuarter : lumaQuarter >> 2;
  const int32_t x = u.useMax == 0 ? Clamp(v, 0, 1023) : maxQuarter;
  const int32_t t = BellWeight(u, x);
  int32_t offset = 512, value = t;
  switch (u.scaleCode) {
    case 1:
      offset = 256, value = 2 * t;
      break;
    case 2:
      offset = 128, value = 4 * t;
      break;
    case 3:
      offset = 64, value = 4 * t;
      break;
    default:
      break;
  }
  return Clamp((u.negate != 0 ? -t : value) + offset, 0, 1023);
}

int32_t SignedMerge(int32_t p, int32_t q, int32_t r) {
  if (Bit(p, 10) == Bit(q, 10)) return MergeTwo(MergeTwo(p, q), r);
  const bool pAgrees = Bit(p, 10) == Bit(r, 10);
  const int32_t agreeing = pAgrees ? p : q;
  const int32_t other = pAgrees ? q : p;
  return MergeTwo(MergeTwo(agreeing, r), other);
}

ChromaPair LimitChroma(const XelChromaLimitUnit& unit, int32_t c1, int32_t c2, int32_t luma) {
  int32_t limited[3];
  for (int k = 0; k < 3; ++k) {
    const bool coarse = unit.levelMode[k] == 1;
    const int32_t level = coarse ? luma >> 4 : luma * 2;
    const int32_t aux = coarse ? luma : luma * 32;
    const XelChromaLevelRule& rule = unit.levelRule[k];
    int32_t lim;
    if (rule.enable == 0) {
      lim = rule.base & 0x7ff;
    } else {
      const int32_t z = level - rule.knee;
      lim = z < 0 ? ((rule.slopeBelow * level) >> 7) + (rule.base & 0x7ff)
                  : ((rule.slopeAbove * std::min(z, 1023)) >> 7) + rule.baseAbove;
    }
    limited[k] = ChromaLimitBlock(unit.limit[k], c1, c2, std::min(lim, 2047), aux);
  }
  return {CombineChroma(unit.combine[0], limited, c2, c1), CombineChroma(unit.combine[1], limited, c1, c2)};
}

// ---- The chroma limit over a row ----------------------------------------------------------------------------
// The same arithmetic as LimitChroma, with the unit's words decoded once per row so that every pass below is
// free of branches on the samples and the compiler can widen it.

namespace {

constexpr int kRowChunk = 64;

// ShiftSigned by a count that is the same for every sample: a left shift then an arithmetic right shift,
// one of them by 0.
struct UniformShift {
  int left, right;
  explicit UniformShift(int32_t s) : left(s >= 0 ? std::min(s, 31) : 0), right(s < 0 ? std::min(-s, 31) : 0) {}
  int32_t operator()(int32_t v) const { return static_cast<int32_t>(static_cast<uint32_t>(v) << left) >> right; }
};

// A directional edge word: inversions as masks, the two weights, and the scaling as (v x 3 or 1), plus half
// of that for code 5, shifted right.
struct EdgeWords {
  int32_t invertA, invertB;
  int32_t weightA, weightB;
  int32_t factor, addHalf;
  int shift;

  explicit EdgeWords(int32_t w) {
    const int32_t mode = (w >> 5) & 3;
    invertA = mode == 0 || mode == 1 ? -1 : 0;
    invertB = mode == 1 || mode == 2 ? -1 : 0;
    const int32_t k = w & 63;
    weightB = k < 32 ? 32 - k : k - 32;
    weightA = k < 32 ? k : 64 - k;
    static constexpr int32_t kFactor[8] = {3, 1, 3, 1, 3, 3, 1, 1};
    static constexpr int kShift[8] = {6, 4, 5, 3, 4, 4, 1, 0};
    const int code = (w >> 8) & 7;
    factor = kFactor[code], shift = kShift[code], addHalf = code == 5 ? -1 : 0;
  }
  int32_t operator()(int32_t a, int32_t b) const {
    const int32_t v = weightB * Signed11(b ^ invertB) + weightA * Signed11(a ^ invertA);
    const int32_t t = factor * v;
    return Clamp((t + ((t >> 1) & addHalf)) >> shift, 0, 1023);
  }
};

// Of two limits: the other when one is 0, their mean when they differ in sign (bit 10), else the larger in
// magnitude (the second on a tie).
int32_t MergeTwoSelect(int32_t x, int32_t y) {
  const uint32_t mx = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  const uint32_t my = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
  int32_t r = Bit(x, 10) != Bit(y, 10) ? (x + y) >> 1 : mx > my ? x : y;
  r = y == 0 ? x : r;
  return x == 0 ? y : r;
}

int32_t SignedMergeSelect(int32_t p, int32_t q, int32_t r) {
  const bool same = Bit(p, 10) == Bit(q, 10);
  const bool pAgrees = Bit(p, 10) == Bit(r, 10);
  const int32_t first = same || pAgrees ? p : q;
  const int32_t second = same ? q : r;
  const int32_t third = same ? r : pAgrees ? q : p;
  return MergeTwoSelect(MergeTwoSelect(first, second), third);
}

// One limit k over n samples: its level rule, then its limit block.
void LimitRow(const XelChromaLimitUnit& unit, int k, const int32_t* c1, const int32_t* c2, const int32_t* luma,
              int32_t* out, int n) {
  const bool coarse = unit.levelMode[k] == 1;
  const XelChromaLevelRule& rule = unit.levelRule[k];
  const XelChromaLimitBlock& c = unit.limit[k];
  const EdgeWords edge0(c.edge0), edge1(c.edge1);
  const bool maxEdge = Bit(c.edge0, 7) != 0;
  const UniformShift differenceShift(c.differenceShift - 4), levelShift(c.levelShift - 4);
  const int32_t base = rule.base & 0x7ff;
  const int32_t normHigh2 = 2 * (c.normHigh & 0x7ff);
  static constexpr int32_t kNumerator[8] = {3, 4, 5, 6, 8, 12, 18, 32};
  const int32_t normLowScale = kNumerator[(c.normLow >> 11) & 7], normHighScale = kNumerator[(c.normHigh >> 11) & 7];
  const int32_t rise = c.rise & 0x7ff, fall = c.fall & 0x7ff;
  const int riseShift = (c.rise >> 11) & 3, fallShift = (c.fall >> 11) & 3;
  for (int i = 0; i < n; ++i) {
    const int32_t l = luma[i];
    const int32_t level = coarse ? l >> 4 : l * 2;
    const int32_t aux = coarse ? l : l * 32;
    const int32_t z = level - rule.knee;
    const int32_t ruled =
        z < 0 ? ((rule.slopeBelow * level) >> 7) + base : ((rule.slopeAbove * std::min(z, 1023)) >> 7) + rule.baseAbove;
    const int32_t lim = std::min(rule.enable == 0 ? base : ruled, 2047);

    const int32_t a4 = c1[i] >> 4, b4 = c2[i] >> 4;
    const int32_t e0 = edge0(a4, b4), e1 = edge1(a4, b4);
    const int32_t d1 = Clamp(differenceShift(c1[i]), -1024, 1023);
    const int32_t d2 = Clamp(differenceShift(c2[i]), -1024, 1023);
    const int32_t na = (d1 ^ (d1 >> 31)) & 0x3ff, nb = (d2 ^ (d2 >> 31)) & 0x3ff;
    const int32_t norm = std::max(nb + 2 * na, na + 2 * nb);
    const int32_t r1 = std::min((Clamp(norm - 2 * lim, 0, 2047) * normLowScale) >> 2, 1023);
    const int32_t r2 = std::min((Clamp(normHigh2 - norm, 0, 2047) * normHighScale) >> 2, 1023);
    const int32_t a = Clamp(levelShift(aux), 0, 1023);
    const int32_t up = std::min(Clamp(2 * a - rise, 0, 1023) << riseShift, 1023);
    const int32_t down = std::min(Clamp(fall - 2 * a, 0, 1023) << fallShift, 1023);
    const int32_t e = maxEdge ? std::max(e0, e1) : std::min(e0, e1);
    out[i] = std::min(std::min(std::min(e, r1), std::min(r2, up)), down);
  }
}

// One combine block over n samples.
void CombineRow(const XelChromaCombineBlock& k, const int32_t* const limited[3], const int32_t* u, const int32_t* v,
                int32_t* out, int n) {
  const int32_t keep[3] = {k.disable[0] != 0 ? 0 : -1, k.disable[1] != 0 ? 0 : -1, k.disable[2] != 0 ? 0 : -1};
  const bool gainFollows = Bit(k.flags, 0) != 0, zeroWhenFree = Bit(k.flags, 1) != 0;
  for (int i = 0; i < n; ++i) {
    const int32_t m0 = limited[0][i] & keep[0], m1 = limited[1][i] & keep[1], m2 = limited[2][i] & keep[2];
    const bool any = (m0 | m1 | m2) != 0;
    const int32_t a = SignedMergeSelect((k.weightA[0] * m0) >> 7, (k.weightA[1] * m1) >> 7, (k.weightA[2] * m2) >> 7);
    const int32_t b = SignedMergeSelect((k.weightB[0] * m0) >> 7, (k.weightB[1] * m1) >> 7, (k.weightB[2] * m2) >> 7);
    const int32_t t = ((b * u[i]) >> 10) + v[i];
    const int32_t s = gainFollows ? (t * a) >> 10 : (a * v[i]) >> 10;
    out[i] = zeroWhenFree && !any ? 0 : Clamp(t + s, -16384, 16383);
  }
}

// Whether a combine block reads the limits: it weighs one of them, or gives 0 where none bites. One that
// does neither passes its difference through, held to 15 bits.
bool ReadsLimits(const XelChromaCombineBlock& k) {
  bool weighs = false;
  for (int i = 0; i < 3; ++i) weighs = weighs || k.weightA[i] != 0 || k.weightB[i] != 0;
  return weighs || Bit(k.flags, 1) != 0;
}

}  // namespace

namespace {

// A select that the compiler keeps free of branches.
constexpr int32_t Pick(bool c, int32_t a, int32_t b) { return c ? a : b; }

// The bell of the index unit over a row, as BellWeight: the shift of the quotient's terms by the highest
// of bits 11..18 of the denominator as a chain of selects, the quotient in doubles (exact for these words).
// Two passes: the terms of the quotient, then the quotient and the shaped weight.
void BellRow(const XelLumaIndexUnit& u, const int32_t* x, int32_t* out, int count) {
  const int32_t centre = u.bellCentre;
  auto width = [&](int32_t f) {
    const int32_t reach = centre - f;
    return reach == -1024 ? 1023 : reach < 0 ? -reach : reach;
  };
  const int32_t widthStart = width(u.bellStart), widthEnd = width(u.bellEnd);
  int32_t num[kRowChunk], den[kRowChunk], rising[kRowChunk], outside[kRowChunk];
  for (int i = 0; i < count; ++i) {
    const int32_t v = x[i];
    const int32_t side = Bit(v - centre, 10);
    const int32_t e = Pick(side != 0, u.bellRise, u.bellFall);
    const int32_t f = Pick(side != 0, u.bellStart, u.bellEnd);
    const int32_t up = 1 ^ static_cast<int32_t>(e > v) ^ side;
    const int32_t from = Pick(up != 0, f, centre);
    const int32_t span = Magnitude10(Wrap10(e - from));
    const int32_t pos = Magnitude10(Wrap10(v - from));
    const int32_t d = span * Pick(side != 0, widthStart, widthEnd);
    int shift = 0;
#pragma GCC unroll 8
    for (int bit = 11; bit <= 18; ++bit) shift = Pick((d >> bit & 1) != 0, bit - 10, shift);
    num[i] = (pos * pos) >> shift;
    den[i] = d >> shift;
    rising[i] = up;
    outside[i] = 1 ^ Bit(v - f, 10) ^ side;
  }
  for (int i = 0; i < count; ++i) {
    const int32_t d = den[i];
    const int32_t quotient =
        static_cast<int32_t>(static_cast<double>(num[i] * 512) / static_cast<double>(d + (d == 0)));
    // A zero denominator gives 511: the quotient (by 1) is not negative, so with its low 31 bits set it clamps there.
    const int32_t r = Clamp(quotient | (static_cast<int32_t>(d == 0) * 0x7fffffff), 0, 511);
    const int32_t weight = (u.bellPeak * r) >> 9;
    const int32_t shaped = rising[i] != 0 ? weight : Clamp(u.bellPeak - weight, 0, 511);
    out[i] = outside[i] != 0 ? 0 : shaped;
  }
}

}  // namespace

// Compiled twice, once for AVX2.
void LumaIndexRow(const XelLumaIndexUnit& u, const LumaIndexRows& rows) {
  const int shift = u.mode == 1 ? 1 : (u.mode == 2 || u.mode == 3) ? 0 : 2;
  const int32_t offset = u.scaleCode == 1 ? 256 : u.scaleCode == 2 ? 128 : u.scaleCode == 3 ? 64 : 512;
  const int32_t factor = u.negate != 0 ? -1 : u.scaleCode == 1 ? 2 : u.scaleCode == 2 || u.scaleCode == 3 ? 4 : 1;
  const bool useMax = u.useMax != 0;
  Vectorised([&] {
    const int32_t* quarter = rows.lumaQuarter;
    const int32_t* maxQuarter = rows.maxQuarter;
    int32_t* index = rows.index;
    const int count = rows.count;
    for (int x0 = 0; x0 < count; x0 += kRowChunk) {
      const int n = std::min(kRowChunk, count - x0);
      int32_t x[kRowChunk], bell[kRowChunk];
      for (int i = 0; i < n; ++i) x[i] = useMax ? maxQuarter[x0 + i] : Clamp(quarter[x0 + i] >> shift, 0, 1023);
      BellRow(u, x, bell, n);
      for (int i = 0; i < n; ++i) index[x0 + i] = Clamp(factor * bell[i] + offset, 0, 1023);
    }
  });
}

// Compiled twice, once for AVX2. Eight samples at a time in 32-bit lanes: the quadrant's gain is chosen by
// the masks of bit 14 of P1 and P2, and the products and the rounding sum wrap as the host's words do.
void ScaleChromaRow(const XelChromaScaleUnit& unit, const ChromaScaleRows& rows) {
  const int32_t code = (unit.fixedLevel - 1) & unit.shiftCode & 3;
  const int shift = code == 1 ? 6 : code == 2 ? 5 : code == 3 ? 4 : 7;
  const int halve = unit.halve != 0 ? 1 : 0;
  const bool fixedLevel = unit.fixedLevel != 0;
  Vectorised([&] {
    lanes::For32(0, rows.count, [&](int i, auto lane) {
      using V = typename decltype(lane)::type;
      // The kernels pass the whole weight: lambda is the level, or 512 with the fixed level.
      const V lambda = fixedLevel ? lanes::Splat<V>(512) : lanes::Load<V>(rows.level + i);
      const V p1 = lanes::Load<V>(rows.p1 + i), p2 = lanes::Load<V>(rows.p2 + i);
      // All ones where bit 14 is set. Gains lie in the quadrant order 0, 1, 3, 2 (bit 14 of P2, plus twice
      // bit 14 of P1).
      const V high1 = -((p1 >> 14) & 1), high2 = -((p2 >> 14) & 1);
      auto gainOf = [&](const int32_t(&g)[4]) {
        auto splat = [](int32_t v) { return lanes::Splat<V>(v); };
        return lanes::Select(high1, lanes::Select(high2, splat(g[2]), splat(g[3])),
                             lanes::Select(high2, splat(g[1]), splat(g[0])));
      };
      auto scale = [&](V gain, V value) {
        const V w = lanes::WrapProduct(lanes::WrapProduct(lambda, gain) >> shift, value) >> halve;
        // + 255 below zero, + 256 otherwise.
        return lanes::ClampLanes(lanes::WrapSum(w, lanes::Splat<V>(256) + (w >> 31)) >> 9, -16384, 16383);
      };
      lanes::Store(rows.f1 + i, scale(gainOf(unit.gain1), p1));
      lanes::Store(rows.f2 + i, scale(gainOf(unit.gain2), p2));
    });
  });
}

// Compiled twice, once for AVX2. Where neither combine block reads the limits, they are not worked out.
void LimitChromaRow(const XelChromaLimitUnit& unit, const ChromaLimitRows& rows) {
  const bool limited = ReadsLimits(unit.combine[0]) || ReadsLimits(unit.combine[1]);
  Vectorised([&] {
    if (!limited) {
      lanes::For32(0, rows.count, [&](int i, auto lane) {
        using V = typename decltype(lane)::type;
        lanes::Store(rows.p1 + i, lanes::ClampLanes(lanes::Load<V>(rows.c1 + i), -16384, 16383));
        lanes::Store(rows.p2 + i, lanes::ClampLanes(lanes::Load<V>(rows.c2 + i), -16384, 16383));
      });
      return;
    }
    for (int x0 = 0; x0 < rows.count; x0 += kRowChunk) {
      const int n = std::min(kRowChunk, rows.count - x0);
      const int32_t *c1 = rows.c1 + x0, *c2 = rows.c2 + x0;
      int32_t limited[3][kRowChunk];
      for (int k = 0; k < 3; ++k) LimitRow(unit, k, c1, c2, rows.luma + x0, limited[k], n);
      const int32_t* const limits[3] = {limited[0], limited[1], limited[2]};
      CombineRow(unit.combine[0], limits, c2, c1, rows.p1 + x0, n);
      CombineRow(unit.combine[1], limits, c1, c2, rows.p2 + x0, n);
    }
  });
}

ChromaPair ScaleChroma(const XelChromaScaleUnit& unit, ChromaPair p, int32_t level, int32_t weight) {
  // Gains lie in the quadrant order 0, 1, 3, 2.
  static constexpr int kSlot[4] = {0, 1, 3, 2};
  const int quadrant = Bit(p.c2, 14) + 2 * Bit(p.c1, 14);
  const int32_t g1 = unit.gain1[kSlot[quadrant]], g2 = unit.gain2[kSlot[quadrant]];
  const int32_t base = unit.fixedLevel != 0 ? 512 : level;
  const int32_t lambda = unit.fullWeight != 0 || weight >= 128 ? base : ((weight & 127) * base) >> 7;
  const int32_t code = (unit.fixedLevel - 1) & unit.shiftCode & 3;
  const int shift = code == 1 ? 6 : code == 2 ? 5 : code == 3 ? 4 : 7;
  auto scale = [&](int32_t gain, int32_t value) {
    int32_t w = ((lambda * gain) >> shift) * value;
    if (unit.halve != 0) w >>= 1;
    return Clamp((w + (w < 0 ? 255 : 256)) >> 9, -16384, 16383);
  };
  return {scale(g1, p.c1), scale(g2, p.c2)};
}

}  // namespace xel::render
