// Built-in tables of the middle luminance levels (8, 4 and 2). A table holds, per level, the curve
// presets, shift words and the five gains that follow the ISO step; expand() writes the record of one
// level and step, adding the words every row shares. The full-resolution and coarsest-level tables take
// their curves and setup levels from the same table.
//
// Strength of a level: gainG (the sigma threshold of the plane passes; gainR and gainB are percentages
// of it), edgeGain (the edge-direction threshold) and blendGain (a larger value keeps more of this level,
// a smaller one takes more from the coarser level).
#pragma once

#include <cstdint>

#include "nrparams/model_group.h"
#include "nrparams/records.h"
#include "nrparams/series.h"

namespace xel::nrparams {

struct MidLevel {
  Series colourCurve;     // ColourCurve of the three plane passes
  Series edgeCurve;       // EdgeCurve of the direction analysis
  Series blendCurve;      // BlendCurve of the final blend
  Series edgeIndexShift;  // index shifts of the edge and blend curves
  Series blendIndexShift;
  Series colourGainShift;      // shift of gainR and gainB
  Series greenGainShift;       // shift of gainG
  Series edgeGainShift;        // shift of edgeGain
  Series blendGainShift;       // shift of blendGain
  Series gainR, gainG, gainB;  // gainR and gainB in % of gainG
  Series edgeGain;
  Series blendGain;
};

struct MidTable {
  MidLevel level8, level4, level2;
  Series offset;     // the stored setup level (the dispatcher writes the caller's)
  Series auxOffset;  // the stored level of the carried blocks
  Series direction;  // a carried word, +1 or -1
  int16_t lumaGreen;
  const MidLevel& level(uint32_t level) const { return level == 8 ? level8 : level == 4 ? level4 : level2; }
};

// The record of one level (8, 4 or 2) and whole step of a table.
Ynr2Record expand(const MidTable& table, uint32_t level, int step);

// The table a request reads.
const MidTable& MidTableOf(TableId table);

// Tables written in regimes: the edge, blend and offset regimes of the levels 8 and 4, from which the
// finest level follows, and the five gains of each level.
enum EdgeRegime : int16_t {
  kEdgeFull = 1,  // the standard edge curve
  kEdgeFine,      // the standard edge curve at index shift 2
  kEdgeCut,       // the edge curve that reaches 0 in the highlights (levels 8 and 4; level 2 keeps full)
};
enum BlendRegime : int16_t {
  kBlendQuick = 1,  // the steep blend curve
  kBlendEven,       // the rising blend curve
  kBlendQuickFine,  // the steep blend curve at index shift 2
  kBlendNone,       // the flat curve of step 0
};
enum OffsetRegime : int16_t {  // stored setup level, direction word, stored carried level
  kOffsets512Down = 1,         // 512, -1, 512
  kOffsets512Up,               // 512, +1, 512
  kOffsets4080Down,            // 4080, -1, 512
  kOffsets2032Down,            // 2032, -1, 512
  kOffsets2032Up,              // 2032, +1, 2032
  kOffsets2048Up,              // 2048, +1, 2048
};

struct Regimes {
  Series colourCurve;
  Series edge;
  Series blend;
  Series offsets;
};
struct LevelGains {
  Series gainR, gainG, gainB, edgeGain, blendGain;
};

namespace detail {
constexpr Series Map(const Series& ids, int16_t (*f)(int16_t)) {
  Series s{};
  for (int i = 0; i < kIsoSteps; ++i) s[i] = f(ids[i]);
  return s;
}
constexpr MidLevel RegimedLevel(const Regimes& r, const LevelGains& g, bool finest) {
  MidLevel l{};
  l.colourCurve = r.colourCurve;
  l.edgeCurve = finest
                    ? all(kEdgeStandard)
                    : Map(r.edge, [](int16_t e) -> int16_t { return e == kEdgeCut ? kEdgeCutBright : kEdgeStandard; });
  l.edgeIndexShift = Map(r.edge, [](int16_t e) -> int16_t { return e == kEdgeFine ? 2 : 3; });
  l.blendCurve = Map(r.blend, [](int16_t b) -> int16_t {
    return b == kBlendEven ? kBlendRising : b == kBlendNone ? kBlendFlat : kBlendSteep;
  });
  l.blendIndexShift = Map(r.blend, [](int16_t b) -> int16_t { return b == kBlendQuickFine ? 2 : 3; });
  l.colourGainShift = all(3);
  l.greenGainShift = all(3);
  l.edgeGainShift = all(finest ? 2 : 0);
  l.blendGainShift = all(finest ? 6 : 7);
  l.gainR = g.gainR;
  l.gainG = g.gainG;
  l.gainB = g.gainB;
  l.edgeGain = g.edgeGain;
  l.blendGain = g.blendGain;
  return l;
}
}  // namespace detail

// A table whose levels 8 and 4 share one set of regimes and curves and whose level 2 follows from it.
constexpr MidTable Regimed(const Regimes& r, const LevelGains& level8, const LevelGains& level4,
                           const LevelGains& level2) {
  MidTable t{};
  t.level8 = detail::RegimedLevel(r, level8, false);
  t.level4 = detail::RegimedLevel(r, level4, false);
  t.level2 = detail::RegimedLevel(r, level2, true);
  t.offset = detail::Map(r.offsets, [](int16_t o) -> int16_t {
    return o == kOffsets4080Down                          ? 4080
           : o == kOffsets2032Down || o == kOffsets2032Up ? 2032
           : o == kOffsets2048Up                          ? 2048
                                                          : 512;
  });
  t.auxOffset = detail::Map(r.offsets, [](int16_t o) -> int16_t {
    return o == kOffsets2032Up ? 2032 : o == kOffsets2048Up ? 2048 : 512;
  });
  t.direction = detail::Map(r.offsets, [](int16_t o) -> int16_t {
    return o == kOffsets512Up || o == kOffsets2032Up || o == kOffsets2048Up ? 1 : -1;
  });
  t.lumaGreen = 150;
  return t;
}

}  // namespace xel::nrparams
