// The middle-level tables by group. Group 29 is the default for every camera the other groups do not
// list.
#include "nrparams/luma_tables_mid.h"

#include <array>

namespace xel::nrparams {

namespace {

// Default group. Filled-in tuning between the fixed steps 0, 5, 10, 15 and 20 and the fixed runs of
// gainR, gainB and blendGain: up to step 15 the gains take group 16's primary values one step higher,
// above it they climb to the fixed step-20 values.
constexpr MidTable kGroup29 = Regimed(
    {.colourCurve = runs({{0, kColourStandard}, {16, kColourCutBright}}),
     .edge = runs({{0, kEdgeFull}, {16, kEdgeCut}}),
     .blend = all(kBlendEven),
     .offsets = runs({{0, kOffsets512Up}, {17, kOffsets2048Up}})},
    {.gainR = runs({{0, 100}, {8, 125}, {9, 150}, {12, 175}, {13, 200}}),
     .gainG = {5, 5, 5, 5, 7, 10, 13, 17, 23, 30, 40, 50, 60, 70, 85, 100, 150, 200, 300, 400, 560},
     .gainB = runs({{0, 100}, {8, 125}, {9, 150}, {12, 175}, {13, 200}, {16, 250}, {17, 300}}),
     .edgeGain = {6, 6, 6, 6, 11, 11, 25, 25, 61, 61, 125, 125, 244, 244, 500, 500, 910, 910, 1664, 1664, 2330},
     .blendGain = all(4095)},
    {.gainR = runs({{0, 100}, {8, 125}, {9, 150}, {12, 175}, {13, 200}}),
     .gainG = {5, 5, 5, 5, 7, 10, 20, 30, 50, 70, 100, 130, 175, 220, 310, 400, 500, 600, 1020, 1440, 2016},
     .gainB = runs({{0, 100}, {8, 125}, {9, 150}, {12, 175}, {13, 200}, {14, 225}, {15, 250}, {16, 275}, {17, 300}}),
     .edgeGain = {6, 6, 6, 6, 13, 13, 33, 33, 81, 81, 150, 219, 488, 488, 900, 900, 1560, 1560, 3120, 3120, 4368},
     .blendGain =
         runs({{0, 3072}, {4, 2816}, {6, 2560}, {8, 2304}, {10, 2000}, {12, 1650}, {14, 1300}, {16, 950}, {18, 600}})},
    {.gainR = runs({{0, 100}, {6, 125}, {7, 150}, {12, 175}, {13, 200}}),
     .gainG = {37,  37,  37,  75,  128,  180,  240,  300,  463,  625, 625,
               625, 625, 750, 975, 1200, 1500, 1800, 2740, 3680, 5152},
     .gainB = runs({{0, 100}, {6, 125}, {7, 150}, {12, 175}, {13, 200}, {16, 250}, {17, 300}}),
     .edgeGain = {1, 1, 1, 1, 3, 7, 7, 7, 16, 188, 188, 188, 188, 188, 400, 400, 1200, 1200, 3840, 3840, 5376},
     .blendGain = all(3072)});

// Every stored table by group and set; a group with one set stores it as its primary.
struct TableSlot {
  const MidTable* primary;
  const MidTable* alternate;
};

constexpr std::array<TableSlot, kModelGroupCount> kTables = [] {
  std::array<TableSlot, kModelGroupCount> t{};
  for (auto& slot : t) slot = {&kGroup29, &kGroup29};
  return t;
}();

}  // namespace

const MidTable& MidTableOf(TableId table) {
  const TableSlot& slot = kTables[size_t(Number(table.group)) - 1];
  return *(table.set == TableSet::kAlternate && slot.alternate != nullptr ? slot.alternate : slot.primary);
}

Ynr2Record expand(const MidTable& table, uint32_t level, int step) {
  const MidLevel& l = table.level(level);
  Ynr2Record r{};
  for (CurveBlock* plane : {&r.curveR, &r.curveG, &r.curveB}) {
    plane->window = 7;
    plane->offset = table.offset[step];
    plane->indexShift = 3;
    plane->gainShift = l.colourGainShift[step];
    PutCurve(*plane, kColourCurves[l.colourCurve[step]]);
  }
  r.curveG.gainShift = l.greenGainShift[step];
  r.direction.indexShift = l.edgeIndexShift[step];
  r.direction.gainShift = l.edgeGainShift[step];
  PutCurve(r.direction, kEdgeCurves[l.edgeCurve[step]]);
  r.reserved56 = 1;
  r.directionWeight = 32;
  r.blend.indexShift = l.blendIndexShift[step];
  r.blend.gainShift = l.blendGainShift[step];
  PutCurve(r.blend, kBlendCurves[l.blendCurve[step]]);
  r.gainR = l.gainR[step];
  r.gainG = l.gainG[step];
  r.gainB = l.gainB[step];
  r.directionGain = l.edgeGain[step];
  r.blendIndexScale = 4;
  r.blendGain = l.blendGain[step];
  r.toneOffset = table.offset[step];
  r.reserved82 = table.direction[step];
  r.lumaWeight[0] = 77;
  r.lumaWeight[1] = table.lumaGreen;
  r.lumaWeight[2] = 29;
  r.aux1.offset = table.auxOffset[step];
  r.aux2.offset = table.auxOffset[step];
  return r;
}

}  // namespace xel::nrparams
