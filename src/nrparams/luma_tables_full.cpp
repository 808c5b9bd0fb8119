#include "nrparams/luma_tables_full.h"

#include <cstdint>

namespace xel::nrparams {

namespace {

// Default group: fixed tuning (every word as given for the default cameras).
constexpr FullTable kFull29{
    .planeWindow = runs({{0, 7}, {4, 15}}),
    .planeGainShift = all(5),
    .planeCurve = all(kColourStandard),
    .offset = runs({{0, 512}, {17, 2048}}),
    .weightOffset = all(0),
    .edgeCurve = runs({{0, kEdgeStandard}, {14, kEdgeHighIso}}),
    .gainR = {0, 100, 100, 100, 100, 100, 125, 150, 150, 150, 150, 150, 175, 200, 200, 200, 200, 200, 200, 200, 200},
    .gainG = {0, 30, 30, 50, 63, 75, 88, 100, 163, 163, 163, 163, 163, 200, 263, 325, 513, 700, 1925, 3150, 4410},
    .gainB = {0, 100, 100, 100, 100, 100, 125, 150, 150, 150, 150, 150, 175, 200, 225, 250, 275, 300, 300, 300, 300},
    .edgeGain = {1,   1,   1,   100, 100, 100,  100,  203,  203,  300, 350,
                 500, 500, 500, 850, 850, 1500, 1500, 2520, 2520, 3528},
    .edgeGainShift = all(3),
    .blendCurve = runs({{0, kBlendFlat}, {1, kBlendRising}}),
    .blendGain = {1024, 2500, 2993, 2993, 2993, 2000, 2000, 2000, 2000, 1800, 1500,
                  1500, 1500, 1500, 1120, 1120, 800,  800,  800,  800,  800},
    .blendGain3 = {1024, 2500, 2993, 2993, 2993, 2000, 2000, 2000, 2000, 1800, 1500,
                   1500, 1500, 1500, 560,  560,  200,  200,  120,  120,  120},
    .weightCurve = runs({{0, kWeightFlatTop}, {6, kWeightEasing}, {8, kWeightFalling}, {10, kWeightSteepFall}}),
    .weightIndexShift = all(3),
    .weightGain = {0,    1536, 1469, 1402, 1341, 1341, 1341, 1341, 1341, 1341, 1341,
                   1341, 1341, 1200, 1024, 1024, 939,  853,  827,  800,  571},
    .detailIndexShift = all(3),
    .ciSelect0 = all(0),
    .ciSelect1 = runs({{0, 1}, {14, 0}}),
    .ciP2 = runs({{0, 1024}, {1, 768}, {3, 256}, {4, 128}, {5, 32}, {14, 0}}),
    .ciStrength = runs({{0, 8}, {1, 7}, {8, 6}, {9, 5}, {10, 4}, {11, 3}, {12, 2}, {13, 1}, {14, 0}}),
    .ciCorrection = runs({{0, 1}, {14, 0}}),
};

}  // namespace

namespace {

using G = ModelGroup;

// Filled-in tuning: the words in which a group's full-resolution table differs from group 29's.
// The index shift of the plane gains, lower for the cameras whose gains rise in shift with the step.
Series PlaneGainShift(G g) {
  switch (g) {
    case G::k2:
    case G::k3:
    case G::k4:
      return runs({{0, 0}, {10, 1}, {13, 2}, {18, 3}});
    case G::k6:
      return runs({{0, 0}, {10, 1}, {13, 2}, {15, 3}});
    case G::k8:
    case G::k9:
      return runs({{0, 0}, {5, 1}, {8, 2}, {12, 3}});
    default:
      return all(5);
  }
}

Series PlaneWindow(G g) {
  switch (g) {
    case G::k1:
    case G::k5:
    case G::k7:
    case G::k10:
    case G::k12:
    case G::k13:
      return runs({{0, 7}, {1, 15}});
    case G::k2:
    case G::k3:
    case G::k4:
    case G::k6:
      return runs({{0, 7}, {2, 15}});
    case G::k11:
      return runs({{0, 7}, {5, 15}});
    case G::k8:
    case G::k9:
      return all(15);
    default:
      return kFull29.planeWindow;
  }
}

Series ColourInterpolationP2(TableId t) {
  const bool alternate = t.set == TableSet::kAlternate;
  switch (t.group) {
    case G::k1:
    case G::k8:
    case G::k9:
      return all(0);
    case G::k2:
    case G::k3:
    case G::k4:
    case G::k6:
      return runs({{0, 1024}, {1, 512}, {2, 0}});
    case G::k5:
    case G::k12:
    case G::k13:
      return runs({{0, 1024}, {1, 768}, {3, 512}, {5, 256}, {7, 128}, {9, 64}, {10, 32}, {alternate ? 12 : 13, 0}});
    case G::k7:
      return alternate ? runs({{0, 1024}, {1, 768}, {3, 512}, {6, 256}, {7, 128}, {9, 64}, {10, 32}, {12, 0}})
                       : runs({{0, 1024}, {1, 768}, {3, 512}, {5, 256}, {6, 192}, {7, 128}, {8, 64}, {9, 32}, {13, 0}});
    case G::k10:
      return runs({{0, 1024}, {1, 768}, {3, 512}, {5, 0}});
    case G::k11:
      return alternate ? runs({{0, 1024}, {2, 768}, {3, 256}, {4, 128}, {5, 32}, {14, 0}})
                       : runs({{0, 1024}, {1, 768}, {2, 256}, {3, 128}, {4, 32}, {13, 0}});
    default:
      return kFull29.ciP2;
  }
}

// The weight offset keeps the distance of 1520 above the setup level 512 where the tuning moves it.
Series WeightOffset(TableId t, const Series& offset) {
  Series s = all(0);
  switch (t.group) {
    case G::k1:
    case G::k10:
    case G::k12:
    case G::k13:
      for (int i = 0; i < kIsoSteps; ++i) s[i] = offset[i] == 2032 ? 1520 : 0;
      return s;
    case G::k7:
      return all(1520);
    case G::k5:
      return t.set == TableSet::kPrimary ? runs({{0, 0}, {18, 1520}}) : s;
    case G::k17:
    case G::k18:
    case G::k21:
    case G::k22:
    case G::k23:
    case G::k24:
    case G::k25:
    case G::k26:
    case G::k27:
    case G::k28A:
      for (int i = 0; i < kIsoSteps; ++i) s[i] = int16_t(offset[i] - 512);
      return s;
    default:
      return s;
  }
}

// Filled-in tuning: how much unfiltered noise each table of groups 14 to 28 puts back, in % of the
// default group's weight gain. Tables whose curves and setup levels agree with another group's keep a
// floor of their own, so two tables part at every step above the lowest; the tables that share their
// full-size rows (group 16's primary set and group 15's, group 18's alternate set and group 17's, groups
// 21 and 23, group 26's alternate set and group 24's) share the value.
int GrainPercent(TableId t) {
  const bool primary = t.set == TableSet::kPrimary;
  switch (t.group) {
    case G::k14:
      return primary ? 96 : 104;
    case G::k15:
      return primary ? 98 : 106;
    case G::k16:
      return primary ? 98 : 108;
    case G::k17:
      return primary ? 88 : 102;
    case G::k18:
      return primary ? 94 : 102;
    case G::k19:
      return primary ? 92 : 110;
    case G::k20:
      return primary ? 93 : 112;
    case G::k21:
    case G::k23:
      return primary ? 97 : 105;
    case G::k22:
      return primary ? 99 : 107;
    case G::k24:
      return primary ? 95 : 103;
    case G::k25:
      return primary ? 101 : 109;
    case G::k26:
      return primary ? 90 : 103;
    case G::k27:
      return primary ? 91 : 111;
    case G::k28A:
      return 89;
    default:
      return 100;
  }
}

// The groups whose two sets part at the lowest step already: their alternate sets start the colour
// interpolation an eighth weaker.
bool AlternateStartsWeaker(TableId t) {
  return t.set == TableSet::kAlternate && (t.group == G::k21 || t.group == G::k23 || t.group == G::k25);
}

// Filled-in tuning of group 27's primary set, whose direction and weight stages rise more steeply with
// the step than the default group's. Up to step 6 the direction threshold is lower in the deep shadows;
// at the top step it is larger (2016 at shift 4, so 4032, where the others hold 3528 at shift 3).
// From step 18 the weight curve dips in the shadows, so that less unfiltered noise comes back, and from
// step 19 the weight and detail curves take the luminance at twice the resolution, bringing the weight's
// fall in the highlights down into the mid-tones. The colour interpolation hands over from the second
// selector to the first for its last two steps before it stops.
void TuneGroup27Primary(FullTable& t) {
  t.edgeCurve = with(t.edgeCurve, 1, 6, kEdgeSoftShadow);
  t.edgeGain[kTopStep] = 2016;
  t.edgeGainShift[kTopStep] = 4;
  t.weightCurve = with(t.weightCurve, 18, kTopStep, kWeightShadowDip);
  t.weightIndexShift = with(t.weightIndexShift, 19, kTopStep, 2);
  t.detailIndexShift = with(t.detailIndexShift, 19, kTopStep, 2);
  t.ciSelect1 = with(t.ciSelect1, 12, 13, 0);
  t.ciSelect0 = with(t.ciSelect0, 12, 13, 1);
}

}  // namespace

FullTable FullTableOf(TableId table) {
  if (table.group == G::k29) return kFull29;
  FullTable t = kFull29;
  const MidTable& mid = MidTableOf(table);
  for (int s = 0; s < kIsoSteps; ++s) {
    const int16_t colour = mid.level2.colourCurve[s];
    t.planeCurve[s] = colour <= kColourSoft ? colour : int16_t{kColourStandard};
  }
  t.blendCurve = mid.level2.blendCurve;
  // The lowest step filters nothing (its plane gains are 0), so it keeps the default group's flat blend:
  // a rising curve there would hand the whole full-size luminance to the coarser level.
  t.blendCurve[0] = kFull29.blendCurve[0];
  t.offset = mid.offset;
  t.weightOffset = WeightOffset(table, mid.offset);
  t.planeWindow = PlaneWindow(table.group);
  t.planeGainShift = PlaneGainShift(table.group);
  // A lower shift keeps the gain with a larger mantissa.
  for (int s = 0; s < kIsoSteps; ++s) {
    const int32_t gain = int32_t{t.gainG[s]} << (5 - t.planeGainShift[s]);
    t.gainG[s] = int16_t(gain < 8716 ? gain : 8716);
  }
  // Group 6's member lowers the blend gain shifts by 2 at the lowest ISO speeds; its lowest step holds
  // the largest blend gain, so that step keeps the full-size luminance at any speed as every other
  // group's does.
  if (table.group == G::k6) t.blendGain[0] = t.blendGain3[0] = 4095;
  t.ciP2 = ColourInterpolationP2(table);
  // Both sets of group 18 hold the second selector longer; its alternate set is group 17's, so that one
  // holds it as long.
  if (table.group == G::k18 || (table.group == G::k17 && table.set == TableSet::kAlternate))
    t.ciSelect1 = runs({{0, 1}, {17, 0}});
  t.weightGain = scaled(t.weightGain, GrainPercent(table), 100);
  if (AlternateStartsWeaker(table)) t.ciStrength[0] = int16_t(t.ciStrength[0] - 1);
  if (table == TableId{G::k27, TableSet::kPrimary}) TuneGroup27Primary(t);
  return t;
}

Ynr1Record expand(const FullTable& t, int s) {
  Ynr1Record r{};
  for (CurveBlock* plane : {&r.planeR, &r.planeG1, &r.planeG2, &r.planeB}) {
    plane->window = t.planeWindow[s];
    plane->offset = t.offset[s];
    plane->indexShift = 3;
    plane->gainShift = t.planeGainShift[s];
    PutCurve(*plane, kColourCurves[t.planeCurve[s]]);
  }
  r.edge.indexShift = 3;
  r.edge.gainShift = t.edgeGainShift[s];
  PutCurve(r.edge, kEdgeCurves[t.edgeCurve[s]]);
  r.reserved280 = 1;
  r.edgeScale = 32;
  for (CurveBlock& b : r.blend) {
    b.indexShift = 3;
    b.gainShift = 6;
    PutCurve(b, kBlendCurves[t.blendCurve[s]]);
  }
  r.gainR = t.gainR[s];
  r.gainG1 = t.gainG[s];
  r.gainG2 = t.gainG[s];
  r.gainB = t.gainB[s];
  r.edgeGain = t.edgeGain[s];
  r.reserved532 = 1;
  r.mixR = 77;
  r.mixG1 = 75;
  r.mixG2 = 75;
  r.mixB = 29;
  r.reserved560 = 3;
  for (int32_t& g : r.blendFeatureGain) g = 15;
  r.blendGain[0] = r.blendGain[1] = r.blendGain[2] = t.blendGain[s];
  r.blendGain[3] = t.blendGain3[s];
  r.lutOffset = t.offset[s];
  r.weight.offset = t.weightOffset[s];
  r.weight.indexShift = t.weightIndexShift[s];
  r.weight.gainShift = 5;
  PutCurve(r.weight, kWeightCurves[t.weightCurve[s]]);
  r.weightGain = t.weightGain[s];
  r.detail.indexShift = t.detailIndexShift[s];
  r.detail.gainShift = 5;
  PutCurve(r.detail, kDetailCurve);
  for (CurveBlock* aux : {&r.aux1, &r.aux2}) {
    aux->window = 7;
    aux->offset = t.offset[s];
    aux->indexShift = 3;
    aux->gainShift = 1;
    PutCurve(*aux, kAuxCurve);
  }
  for (int32_t& w : r.reserved844) w = 255;
  r.reserved868 = 1;
  r.ci.select0 = t.ciSelect0[s];
  r.ci.select1 = t.ciSelect1[s];
  r.ci.p2 = t.ciP2[s];
  r.ci.strength = t.ciStrength[s];
  if (t.ciCorrection[s] != 0) {
    r.ci.gain = 16;
    r.ci.core = 16;
    r.ci.slope = 8;
    r.ci.slopeOffset = 128;
    r.ci.clip = 32;
  }
  return r;
}

}  // namespace xel::nrparams
