// The small tables both detail pipelines build before they touch a plane, and the per-sample rules that
// read them: the coring of a band-pass sample and the brightness-indexed gain of a detail sum.
#pragma once

#include <array>

#include "core/curves.h"
#include "detail/detail_params.h"
#include "detail/int_plane.h"

namespace xel::detail {

using LevelTable = std::array<int32_t, 256>;

// Zero below twice riseThreshold, rising to 64, falling again from twice fallThreshold; times the gain.
void BuildThresholdCurve1024(const ThresholdCurveParams& params, Curve1024& table);
void BuildLevelTable256(const LevelTableParams& params, LevelTable& table);

// A falling curve of seven segments: below the first knee the first base; from knee k on, base k less
// (i - knee k) x slope k, shifted right by 5, 5, 6, 6, 7, 7 and 8; never below 0. Knees ascending; an
// entry that no segment reaches keeps the first base. Neither pipeline reads it.
struct SegmentCurveParams {
  int32_t knee[7], slope[7], base[7];
};
static_assert(sizeof(SegmentCurveParams) == 21 * 4);
void BuildSegmentCurve1024(const SegmentCurveParams& params, Curve1024& table);

// The table entry at an index clamped into the table, scaled by the multiplier word when it is set.
inline int32_t LevelAt(const LevelTable& table, const LevelTableParams& params, int32_t index) {
  const int32_t v = table[static_cast<size_t>(Clamp(index, 0, 255))];
  return params.multiplier != 0 ? WrapMul(v, params.multiplier) >> 6 : v;
}

// The four curves of a gain-curve block.
struct GainCurves {
  Curve1024 mainPositive, mainNegative, bandPositive, bandNegative;
  int32_t indexShift;
};
void BuildGainCurves(const GainCurveBlock& block, GainCurves& curves);

// The curves' indices of a level: into the main curves, and into the band curves.
inline int32_t MainGainIndex(const GainCurves& c, int32_t level) {
  return Clamp(ShiftBy(level, c.indexShift), 0, 1023);
}
inline int32_t BandGainIndex(const GainCurves& c, int32_t level) {
  return Clamp(ShiftBy(level, WrapSub(c.indexShift, 1)), 0, 511);
}

// The curve values of a row: main curve plus band curve of each detail sample's sign, not yet limited to
// 1023. `main` holds the samples' main indices and receives their curve values, `band` holds their band
// indices. The table reads go one sample at a time; the loops that make the indices and apply the values
// around this one widen.
inline void LookUpGainRow(const GainCurves& c, const int32_t* detail, int32_t* __restrict main,
                          const int32_t* __restrict band, size_t width) {
  // Walked by pointers, one of them the end: fewer values live across the loop than an index, three row
  // bases and the width, which the compiler kept on the stack where this loop is inlined into a long body.
  for (int32_t* const end = main + width; main != end; ++main, ++band, ++detail) {
    const size_t i1 = static_cast<size_t>(*main), i2 = static_cast<size_t>(*band);
    *main =
        *detail < 0 ? WrapAdd(c.mainNegative[i1], c.bandNegative[i2]) : WrapAdd(c.mainPositive[i1], c.bandPositive[i2]);
  }
}

// Cores one band-pass sample v against the coring level c: the part of |v| above the threshold goes
// through three segments, and the sign comes back at the end. Result in -16384..16383. Every segment is
// computed and the sample's own chosen, so that a loop over samples widens.
inline int32_t CoreSample(int32_t v, int32_t c, const CoringBlock& block) {
  const int32_t threshold = std::min(ShiftRight(WrapMul(c, block.levelGain), block.levelShift), 16383);
  const bool negative = v < 0;
  const CoringHalf& p = block.positive;
  const CoringHalf& n = block.negative;
  const auto pick = [negative](int32_t ifNegative, int32_t ifPositive) { return negative ? ifNegative : ifPositive; };
  const int32_t e = std::max(WrapSub(negative ? WrapSub(0, v) : v, threshold), 0);
  const int32_t firstKnee = pick(n.firstKnee, p.firstKnee), secondKnee = pick(n.secondKnee, p.secondKnee);
  const int32_t r1 = ClampDetail(ShiftRight(WrapMul(e, pick(n.slope[0], p.slope[0])), pick(n.shift[0], p.shift[0])));
  const int32_t r2 = WrapAdd(ClampDetail(ShiftRight(WrapMul(WrapSub(e, firstKnee), pick(n.slope[1], p.slope[1])),
                                                    pick(n.shift[1], p.shift[1]))),
                             pick(n.offset[0], p.offset[0]));
  const int32_t r3 = WrapAdd(ClampDetail(ShiftRight(WrapMul(WrapSub(e, secondKnee), pick(n.slope[2], p.slope[2])),
                                                    pick(n.shift[2], p.shift[2]))),
                             pick(n.offset[1], p.offset[1]));
  const int32_t r = ClampDetail(e < firstKnee ? r1 : e < secondKnee ? r2 : r3);
  return ClampDetail(negative ? -r : r);
}

// Cores a whole layer against a coring plane.
inline void CoreLayer(ConstIntView layer, ConstIntView coring, const CoringBlock& block, IntView out) {
  MapSamples(
      out, [block](int32_t v, int32_t c) { return CoreSample(v, c, block); }, layer, coring);
}

}  // namespace xel::detail
