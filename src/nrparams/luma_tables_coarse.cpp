#include "nrparams/luma_tables_coarse.h"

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
  if (table.group == ModelGroup::k29) return kCoarse29;
  return kCoarse29;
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
