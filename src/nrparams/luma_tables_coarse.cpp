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

}  // namespace

CoarseTable CoarseTableOf(TableId table) {
  using G = ModelGroup;
  if (table.group == G::k29) return kCoarse29;
  CoarseTable t = kCoarse29;
  const MidTable& mid = MidTableOf(table);
  for (int s = 0; s < kIsoSteps; ++s) {
    const int16_t colour = mid.level8.colourCurve[s];
    t.curve[s] = colour == kColourSteep ? int16_t{kColourStandard} : colour;
  }
  t.offset = mid.offset;
  t.mixGreen = mid.lumaGreen;
  switch (table.group) {
    // Filled-in tuning: group 29's strength.
    case G::k11:
    case G::k14:
    case G::k15:
    case G::k16:
    case G::k19:
    case G::k20:
      t.gainHG = t.gainVG;
      break;
    // Filled-in tuning: group 29's strength at shift 0.
    case G::k2:
    case G::k3:
    case G::k4:
    case G::k8:
    case G::k9:
      t.gainShift = all(0);
      t.gainVG = scaled(kCoarse29.gainVG, 8, 1);
      break;
    case G::k6:  // the gains hold from step 16 while the shift rises at 17
      t.gainShift = runs({{0, 0}, {17, 3}});
      t.gainVG = with(scaled(kCoarse29.gainVG, 8, 1), 16, 20, 400);
      t.gainHG = t.gainR = t.gainB = runs({{0, 100}, {16, 40}});
      break;
    // Group 10's tuning (fixed at steps 0, 10 and 20, filled in between with group 29's shape).
    default:
      if (table.set == TableSet::kPrimary) {
        t.gainR = ramp({{0, 100}, {10, 63}, {20, 300}});
        t.gainB = ramp({{0, 100}, {10, 75}, {20, 300}});
        t.gainVG = t.gainHG = like(kCoarse29.gainVG, {{0, 5}, {10, 16}, {20, 200}});
      } else {
        t.gainR = ramp({{0, 100}, {10, 63}, {20, 200}});
        t.gainB = ramp({{0, 100}, {10, 75}, {20, 200}});
        t.gainVG = t.gainHG = like(kCoarse29.gainVG, {{0, 5}, {10, 11}, {20, 150}});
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
