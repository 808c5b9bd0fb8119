#include "nrparams/luma_tables_coarse.h"

#include "nrparams/luma_tables_mid.h"

namespace xel::nrparams {

namespace {

// Default group: fixed tuning.
constexpr CoarseTable kCoarse29{
    .curve = runs({{0, kColourStandard}, {16, kColourCutBright}}),
    .gainShift = all(3),
    .offset = runs({{0, 512}, {17, 2048}}),
    .gainVG = {5, 5, 5, 5, 5, 5, 6, 6, 8, 9, 11, 13, 16, 18, 22, 25, 30, 35, 38, 40, 56},
    .gainHG = all(100),
    .gainR = all(100),
    .gainB = all(100),
    .mixGreen = 150,
};

using G = ModelGroup;

// Filled-in tuning: the green strength at the top step. Tables whose curves and offsets agree with
// another group's but whose tuning is their own end a little apart; group 10's ends are fixed.
int TopGreen(TableId t) {
  const bool primary = t.set == TableSet::kPrimary;
  switch (t.group) {
    case G::k14:
      return 64;
    case G::k19:
      return primary ? 56 : 60;
    case G::k20:
      return 60;
    case G::k7:
      return primary ? 180 : 140;
    case G::k18:
      return primary ? 220 : 150;
    case G::k21:
    case G::k23:
      return primary ? 220 : 160;
    case G::k24:
    case G::k27:
      return primary ? 240 : 170;
    case G::k25:
      return primary ? 210 : 155;
    default:  // group 10's ends
      return primary ? 200 : 150;
  }
}

}  // namespace

CoarseTable CoarseTableOf(TableId table) {
  if (table.group == G::k29) return kCoarse29;
  CoarseTable t = kCoarse29;
  const MidTable& mid = MidTableOf(table);
  for (int s = 0; s < kIsoSteps; ++s) {
    const int16_t colour = mid.level8.colourCurve[s];
    // Where the middle levels take the steep start, the coarsest level raises its shadows instead.
    t.curve[s] = colour == kColourSteep ? int16_t{kColourHighFloor} : colour;
  }
  t.offset = mid.offset;
  t.mixGreen = mid.lumaGreen;
  switch (table.group) {
    // Filled-in tuning: group 29's strength (groups 14, 19 and 20 end their own way).
    case G::k11:
    case G::k14:
    case G::k15:
    case G::k16:
    case G::k19:
    case G::k20:
      if (table.group == G::k14 || table.group == G::k19 || table.group == G::k20)
        t.gainVG = like(kCoarse29.gainVG, {{0, 5}, {20, TopGreen(table)}});
      t.gainHG = t.gainVG;
      break;
    // Filled-in tuning: group 29's strength at shift 0; the horizontal green and the red and blue
    // percentages rise with the step as the group's middle levels do, blue furthest in groups 4, 8, 9.
    case G::k2:
    case G::k3:
    case G::k4:
    case G::k8:
    case G::k9: {
      const bool bluer = table.group == G::k4 || table.group == G::k8 || table.group == G::k9;
      t.gainShift = all(0);
      t.gainVG = scaled(kCoarse29.gainVG, 8, 1);
      t.gainHG = like(kCoarse29.gainVG, {{0, 100}, {20, 125}});
      t.gainR = like(kCoarse29.gainVG, {{0, 100}, {20, 200}});
      t.gainB = like(kCoarse29.gainVG, {{0, 100}, {20, bluer ? 250 : 200}});
      break;
    }
    case G::k6:  // the gains hold from step 16 while the shift rises at 17
      t.gainShift = runs({{0, 0}, {17, 3}});
      t.gainVG = with(scaled(kCoarse29.gainVG, 8, 1), 16, 20, 400);
      t.gainHG = t.gainR = t.gainB = runs({{0, 100}, {16, 40}});
      break;
    // Group 10's tuning (fixed at steps 0, 10 and 20, filled in between with group 29's shape; the
    // other groups of this road end at their own top strength).
    default:
      if (table.set == TableSet::kPrimary) {
        t.gainR = ramp({{0, 100}, {10, 63}, {20, 300}});
        t.gainB = ramp({{0, 100}, {10, 75}, {20, 300}});
        t.gainVG = t.gainHG = like(kCoarse29.gainVG, {{0, 5}, {10, 16}, {20, TopGreen(table)}});
      } else {
        t.gainR = ramp({{0, 100}, {10, 63}, {20, 200}});
        t.gainB = ramp({{0, 100}, {10, 75}, {20, 200}});
        t.gainVG = t.gainHG = like(kCoarse29.gainVG, {{0, 5}, {10, 11}, {20, TopGreen(table)}});
      }
      break;
  }
  return t;
}

Ynr3Record expand(const CoarseTable& t, int s) {
  Ynr3Record r{};
  for (CurveBlock* pass : {&r.vr, &r.vg, &r.vb, &r.hr, &r.hg, &r.hb}) {
    pass->window = 3;
    pass->offset = t.offset[s];
    pass->indexShift = 3;
    pass->gainShift = t.gainShift[s];
    PutCurve(*pass, kColourCurves[t.curve[s]]);
  }
  r.gainVR = r.gainHR = t.gainR[s];
  r.gainVB = r.gainHB = t.gainB[s];
  r.gainVG = t.gainVG[s];
  r.gainHG = t.gainHG[s];
  r.mixR = 77;
  r.mixG = t.mixGreen;
  r.mixB = 29;
  return r;
}

}  // namespace xel::nrparams
